// How often the server list's encoding rule takes a GBK list for UTF-8: for names of 1 to 6
// characters made of the 6,763 hanzi of GB2312, the share whose GBK bytes are valid UTF-8, by the
// UTF-8 forms they happen to make. Only names made of three-byte forms alone are misread; two- and
// four-byte forms are what the rule's range leaves out. ASCII around a name (the "=", the host, the
// line end) changes nothing, so a list is misread only when every one of its names is. Apart from
// that, a list whose first name starts with 锘 (EF BB) and a character led by BF starts with the
// UTF-8 byte-order mark, which counts as one only when the whole file is well-formed UTF-8 after it.
//
// The counts are exact: every name is classified by the UTF-8 decoder state it leaves, one character
// at a time, which counts all 6763^n names without listing them. The program's own DecideListEncoding
// then reads every name of one and two characters, and a fixed random sample of longer ones, and must
// agree with those counts.
//
// Usage: list_encoding_misreads [sample size, default 20000000]

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "monitor/list_encoding.h"

namespace {

using quorvel::DecideListEncoding;
using quorvel::ListEncoding;

// GB2312's hanzi: rows 16-87 (lead bytes B0-F7), cells A1-FE, less the five empty cells D7FA-D7FE.
std::vector<std::array<unsigned char, 2>> Gb2312Hanzi() {
    std::vector<std::array<unsigned char, 2>> hanzi;
    for (unsigned lead = 0xB0; lead <= 0xF7; ++lead) {
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
            if (lead == 0xD7 && trail >= 0xFA) {
                continue;
            }
            hanzi.push_back({static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)});
        }
    }
    return hanzi;
}

// A UTF-8 decoder between bytes: how many continuation bytes are still due, the range the next one
// must lie in, the length of the character under way, and which lengths the text has held so far.
struct Decoder {
    int due = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    int length = 0;
    bool two = false;
    bool three = false;
    bool four = false;
    bool broken = false;
    int markBytes = 0;  // how many of the mark's bytes the text starts with; -1 when it does not

    auto Key() const { return std::tie(due, low, high, length, two, three, four, broken, markBytes); }
    bool operator<(const Decoder& other) const { return Key() < other.Key(); }

    void Take(unsigned byte) {
        static constexpr unsigned kMark[] = {0xEF, 0xBB, 0xBF};
        if (markBytes >= 0 && markBytes < 3) {
            markBytes = byte == kMark[markBytes] ? markBytes + 1 : -1;
        }
        if (broken) {
            return;
        }
        if (due > 0) {
            if (byte < low || byte > high) {
                broken = true;
                return;
            }
            low = 0x80;
            high = 0xBF;
            if (--due == 0) {
                two = two || length == 2;
                three = three || length == 3;
                four = four || length == 4;
            }
            return;
        }
        // The first byte of a character: its length and the range of the byte after it (which rules
        // out overlong forms, surrogates and values above U+10FFFF).
        struct First {
            unsigned from, to;
            int length;
            unsigned low, high;
        };
        static constexpr First kFirsts[] = {
            {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
            {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
            {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
        };
        for (const First& first : kFirsts) {
            if (byte >= first.from && byte <= first.to) {
                due = first.length - 1;
                length = first.length;
                low = first.low;
                high = first.high;
                return;
            }
        }
        broken = true;
    }
};

__extension__ typedef unsigned __int128 Count;  // 6763^6 is beyond 64 bits

struct Causes {
    Count total = 0;
    Count markLed = 0;  // read as UTF-8 when first in the file: the mark, then well-formed UTF-8
    Count notUtf8 = 0;
    Count withTwoByteForm = 0;
    Count withFourByteForm = 0;  // and no two-byte form
    Count threeByteOnly = 0;     // what the rule misreads
};

Causes Exact(const std::vector<std::array<unsigned char, 2>>& hanzi, int characters) {
    std::map<Decoder, Count> states{{Decoder{}, 1}};
    for (int i = 0; i < characters; ++i) {
        std::map<Decoder, Count> next;
        for (const auto& [state, count] : states) {
            for (const auto& pair : hanzi) {
                Decoder after = state;
                after.Take(pair[0]);
                after.Take(pair[1]);
                next[after] += count;
            }
        }
        states = std::move(next);
    }
    Causes causes;
    for (const auto& [state, count] : states) {
        causes.total += count;
        if (state.markBytes == 3 && !state.broken && state.due == 0) {
            causes.markLed += count;
        } else if (state.broken || state.due > 0) {
            causes.notUtf8 += count;
        } else if (state.two) {
            causes.withTwoByteForm += count;
        } else if (state.four) {
            causes.withFourByteForm += count;
        } else {
            causes.threeByteOnly += count;
        }
    }
    return causes;
}

std::string NameOf(const std::vector<std::array<unsigned char, 2>>& hanzi, const std::vector<std::size_t>& picks) {
    std::string name;
    for (const std::size_t pick : picks) {
        name += static_cast<char>(hanzi[pick][0]);
        name += static_cast<char>(hanzi[pick][1]);
    }
    return name;
}

// Names the program reads as UTF-8: all of them for short names, else a sample (seeded, so every
// run reads the same names).
std::pair<std::uint64_t, std::uint64_t> ReadByTheProgram(const std::vector<std::array<unsigned char, 2>>& hanzi,
                                                         int characters, std::uint64_t sample) {
    std::uint64_t read = 0;
    std::uint64_t asUtf8 = 0;
    std::vector<std::size_t> picks(static_cast<std::size_t>(characters), 0);
    const bool everyName = characters <= 2;
    std::mt19937_64 random(20261212u + static_cast<unsigned>(characters));
    std::uniform_int_distribution<std::size_t> anyHanzi(0, hanzi.size() - 1);
    for (;;) {
        if (!everyName) {
            if (read == sample) {
                break;
            }
            for (std::size_t& pick : picks) {
                pick = anyHanzi(random);
            }
        }
        ++read;
        if (DecideListEncoding(NameOf(hanzi, picks) + "=127.0.0.1\n") != ListEncoding::kGbk) {
            ++asUtf8;
        }
        if (everyName) {
            std::size_t digit = 0;
            while (digit < picks.size() && ++picks[digit] == hanzi.size()) {
                picks[digit++] = 0;
            }
            if (digit == picks.size()) {
                break;
            }
        }
    }
    return {read, asUtf8};
}

double Percent(Count part, Count whole) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t sample = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000'000;
    const auto hanzi = Gb2312Hanzi();
    std::printf(
        "names of n GB2312 hanzi (all %zu^n counted exactly), share in %% by what their GBK bytes are as UTF-8\n",
        hanzi.size());
    std::printf("%-2s %-10s %-10s %-10s %-10s %-10s %-10s %s\n", "n", "not UTF-8", "valid", "2-byte", "4-byte",
                "3-byte", "mark", "read as UTF-8 by the program (3-byte + mark)");
    bool agree = true;
    for (int characters = 1; characters <= 6; ++characters) {
        const Causes causes = Exact(hanzi, characters);
        const Count valid = causes.withTwoByteForm + causes.withFourByteForm + causes.threeByteOnly;
        const Count misread = causes.threeByteOnly + causes.markLed;
        std::string check = "-";
        if (characters <= 4) {
            const auto [read, asUtf8] = ReadByTheProgram(hanzi, characters, sample);
            char text[96];
            std::snprintf(text, sizeof text, "%.6f of %llu names %s", Percent(asUtf8, read),
                          static_cast<unsigned long long>(read), characters <= 2 ? "(all)" : "(random sample)");
            check = text;
            // All names read: the count must be the exact one. A sample: within five standard errors.
            const double expected = static_cast<double>(misread) / static_cast<double>(causes.total);
            const double seen = static_cast<double>(asUtf8) / static_cast<double>(read);
            const double error = 5.0 * std::sqrt(expected * (1 - expected) / static_cast<double>(read)) + 1e-12;
            agree = agree && (characters <= 2 ? Count{asUtf8} == misread : std::abs(seen - expected) <= error);
        }
        std::printf("%-2d %-10.4f %-10.6f %-10.6f %-10.6f %-10.6f %-10.6f %s\n", characters,
                    Percent(causes.notUtf8, causes.total), Percent(valid, causes.total),
                    Percent(causes.withTwoByteForm, causes.total), Percent(causes.withFourByteForm, causes.total),
                    Percent(causes.threeByteOnly, causes.total), Percent(causes.markLed, causes.total), check.c_str());
    }
    if (!agree) {
        std::printf("the program's decision disagrees with the exact counts\n");
        return 1;
    }
    return 0;
}
