// GbkToUtf8 and Utf8ToGbk against models that walk the bytes themselves and look up one character
// at a time in the table of cp936_table.h, plus round trips where they must hold. 0xFF is never valid
// for the program: it starts a pair in every text it handles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk.h"
#include "cp936_table.h"
#include "fuzz_support.h"

namespace quorvel::fuzz {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Every byte that starts no character becomes one U+FFFD and the walk goes on at the next byte.
std::string ModelGbkToUtf8(std::string_view gbk) {
    const Table& table = TheTable();
    std::string out;
    std::size_t i = 0;
    while (i < gbk.size()) {
        const auto byte = static_cast<unsigned char>(gbk[i]);
        if (byte < 0x80) {
            out += gbk[i];
            i += 1;
        } else if (table.Single(byte)) {
            out += *table.Single(byte);
            i += 1;
        } else if (i + 1 < gbk.size() && table.Pair(byte, static_cast<unsigned char>(gbk[i + 1])) != nullptr) {
            out += *table.Pair(byte, static_cast<unsigned char>(gbk[i + 1]));
            i += 2;
        } else {
            out += kReplacement;
            i += 1;
        }
    }
    return out;
}

// A well-formed character GBK cannot hold becomes one "?"; a byte that starts no well-formed
// character becomes one "?" by itself.
std::string ModelUtf8ToGbk(std::string_view utf8) {
    const Table& table = TheTable();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t length = WellFormedLength(utf8, i);
        if (length == 0) {
            out += '?';
            i += 1;
            continue;
        }
        const std::string* gbk = table.Encode(utf8.substr(i, length));
        out += gbk != nullptr ? *gbk : std::string("?");
        i += length;
    }
    return out;
}

// The bytes of input that form whole characters of the table (ASCII, 0x80, known pairs), the rest
// left out.
std::string OnlyValidCharacters(std::string_view bytes) {
    const Table& table = TheTable();
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80 || table.Single(byte)) {
            out += bytes[i];
            i += 1;
        } else if (i + 1 < bytes.size() && table.Pair(byte, static_cast<unsigned char>(bytes[i + 1])) != nullptr) {
            out += bytes.substr(i, 2);
            i += 2;
        } else {
            i += 1;
        }
    }
    return out;
}

void Check(std::string_view bytes) {
    const std::string utf8 = GbkToUtf8(bytes);
    const std::string expectedUtf8 = ModelGbkToUtf8(bytes);
    if (utf8 != expectedUtf8) {
        Differs("GbkToUtf8 differs from the model",
                {{"input", Escaped(bytes)}, {"product", Escaped(utf8)}, {"model", Escaped(expectedUtf8)}});
    }
    if (!IsWellFormedUtf8(utf8)) {
        Differs("GbkToUtf8 gave malformed UTF-8", {{"input", Escaped(bytes)}, {"product", Escaped(utf8)}});
    }

    const std::string gbk = Utf8ToGbk(bytes);
    const std::string expectedGbk = ModelUtf8ToGbk(bytes);
    if (gbk != expectedGbk) {
        Differs("Utf8ToGbk differs from the model",
                {{"input", Escaped(bytes)}, {"product", Escaped(gbk)}, {"model", Escaped(expectedGbk)}});
    }
    // What Utf8ToGbk writes is always whole GBK characters, so reading it back finds nothing bad.
    const std::string back = GbkToUtf8(gbk);
    if (back.find(kReplacement) != std::string::npos) {
        Differs("Utf8ToGbk wrote bytes that are not GBK", {{"input", Escaped(bytes)}, {"product", Escaped(gbk)}});
    }

    // Made only of characters the table knows, a text survives the way to UTF-8 and back, and its
    // UTF-8 survives the way to GBK and back.
    const std::string valid = OnlyValidCharacters(bytes);
    const std::string validUtf8 = GbkToUtf8(valid);
    const std::string roundTrip = Utf8ToGbk(validUtf8);
    if (roundTrip != valid || validUtf8.find(kReplacement) != std::string::npos) {
        Differs("valid GBK does not survive a round trip through UTF-8",
                {{"text", Escaped(valid)}, {"utf-8", Escaped(validUtf8)}, {"back", Escaped(roundTrip)}});
    }
    if (GbkToUtf8(roundTrip) != validUtf8) {
        Differs("UTF-8 of valid GBK does not survive a round trip through GBK", {{"utf-8", Escaped(validUtf8)}});
    }
}

}  // namespace
}  // namespace quorvel::fuzz

// The same bytes are read once as GBK and once as UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvel::fuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
