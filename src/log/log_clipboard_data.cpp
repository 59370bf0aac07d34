#include "log/log_clipboard_data.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace quorvel {
namespace {

const QString kPlainText = QStringLiteral("text/plain");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");

}  // namespace

LogClipboardData::LogClipboardData(std::shared_ptr<const LogLines> lines, LogRange range)
    : lines_(std::move(lines)), range_(range) {}

QStringList LogClipboardData::formats() const {
    return {kPlainText, kUtf8Text};
}

bool LogClipboardData::hasFormat(const QString& mimeType) const {
    return mimeType == kPlainText || mimeType == kUtf8Text;
}

QVariant LogClipboardData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (!hasFormat(mimeType)) {
        return {};
    }
    // The X clipboard asks for bytes and sends them as UTF-8: written once, straight into what it sends.
    QByteArray bytes(static_cast<qsizetype>(lines_->TextUtf8Size(range_)), Qt::Uninitialized);
    lines_->WriteText(range_, bytes.data());
    if (type.id() == QMetaType::QString) {
        return QString::fromUtf8(bytes);
    }
    return bytes;
}

}  // namespace quorvel
