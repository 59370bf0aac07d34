#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// How the bytes of a server list are to be read.
enum class ListEncoding {
    kGbk,           // as the program's own texts
    kUtf8,          // strictly valid UTF-8 that only a UTF-8 editor writes, see DecideListEncoding
    kUtf8WithMark,  // led by the UTF-8 byte-order mark, and well-formed UTF-8 after it
};

// UTF-8 when the text starts with the byte-order mark and all that follows is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF), or when it is such UTF-8 without a mark
// holding at least one multi-byte character with every one of them in U+0800..U+FFFF, the three-byte
// forms that Chinese takes. Anything else is GBK, the three bytes of a mark included. Short GBK names can
// be valid UTF-8 by chance: a pair led by C2..DF with a trail byte 80..BF is a two-byte sequence, and
// two characters led by F0..F3 can make a four-byte one, so those lengths never count as UTF-8.
[[nodiscard]] ListEncoding DecideListEncoding(std::string_view text);

// The list as GBK text, whatever it was written in: a GBK list as it stands, a UTF-8 one without its
// mark and converted by the program's code page 936 table. A character GBK lacks becomes "?", and so
// does the euro sign, which the table gives the lone byte 0x80: the line and field walks take every
// byte from 0x80 up as the first of two, so it would swallow the byte behind it, a "=" or a line end.
[[nodiscard]] std::string ServerListAsGbk(std::string text);

}  // namespace quorvel
