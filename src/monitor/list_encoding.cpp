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

// Whether a well-formed three-byte character (U+0800..U+FFFF without the surrogates) stands at
// text[at]: E0 takes A0..BF next (below is overlong), ED takes 80..9F (above are surrogates).
bool IsThreeByteCharacter(std::string_view text, std::size_t at) {
    if (text.size() - at < 3) {
        return false;
    }
    const unsigned first = ByteAt(text, at);
    const unsigned second = ByteAt(text, at + 1);
    if (first < 0xE0 || first > 0xEF || !IsContinuation(second) || !IsContinuation(ByteAt(text, at + 2))) {
        return false;
    }
    return !(first == 0xE0 && second < 0xA0) && !(first == 0xED && second > 0x9F);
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
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        return ListEncoding::kUtf8WithMark;
    }
    bool multiByte = false;
    for (std::size_t at = 0; at < text.size();) {
        if (ByteAt(text, at) < 0x80) {
            ++at;
        } else if (IsThreeByteCharacter(text, at)) {
            multiByte = true;
            at += 3;
        } else {
            return ListEncoding::kGbk;
        }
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
