#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "common/gbk.h"

namespace quorvel {

// The only crossing between the program's GBK texts and Qt's Unicode strings.
[[nodiscard]] inline QString ToQString(std::string_view gbk) {
    return QString::fromStdString(GbkToUtf8(gbk));
}
// For multi-line texts shown by Qt: the program's lines end in CR LF, which Qt would show as two
// breaks (or a stray glyph) instead of one.
[[nodiscard]] inline QString ToDisplayLines(std::string_view gbk) {
    return ToQString(gbk).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
// The same lines as UTF-8, for the log, which keeps its text as UTF-8 and needs no QString on the way.
[[nodiscard]] inline std::string ToDisplayUtf8(std::string_view gbk) {
    std::string utf8 = GbkToUtf8(gbk);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
            utf8[kept++] = utf8[i];
        }
    }
    utf8.resize(kept);
    return utf8;
}
[[nodiscard]] inline std::string FromQString(const QString& text) {
    return Utf8ToGbk(text.toStdString());
}

}  // namespace quorvel
