#include "monitor/list_encoding.h"

#include <algorithm>
#include <cstddef>

#include "common/gbk.h"

namespace quorvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kEuroSign = "\xE2\x82\xAC";
// Converted piece by piece, so a list of hundreds of megabytes needs no UTF-16 copy of itself.
constexpr std::size_t kPieceBytes = 64 * 1024;

unsigned ByteAt(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
}

bool IsContinuation(unsigned byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at text[at] (overlong forms, surrogates and values
// past U+10FFFF are not), or 0 when none starts there.
std::size_t WellFormedLength(std::string_view text, std::size_t at) {
    const unsigned first = ByteAt(text, at);
    if (first < 0x80) {
        return 1;
    }
    // The second byte's range narrows for the leads whose plain range would reach an overlong form,
    // a surrogate or a value past U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || ByteAt(text, at + 1) < low || ByteAt(text, at + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (!IsContinuation(ByteAt(text, at + k))) {
            return 0;
        }
    }
    return length;
}

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = WellFormedLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// A place to cut the UTF-8 at, at or just after at, that splits no well-formed character: a byte
// that continues none, or one behind three continuation bytes, which no character reaches over.
std::size_t CutAtOrAfter(std::string_view utf8, std::size_t at) {
    while (at < utf8.size() && IsContinuation(ByteAt(utf8, at))) {
        if (at >= 3 && IsContinuation(ByteAt(utf8, at - 1)) && IsContinuation(ByteAt(utf8, at - 2)) &&
            IsContinuation(ByteAt(utf8, at - 3))) {
            break;
        }
        ++at;
    }
    return at;
}

void AppendAsGbk(std::string_view utf8, std::string& gbk) {
    for (;;) {
        const std::size_t euro = utf8.find(kEuroSign);
        gbk += Utf8ToGbk(utf8.substr(0, euro));
        if (euro == std::string_view::npos) {
            return;
        }
        gbk += '?';
        utf8.remove_prefix(euro + kEuroSign.size());
    }
}

}  // namespace

ListEncoding DecideListEncoding(std::string_view text) {
    // A GBK list can start with these bytes too (锘 and a character led by BF, as in 锘开); only the
    // rest being UTF-8 as well tells a mark from such a name.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        return IsWellFormedUtf8(text.substr(kByteOrderMark.size())) ? ListEncoding::kUtf8WithMark : ListEncoding::kGbk;
    }
    bool multiByte = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = WellFormedLength(text, at);
        if (length != 1 && length != 3) {
            return ListEncoding::kGbk;
        }
        multiByte = multiByte || length == 3;
        at += length;
    }
    return multiByte ? ListEncoding::kUtf8 : ListEncoding::kGbk;
}

std::string ServerListAsGbk(std::string text) {
    const ListEncoding encoding = DecideListEncoding(text);
    if (encoding == ListEncoding::kGbk) {
        return text;
    }
    std::string_view utf8 = text;
    if (encoding == ListEncoding::kUtf8WithMark) {
        utf8.remove_prefix(kByteOrderMark.size());
    }
    std::string gbk;
    gbk.reserve(utf8.size());  // no character takes more bytes in GBK than in UTF-8
    while (!utf8.empty()) {
        const std::size_t cut = CutAtOrAfter(utf8, std::min(kPieceBytes, utf8.size()));
        AppendAsGbk(utf8.substr(0, cut), gbk);
        utf8.remove_prefix(cut);
    }
    std::string().swap(text);  // the UTF-8 goes before the copy that fits
    gbk.shrink_to_fit();
    return gbk;
}

}  // namespace quorvel
