#include "common/gbk.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr char16_t kReplacement = u'\uFFFD';

// Microsoft's code page 936, the table the texts we read were written with. The C library's CP936
// lacks about 2,100 of its pairs (the user-defined areas among them), and every pair a converter does not
// know would cost the character behind it as well.
constexpr const char* kCodePage = "windows-936";

// In that table 0xFF is a character of its own (U+F8F5, private use). Everywhere else the program
// takes every byte from 0x80 up as the first of two, so a lone 0xFF would make the text's characters
// and the shown ones disagree; it stays a bad byte, and U+F8F5 is a character GBK cannot hold.
constexpr char kNeverAlone = '\xFF';
constexpr char16_t kNeverAloneUnicode = u'\uF8F5';

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterHandle = std::unique_ptr<UConverter, ConverterClose>;

// ICU's own substitution leaves out characters that are invisible by default (zero-width space, tags,
// variation selectors); here every character GBK cannot hold is one "?", visible or not.
void WriteQuestionMark(const void* /*context*/, UConverterFromUnicodeArgs* args, const UChar* /*units*/,
                       std::int32_t /*length*/, UChar32 /*codePoint*/, UConverterCallbackReason reason,
                       UErrorCode* status) {
    if (reason <= UCNV_IRREGULAR) {
        *status = U_ZERO_ERROR;
        ucnv_cbFromUWriteBytes(args, "?", 1, 0, status);
    }
}

ConverterHandle OpenCodePage() {
    UErrorCode status = U_ZERO_ERROR;
    ConverterHandle converter(ucnv_open(kCodePage, &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // A lead byte with no byte behind it, or with one that cannot follow it, is one U+FFFD; the byte
    // that could not follow is then read on its own.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), WriteQuestionMark, nullptr, nullptr, nullptr, &status);
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

// A converter carries state and must not be shared between threads, so each thread that converts
// opens its own, once; it goes with the thread. Null when the table cannot be had.
UConverter* ThreadConverter() {
    thread_local const ConverterHandle converter = OpenCodePage();
    if (converter) {
        ucnv_reset(converter.get());
    }
    return converter.get();
}

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Length that a well-formed UTF-8 sequence with this first byte would have; 0 for a byte that never
// starts one.
std::size_t Utf8LengthFor(unsigned char first) {
    if (first < 0x80) {
        return 1;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        return 2;
    }
    if (first >= 0xE0 && first <= 0xEF) {
        return 3;
    }
    return first >= 0xF0 && first <= 0xF4 ? 4 : 0;
}

// The length of the well-formed UTF-8 character at the start of text, or 0 when the bytes there are
// not one.
std::size_t Utf8CharLength(std::string_view text) {
    const auto first = static_cast<unsigned char>(text[0]);
    const std::size_t length = Utf8LengthFor(first);
    if (length <= 1) {
        return length;
    }
    if (length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(text[i])) {
            return 0;
        }
    }
    const auto second = static_cast<unsigned char>(text[1]);
    const bool overlongOrSurrogate = (first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) ||
                                     (first == 0xF0 && second < 0x90) || (first == 0xF4 && second > 0x8F);
    return overlongOrSurrogate ? 0 : length;
}

// UTF-8 to UTF-16 by hand rather than by ICU: ICU turns a cut or broken sequence into one U+FFFD for
// as many bytes as could have belonged to it, while every byte of garbage here is one "?" of its own.
// Such a byte, and U+F8F5, become U+FFFD, which GBK cannot hold.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string utf16;
    utf16.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = Utf8CharLength(utf8);
        if (length == 0) {
            utf16 += kReplacement;
            utf8.remove_prefix(1);
            continue;
        }
        auto codePoint = static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[0]));
        if (length > 1) {
            codePoint &= 0x7Fu >> length;
            for (std::size_t i = 1; i < length; ++i) {
                codePoint = codePoint << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3Fu);
            }
        }
        if (codePoint >= 0x10000) {
            utf16 += static_cast<char16_t>(0xD7C0 + (codePoint >> 10));
            utf16 += static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
        } else {
            utf16 += codePoint == kNeverAloneUnicode ? kReplacement : static_cast<char16_t>(codePoint);
        }
        utf8.remove_prefix(length);
    }
    return utf16;
}

// Appends the characters of one piece of GBK that holds no 0xFF.
void AppendUtf16(UConverter* converter, std::string_view gbk, std::u16string& utf16) {
    if (gbk.empty()) {
        return;
    }
    const std::size_t before = utf16.size();
    utf16.resize(before + gbk.size());  // never more characters than bytes
    UChar* target = utf16.data() + before;
    const char* source = gbk.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    ucnv_toUnicode(converter, &target, utf16.data() + utf16.size(), &source, gbk.data() + gbk.size(), nullptr, true,
                   &status);
    utf16.resize(static_cast<std::size_t>(target - utf16.data()));
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
    std::string utf8(utf16.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), static_cast<std::int32_t>(utf8.size()), &length, utf16.data(),
                       static_cast<std::int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    utf8.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return utf8;
}

// Without the table only ASCII can be read or written.
std::string AsciiOnlyToUtf8(std::string_view gbk) {
    std::string utf8;
    for (const char byte : gbk) {
        if (IsLeadByte(byte)) {
            utf8 += kReplacementUtf8;
        } else {
            utf8 += byte;
        }
    }
    return utf8;
}

std::string AsciiOnlyToGbk(const std::u16string& utf16) {
    std::string gbk;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        gbk += unit < 0x80 ? static_cast<char>(unit) : '?';
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            ++i;
        }
    }
    return gbk;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    UConverter* const converter = ThreadConverter();
    if (converter == nullptr) {
        return AsciiOnlyToUtf8(gbk);
    }
    // 0xFF never follows a lead byte either, so cutting at each one splits no character.
    std::u16string utf16;
    utf16.reserve(gbk.size());
    for (;;) {
        const std::size_t stop = gbk.find(kNeverAlone);
        AppendUtf16(converter, gbk.substr(0, stop), utf16);
        if (stop == std::string_view::npos) {
            break;
        }
        utf16 += kReplacement;
        gbk.remove_prefix(stop + 1);
    }
    return Utf16ToUtf8(utf16);
}

std::string Utf8ToGbk(std::string_view utf8) {
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    UConverter* const converter = ThreadConverter();
    if (converter == nullptr) {
        return AsciiOnlyToGbk(utf16);
    }
    // Two bytes at most for each UTF-16 unit: a character GBK holds is one unit, a surrogate pair one "?".
    std::string gbk(utf16.size() * 2, '\0');
    char* target = gbk.data();
    const UChar* source = utf16.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, gbk.data() + gbk.size(), &source, utf16.data() + utf16.size(), nullptr, true,
                     &status);
    gbk.resize(static_cast<std::size_t>(target - gbk.data()));
    return gbk;
}

std::string_view TextFromBytes(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace quorvel
