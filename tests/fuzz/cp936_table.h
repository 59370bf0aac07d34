#pragma once

// Microsoft's code page 936 as the fuzz models read it, built apart from the routines under test:
// the C library's CP936, asked once per character, for the pairs it knows, and the rules by which
// Microsoft's table places every other well-formed pair in the private-use area. In that table 0x80
// is a character of its own (the euro sign), 0x81-0xFE open a two-byte character whose second byte is
// 0x40-0x7E or 0x80-0xFE, and every such pair is one character.

#include <iconv.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace quorvel::fuzz {

// One whole conversion of a short piece; nothing when the piece is not exactly convertible.
inline std::optional<std::string> ConvertWhole(iconv_t cd, std::string_view piece) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(piece);
    char out[32];
    char* source = in.data();
    std::size_t sourceLeft = in.size();
    char* target = out;
    std::size_t targetLeft = sizeof out;
    if (iconv(cd, &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1) || sourceLeft != 0) {
        return std::nullopt;
    }
    if (iconv(cd, nullptr, nullptr, &target, &targetLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    return std::string(out, static_cast<std::size_t>(target - out));
}

// The length of the well-formed UTF-8 character at text[at], by the table of well-formed byte
// sequences; 0 when there is none.
inline std::size_t WellFormedLength(std::string_view text, std::size_t at) {
    struct Form {
        unsigned firstLow, firstHigh, secondLow, secondHigh;
        std::size_t length;
    };
    static constexpr Form kForms[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    for (const Form& form : kForms) {
        if (byte(0) < form.firstLow || byte(0) > form.firstHigh) {
            continue;
        }
        if (text.size() - at < form.length) {
            return 0;
        }
        if (form.length == 1) {
            return 1;
        }
        if (byte(1) < form.secondLow || byte(1) > form.secondHigh) {
            return 0;
        }
        for (std::size_t k = 2; k < form.length; ++k) {
            if (byte(k) < 0x80 || byte(k) > 0xBF) {
                return 0;
            }
        }
        return form.length;
    }
    return 0;
}

inline bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = WellFormedLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

class Table {
public:
    Table() {
        iconv_t toUtf8 = iconv_open("UTF-8", "CP936");
        if (toUtf8 == reinterpret_cast<iconv_t>(-1)) {
            Differs("the C library has no CP936 converter", {});
        }
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
            single_[byte - 0x80] = ConvertWhole(toUtf8, std::string(1, static_cast<char>(byte)));
        }
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
                std::optional<std::string> utf8 = ConvertWhole(toUtf8, std::string_view(pair, 2));
                // Two bytes that the table reads as two characters (a lead byte it takes alone) are no
                // two-byte character.
                if (utf8 && WellFormedLength(*utf8, 0) == utf8->size()) {
                    pairs_[lead << 8 | trail] = *utf8;
                }
            }
        }
        iconv_close(toUtf8);
        AddPrivateUsePairs();
        for (unsigned byte = 0; byte < 0x80; ++byte) {
            encoded_.emplace(std::string(1, static_cast<char>(byte)), std::string(1, static_cast<char>(byte)));
        }
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
            if (single_[byte - 0x80]) {
                encoded_.emplace(*single_[byte - 0x80], std::string(1, static_cast<char>(byte)));
            }
        }
        for (const auto& [pair, utf8] : pairs_) {
            const char bytes[] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            if (!encoded_.emplace(utf8, std::string(bytes, 2)).second) {
                Differs("two pairs of the table stand for one character", {{"utf-8", Escaped(utf8)}});
            }
        }
    }

    // The UTF-8 of the single byte at text[at], or of the two bytes there, when the table has one.
    const std::optional<std::string>& Single(unsigned char byte) const { return single_[byte - 0x80]; }
    const std::string* Pair(unsigned char lead, unsigned char trail) const {
        const auto found = pairs_.find(static_cast<unsigned>(lead) << 8 | trail);
        return found == pairs_.end() ? nullptr : &found->second;
    }

    // The GBK of one well-formed UTF-8 character, when the table holds it; the table has no one-way
    // entries, so this is the decoding read backwards.
    const std::string* Encode(std::string_view character) const {
        const auto found = encoded_.find(std::string(character));
        return found == encoded_.end() ? nullptr : &found->second;
    }

private:
    static bool IsTrail(unsigned trail) { return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE); }

    static std::string Utf8Of(unsigned codePoint) {
        return {static_cast<char>(0xE0 | codePoint >> 12), static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)),
                static_cast<char>(0x80 | (codePoint & 0x3F))};
    }

    // The user-defined areas count their cells row by row from U+E000 (AAA1-AFFE), U+E234 (F8A1-FEFE)
    // and U+E4C6 (A140-A7A0, whose rows skip 0x7F); the holes left elsewhere follow from U+E766 in
    // byte order, up to U+E864.
    void AddPrivateUsePairs() {
        unsigned nextHole = 0xE766;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (!IsTrail(trail) || pairs_.count(lead << 8 | trail) != 0) {
                    continue;
                }
                unsigned codePoint = 0;
                if (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1) {
                    codePoint = 0xE000 + (lead - 0xAA) * 94 + (trail - 0xA1);
                } else if (lead >= 0xF8 && trail >= 0xA1) {
                    codePoint = 0xE234 + (lead - 0xF8) * 94 + (trail - 0xA1);
                } else if (lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0) {
                    codePoint = 0xE4C6 + (lead - 0xA1) * 96 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
                } else {
                    codePoint = nextHole++;
                }
                pairs_[lead << 8 | trail] = Utf8Of(codePoint);
            }
        }
        if (nextHole != 0xE865) {
            Differs("the C library's CP936 leaves other holes than Microsoft's table fills",
                    {{"next", std::to_string(nextHole)}});
        }
    }

    std::array<std::optional<std::string>, 0x80> single_;
    std::map<unsigned, std::string> pairs_;
    std::map<std::string, std::string> encoded_;
};

inline Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace quorvel::fuzz
