#include "ui/chinese_faces.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QStringList>

namespace quorvel {
namespace {

// In order of preference; the first two come with the fonts the package depends on.
const char* const kSimplifiedChineseFaces[] = {
    "Noto Sans CJK SC",   "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Source Han Sans SC",
    "Source Han Sans CN", "Noto Sans SC",        "Noto Serif CJK SC",
};

constexpr char32_t kHanSample = U'\u5F00';  // 开, from the Start button

QStringList InstalledSimplifiedChineseFaces() {
    const QStringList installed = QFontDatabase::families();
    QStringList faces;
    for (const char* face : kSimplifiedChineseFaces) {
        if (installed.contains(QLatin1String(face), Qt::CaseInsensitive)) {
            faces << QLatin1String(face);
        }
    }
    return faces;
}

}  // namespace

QFont PreferSimplifiedChinese(QFont font) {
    const QStringList faces = InstalledSimplifiedChineseFaces();
    if (faces.isEmpty()) {
        return font;
    }
    // What the desktop's family really is only fontconfig knows: a generic name like "Sans Serif"
    // ends up in DejaVu Sans on one system and in a CJK face on another. In a list of families Qt
    // takes a generic name for none at all, so the family it stands for goes in its place.
    const QRawFont primary = QRawFont::fromFont(font);
    QStringList families = font.families();
    if (families.isEmpty()) {
        families << font.family();
    }
    if (primary.isValid()) {
        families.first() = primary.familyName();
    }
    const bool primaryDrawsChinese = primary.isValid() && primary.supportsCharacter(kHanSample) &&
                                     !faces.contains(primary.familyName(), Qt::CaseInsensitive);
    families = primaryDrawsChinese ? faces + families : families + faces;
    families.removeDuplicates();
    font.setFamilies(families);
    return font;
}

}  // namespace quorvel
