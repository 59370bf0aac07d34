// The server list's encoding decision and its conversion to GBK against a model that decodes UTF-8
// by arithmetic on code points (a character is well-formed when its bits make a value that needs
// exactly its length, is no surrogate and lies below U+110000) and converts one character at a time
// through the table of cp936_table.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/gbk.h"
#include "cp936_table.h"
#include "fuzz_support.h"
#include "monitor/list_encoding.h"
#include "reference_models.h"

namespace quorvel::fuzz {
namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

struct Decoded {
    std::size_t length = 0;  // 0: no well-formed character starts here
    std::uint32_t codePoint = 0;
};

Decoded DecodeAt(std::string_view text, std::size_t at) {
    const unsigned first = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (first < 0x80) {
        return {1, first};
    }
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        value = value << 6 | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return {};
    }
    return {length, value};
}

bool ModelWellFormed(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded character = DecodeAt(text, at);
        if (character.length == 0) {
            return false;
        }
        at += character.length;
    }
    return true;
}

ListEncoding ModelDecision(std::string_view text) {
    if (text.substr(0, 3) == kMark) {
        return ModelWellFormed(text.substr(3)) ? ListEncoding::kUtf8WithMark : ListEncoding::kGbk;
    }
    bool chinese = false;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded character = DecodeAt(text, at);
        if (character.length == 0) {
            return ListEncoding::kGbk;
        }
        if (character.codePoint >= 0x80) {
            if (character.codePoint < 0x800 || character.codePoint > 0xFFFF) {
                return ListEncoding::kGbk;
            }
            chinese = true;
        }
        at += character.length;
    }
    return chinese ? ListEncoding::kUtf8 : ListEncoding::kGbk;
}

// One "?" for each byte that starts no character, for each character the table lacks and for the
// euro sign, the table's one character of a single byte from 0x80 up.
std::string ModelConversion(std::string_view utf8) {
    std::string gbk;
    for (std::size_t at = 0; at < utf8.size();) {
        const Decoded character = DecodeAt(utf8, at);
        if (character.length == 0) {
            gbk += '?';
            at += 1;
            continue;
        }
        // Long texts repeat a few characters many times; the table's own lookup is slow under ASan.
        static std::unordered_map<std::uint32_t, const std::string*> looked;
        const auto [known, fresh] = looked.try_emplace(character.codePoint, nullptr);
        if (fresh) {
            known->second = TheTable().Encode(utf8.substr(at, character.length));
        }
        const std::string* encoded = known->second;
        if (encoded == nullptr || character.codePoint == 0x20AC) {
            gbk += '?';
        } else {
            gbk += *encoded;
        }
        at += character.length;
    }
    return gbk;
}

const char* Name(ListEncoding encoding) {
    switch (encoding) {
        case ListEncoding::kGbk:
            return "GBK";
        case ListEncoding::kUtf8:
            return "UTF-8";
        case ListEncoding::kUtf8WithMark:
            return "UTF-8 with mark";
    }
    return "?";
}

void Check(const std::string& text) {
    const ListEncoding decided = DecideListEncoding(text);
    const ListEncoding expected = ModelDecision(text);
    if (decided != expected) {
        Differs("the encoding decision differs from the model",
                {{"text", Escaped(text)}, {"product", Name(decided)}, {"model", Name(expected)}});
    }
    const std::string converted = ServerListAsGbk(text);
    std::string wanted = text;
    if (expected != ListEncoding::kGbk) {
        wanted = ModelConversion(std::string_view(text).substr(expected == ListEncoding::kUtf8WithMark ? 3 : 0));
    }
    if (converted != wanted) {
        Differs("the list as GBK differs from the model",
                {{"text", Escaped(text)}, {"product", Escaped(converted)}, {"model", Escaped(wanted)}});
    }
    // Every byte from 0x80 up that the conversion writes opens a character of two bytes, as the line
    // and field walks take it, so none may be the last byte.
    const auto opens = [&](std::size_t at) {
        return model::OpensTwoByteCharacter(static_cast<unsigned char>(converted[at]));
    };
    for (std::size_t at = 0; expected != ListEncoding::kGbk && at < converted.size(); at += opens(at) ? 2 : 1) {
        if (opens(at) && at + 1 == converted.size()) {
            Differs("the conversion wrote a lone lead byte",
                    {{"text", Escaped(text)}, {"product", Escaped(converted)}});
        }
    }
}

}  // namespace
}  // namespace quorvel::fuzz

// First byte: one value in eight (those leaving 1 when divided by 8) repeats the rest until the text
// is longer than one piece of the conversion, so the places where it cuts a long list fall anywhere
// in the pattern; the others take the rest as it is. The text is cut at its first NUL, as the file is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvel::fuzz::Input input(data, size);
    const std::uint8_t choice = input.Byte();
    const std::string pattern = quorvel::fuzz::model::AsText(input.Rest());
    std::string text = pattern;
    if (choice % 8 == 1 && !pattern.empty()) {
        while (text.size() < 70'000) {
            text += pattern;
        }
    }
    quorvel::fuzz::Check(text);
    return 0;
}
