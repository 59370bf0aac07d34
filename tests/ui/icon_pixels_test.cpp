#include "icon_pixels.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

namespace quorvel {
namespace {

// The window's icon is compiled in from the picture the package installs; both must show the same.
TEST(ApplicationIconPixels, AreThePixelsOfTheInstalledPicture) {
    const QImage installed = QImage(QDir::cleanPath(QStringLiteral(QUORVEL_TEST_DATA "/../../resources/quorvel.png")))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage compiledIn(reinterpret_cast<const uchar*>(icon::kPixels), icon::kSize, icon::kSize,
                            QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(installed.size(), QSize(32, 32));
    EXPECT_EQ(compiledIn, installed);
}

}  // namespace
}  // namespace quorvel
