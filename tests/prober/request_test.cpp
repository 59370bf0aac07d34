// What the prober accepts, and how it reads its input and measures, without any socket.

#include "prober/request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "prober/echo_packet.h"
#include "prober/echo_socket.h"
#include "prober/protocol.h"
#include "prober/reply_filter.h"
#include "prober/round_trip.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using prober::LineReader;

// Formats the target's address with inet_ntop for its family, so rows compare against the
// canonical text; INET6_ADDRSTRLEN fits both families.
std::string AddressText(const prober::Target& target) {
    char text[INET6_ADDRSTRLEN] = {};
    if (target.Family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(target.address).sin_addr, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(target.address).sin6_addr, text, sizeof text);
    }
    return text;
}

TEST(ProberRequest, AcceptsOnlyOneUnicastHostAndA32BitTimeout) {
    // Refused rows give only the line and false; the other fields default to 0 or empty and are
    // checked only for accepted rows.
    const struct {
        std::string line;
        bool accepted;
        int family = 0;
        std::string address = {};
        std::int32_t timeout = 0;
        std::uint32_t zone = 0;
    } rows[] = {
        {"127.0.0.1 300", true, AF_INET, "127.0.0.1", 300},
        {"192.0.2.7 0", true, AF_INET, "192.0.2.7", 0},
        {"1.0.0.0 -1", true, AF_INET, "1.0.0.0", -1},
        {"223.255.255.255 2147483647", true, AF_INET, "223.255.255.255", INT32_MAX},
        {"10.0.0.1 -2147483648", true, AF_INET, "10.0.0.1", INT32_MIN},
        {"::1 300", true, AF_INET6, "::1", 300},
        {"2001:db8::7 5", true, AF_INET6, "2001:db8::7", 5},
        {"fe80::1%1 5", true, AF_INET6, "fe80::1", 5, 1},
        {"fe80::1%lo 5", true, AF_INET6, "fe80::1", 5, 1},
        {"fe00::1 5", true, AF_INET6, "fe00::1", 5},
        {"64:ff9b::7f00:1 5", true, AF_INET6, "64:ff9b::7f00:1", 5},
        // Not one unicast host.
        {"0.0.0.0 300", false},
        {"0.1.2.3 300", false},
        {"255.255.255.255 300", false},
        {"224.0.0.1 300", false},
        {"239.255.255.250 300", false},
        {"240.0.0.1 300", false},
        {":: 300", false},
        {"ff02::1 300", false},
        {"ff05::1:3 300", false},
        {"::ffff:127.0.0.1 300", false},
        {"::ffff:7f00:1 300", false},
        // Not a numeric address in its one plain form.
        {"localhost 300", false},
        {"127.1 300", false},
        {"0x7f.0.0.1 300", false},
        {"127.000.0.1 300", false},
        {"127.0.0.1%1 300", false},
        {"127.0.0.256 300", false},
        {"fe80::1% 300", false},
        {"fe80::1%0 300", false},
        {"fe80::1%no-such-interface 300", false},
        {"fe80::1%4294967296 300", false},
        {"[::1] 300", false},
        // Not a timeout.
        {"127.0.0.1", false},
        {"127.0.0.1 ", false},
        {"127.0.0.1 2147483648", false},
        {"127.0.0.1 -2147483649", false},
        {"127.0.0.1 +300", false},
        {"127.0.0.1 3.5", false},
        {"127.0.0.1 300ms", false},
        {"127.0.0.1 -", false},
        {"127.0.0.1  300", false},
        {"127.0.0.1 300 ", false},
        {"127.0.0.1 300\r", false},
        {"127.0.0.1\t300", false},
        {" 127.0.0.1 300", false},
        {"127.0.0.1 300 400", false},
        {std::string{"127.0.0.1\0 300", 14}, false},
        {std::string{"127.0.0.1 3\0", 12}, false},
        {"", false},
        {"\xff\xfe garbage", false},
    };
    // Timeouts span all of int32 and one beyond either end is refused; a zone is kept only for
    // IPv6, by number or interface name, so 'fe80::1%lo' yields 1 like '%1', while 0, an unknown
    // name or 4294967296, one past 32 bits, is refused.
    for (const auto& row : rows) {
        SCOPED_TRACE("\"" + row.line + "\"");
        const std::optional<prober::Request> request = prober::ParseRequest(row.line);
        // ASSERT ends the test on a wrong verdict, so the fields below are read only for a request
        // that was expected.
        ASSERT_EQ(request.has_value(), row.accepted);
        if (!request) {
            continue;
        }
        EXPECT_EQ(request->target.Family(), row.family);
        EXPECT_EQ(AddressText(request->target), row.address);
        EXPECT_EQ(request->timeoutMs, row.timeout);
        // The scope id exists only in sockaddr_in6, and size must be that of the family's own
        // address structure.
        if (row.family == AF_INET6) {
            EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(request->target.address).sin6_scope_id, row.zone);
            EXPECT_EQ(request->target.size, sizeof(sockaddr_in6));
        } else {
            EXPECT_EQ(request->target.size, sizeof(sockaddr_in));
        }
    }
}

// Non-negative results print in decimal and any negative one, INT32_MIN included, as -1, each
// followed by a newline.
TEST(ProberRequest, AnswersAreOneLineEach) {
    const struct {
        std::int32_t result;
        std::string line;
    } rows[] = {{0, "0\n"}, {15, "15\n"}, {INT32_MAX, "2147483647\n"}, {-1, "-1\n"}, {INT32_MIN, "-1\n"}};
    for (const auto& row : rows) {
        EXPECT_EQ(prober::AnswerLine(row.result), row.line);
    }
}

// Calls Next until it gives nothing, collecting every complete line the reader holds.
std::vector<LineReader::Line> AllLines(LineReader& reader) {
    std::vector<LineReader::Line> lines;
    while (std::optional<LineReader::Line> line = reader.Next()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(ProberInput, LinesComeWholeInOrderAndOversizeOnesAreRefusedAfterTheirNewline) {
    // longest, one under kMaxLineSize, is still a line; tooLong, at kMaxLineSize, is the shortest
    // oversize one.
    const std::string longest(prober::kMaxLineSize - 1, 'x');
    const std::string tooLong(prober::kMaxLineSize, 'x');
    LineReader reader;
    // No newline yet, so the reader holds these bytes and yields nothing.
    reader.Feed("127.0.0.1 3");
    EXPECT_TRUE(AllLines(reader).empty()) << "a line counts only once it has ended";
    reader.Feed("00\n::1 5\n" + longest + "\n" + tooLong);
    reader.Feed(tooLong);  // still the same line, held no longer
    // Both tooLong feeds belong to one line; holding less than 2 × kMaxLineSize shows the reader
    // drops the excess instead of keeping it.
    EXPECT_LT(reader.Held(), 2 * prober::kMaxLineSize);
    // The first newline ends the oversize line, reported as kOversize with empty text; the second
    // yields an empty kLine, which the reader passes on as it is.
    reader.Feed("\n\n127.0.0.2 1\n");
    const std::vector<LineReader::Line> lines = AllLines(reader);
    const struct {
        LineReader::Kind kind;
        std::string text;
    } expected[] = {
        {LineReader::Kind::kLine, "127.0.0.1 300"},
        {LineReader::Kind::kLine, "::1 5"},
        {LineReader::Kind::kLine, longest},
        {LineReader::Kind::kOversize, ""},
        {LineReader::Kind::kLine, ""},
        {LineReader::Kind::kLine, "127.0.0.2 1"},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].kind, expected[i].kind);
        EXPECT_EQ(lines[i].text, expected[i].text);
    }
    // Every byte fed ended in a newline, so nothing stays held.
    EXPECT_EQ(reader.Held(), 0U);
}

// Each int becomes one byte, so values belong in 0 to 255.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

// An IPv4 datagram as a raw socket hands it over: a 20-byte header, then the ICMP message.
std::vector<std::byte> WithIpv4Header(std::vector<std::byte> message, int headerWords = 5) {
    // headerWords 32-bit words of zeros, with version 4 and the header length in the first byte: 6
    // words give 24 bytes led by 0x46.
    std::vector<std::byte> datagram(static_cast<std::size_t>(headerWords) * 4);
    datagram[0] = static_cast<std::byte>(0x40 | headerWords);
    datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

TEST(ProberEcho, OnlyOurReplyCounts) {
    const prober::EchoId id{0x1234, 0xABCD};
    // Bytes 0 and 1 are type and code, 4 and 5 the identifier, 6 and 7 the sequence; a reply is
    // type 0 on IPv4 or 129 on IPv6 with code 0, and a request type, another id or sequence, or a
    // message under eight bytes is refused.
    const struct {
        const char* what;
        int family;
        std::vector<std::byte> datagram;
        bool reply;
    } rows[] = {
        {"our IPv4 reply", AF_INET, WithIpv4Header(Bytes({0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD})), true},
        {"our IPv4 reply after IP options", AF_INET, WithIpv4Header(Bytes({0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}), 6),
         true},
        {"our IPv6 reply", AF_INET6, Bytes({129, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}), true},
        {"another sequence", AF_INET, WithIpv4Header(Bytes({0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCE})), false},
        {"another identifier", AF_INET6, Bytes({129, 0, 0, 0, 0x12, 0x35, 0xAB, 0xCD}), false},
        {"an IPv4 request", AF_INET, WithIpv4Header(Bytes({8, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD})), false},
        {"an IPv6 request", AF_INET6, Bytes({128, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}), false},
        {"an IPv4 reply type on IPv6", AF_INET6, Bytes({0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}), false},
        {"code 1", AF_INET, WithIpv4Header(Bytes({0, 1, 0, 0, 0x12, 0x34, 0xAB, 0xCD})), false},
        {"cut short", AF_INET6, Bytes({129, 0, 0, 0, 0x12, 0x34, 0xAB}), false},
        {"IPv4 without its header", AF_INET, Bytes({0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}), false},
        {"IPv4 header longer than the datagram", AF_INET, WithIpv4Header({}, 15), false},
        {"empty", AF_INET, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The raw socket form of the row's family decides whether an IP header is expected in
        // front.
        const prober::ReplyForm raw = prober::EchoSocketTypeOf(prober::SocketKind::kRaw, row.family).reply;
        EXPECT_EQ(prober::IsEchoReply(raw, row.datagram, id), row.reply);
    }
}

TEST(ProberEcho, RequestsCarryTypeIdSequenceAndAValidIpv4Checksum) {
    // 0x0800 + 0x1234 + 0xABCD = 0xC601, whose complement is the checksum.
    const auto v4 = prober::EchoRequest(AF_INET, {0x1234, 0xABCD});
    // 0x39FE is the complement of 0xC601 and sits in bytes 2 and 3, high byte first.
    EXPECT_EQ(std::vector<std::byte>(v4.begin(), v4.end()), Bytes({8, 0, 0x39, 0xFE, 0x12, 0x34, 0xAB, 0xCD}));
    const auto v6 = prober::EchoRequest(AF_INET6, {0x1234, 0xABCD});
    // The IPv6 request keeps a checksum of 0, since the kernel computes ICMPv6 checksums on send.
    EXPECT_EQ(std::vector<std::byte>(v6.begin(), v6.end()), Bytes({128, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}));
}

TEST(ProberEcho, FilterChecksTypeCodeAndIdentifierAndEveryFailedCheckDrops) {
    const std::vector<sock_filter> program = prober::EchoReplyFilter(0x1234);
    const std::vector<std::uint32_t> values = {0, 0, 0x1234};  // compared in order
    // The expected length, 3 + 2 × 3 = 9 instructions, ties the program's size to the three values
    // it compares.
    ASSERT_EQ(program.size(), 3 + 2 * values.size());
    std::vector<std::uint32_t> compared;
    for (std::size_t i = 0; i < program.size(); ++i) {
        if (program[i].code == (BPF_JMP | BPF_JEQ | BPF_K)) {
            compared.push_back(program[i].k);
            EXPECT_EQ(program[i].jt, 0);
            // BPF jump offsets count from the next instruction, so i + 1 + jf must be the last
            // index, the drop returning 0, while jt 0 falls through to the next check.
            EXPECT_EQ(i + 1 + program[i].jf, program.size() - 1) << "a failed check must land on the drop";
        }
    }
    EXPECT_EQ(compared, values);
    EXPECT_EQ(program[program.size() - 2].code, BPF_RET | BPF_K);
    // The instruction before the drop accepts, returning up to 0xFFFF bytes of the packet.
    EXPECT_EQ(program[program.size() - 2].k, 0xFFFFU);
    EXPECT_EQ(program.back().code, BPF_RET | BPF_K);
    EXPECT_EQ(program.back().k, 0U);
}

TEST(ProberEcho, RoundTripPrefersTheKernelsTimeButIsNeverNegativeOrLongerThanMeasured) {
    // sent is 1000 s on the wall clock, the clock received is read from too; monotonic is the span
    // the monotonic clock measured.
    constexpr std::chrono::nanoseconds sent = 1'000'000'000'000ns;
    // A kernel time between the send and the end of the measured span wins, so 3.4 ms gives 3
    // though 9 ms were measured; one 5 s before the send or 1 h after falls back to the measured
    // 12 ms; milliseconds are cut down, negative spans give 0 and the cap is INT32_MAX.
    const struct {
        const char* what;
        std::optional<std::chrono::nanoseconds> received;
        std::chrono::nanoseconds monotonic;
        std::int32_t ms;
    } rows[] = {
        {"kernel time", sent + 3'400us, 9ms, 3},
        {"within the first millisecond", sent + 999us, 5ms, 0},
        {"no kernel time", std::nullopt, 7'900us, 7},
        {"wall clock set back", sent - 5s, 12ms, 12},
        {"wall clock set forward", sent + 1h, 12ms, 12},
        {"monotonic span below zero", std::nullopt, -3ms, 0},
        {"longest", std::nullopt, std::chrono::milliseconds{INT32_MAX} + 1h, INT32_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(prober::RoundTripMilliseconds(row.received, sent, row.monotonic), row.ms);
    }
}

// A reply read after the wait had ended: only the kernel's receive time can say it came in time.
TEST(ProberEcho, LateReadReplyCountsOnlyWhenTheKernelTookItInWithinTheTimeout) {
    constexpr std::chrono::nanoseconds sent = 1'000'000'000'000ns;
    constexpr std::int32_t kTimeout = 300;
    // The reply's age at the read, read - received, taken from the monotonic span gives the round
    // trip: 900 - 859.3 = 40.7 ms counts as 40, while 310 - 5 = 305 ms fails a 300 ms timeout; a
    // receive time after the read, or none at all, places nothing.
    const struct {
        const char* what;
        std::optional<std::chrono::nanoseconds> received;
        std::chrono::nanoseconds monotonic;  // when it was read
        std::chrono::nanoseconds read;       // when it was read, on the wall clock
        std::int32_t timeoutMs;
        std::optional<std::int32_t> ms;
    } rows[] = {
        {"received in time, read late", sent + 40'700us, 900ms, sent + 900ms, kTimeout, 40},
        {"received at the deadline exactly", sent + 300ms, 301ms, sent + 301ms, kTimeout, 300},
        {"received just after the deadline", sent + 300ms + 1ns, 301ms, sent + 301ms, kTimeout, std::nullopt},
        {"received long after", sent + 800ms, 900ms, sent + 900ms, kTimeout, std::nullopt},
        {"no kernel time", std::nullopt, 301ms, sent + 301ms, kTimeout, std::nullopt},
        // The clock set between send and reply: the reply's age at the read still places it.
        {"set back, received in time", sent - 2s + 40ms, 310ms, sent - 2s + 310ms, kTimeout, 40},
        {"set forward, received in time", sent + 1h + 40ms, 310ms, sent + 1h + 310ms, kTimeout, 40},
        {"set back, received late", sent - 2s + 305ms, 310ms, sent - 2s + 310ms, kTimeout, std::nullopt},
        // Set again between the reply and the read as well: no clock makes sense of it.
        {"set twice", sent + 1h, 310ms, sent - 1h, kTimeout, std::nullopt},
        {"timeout of zero, received at the send", sent, 1ms, sent + 1ms, 0, 0},
        {"negative timeout", sent + 1ns, 1ms, sent + 1ms, -5, std::nullopt},
    };
    // A negative timeout here refuses even a reply 1 ns after the send.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(prober::LateRoundTripMilliseconds(row.received, sent, row.monotonic, row.read, row.timeoutMs),
                  row.ms);
    }
}

// What the echo loops take, however the wait ended: a wait that reports the socket ready after the
// deadline leaves a reply to read late, which counts only when the kernel took it in by the deadline.
TEST(ProberEcho, AReplyCountsWhenTakenInByTheDeadlineWhenEverItIsRead) {
    constexpr std::chrono::nanoseconds sent = 1'000'000'000'000ns;
    constexpr std::int32_t kTimeout = 300;
    // Without a kernel time the measured span decides: 299.9 ms counts as 299 and anything past
    // 300 ms does not; at a timeout of 0, 999 µs cuts down to 0 and counts, while a full
    // millisecond is 1 and too late.
    const struct {
        const char* what;
        std::optional<std::chrono::nanoseconds> received;
        std::chrono::nanoseconds monotonic;  // when it was read
        std::int32_t timeoutMs;
        std::optional<std::int32_t> ms;
    } rows[] = {
        {"taken in early, read at once", sent + 40'700us, 41ms, kTimeout, 40},
        {"taken in early, read late", sent + 40'700us, 900ms, kTimeout, 40},
        {"taken in at the deadline, read at it", sent + 300ms, 300ms, kTimeout, 300},
        {"taken in at the deadline, read late", sent + 300ms, 301'500us, kTimeout, 300},
        {"taken in after the deadline, read late", sent + 301'500us, 302ms, kTimeout, std::nullopt},
        {"taken in just after the deadline", sent + 300ms + 1ns, 300ms + 2ns, kTimeout, std::nullopt},
        {"no kernel time, read by the deadline", std::nullopt, 299'900us, kTimeout, 299},
        {"no kernel time, read after it", std::nullopt, 300ms + 1ns, kTimeout, std::nullopt},
        {"clock set back before the reply, read late", sent - 2s + 40ms, 310ms, kTimeout, 40},
        // A timeout of 0 or less admits the round trip 0 alone, which is all a reply can be in time for it.
        {"timeout of zero, reply queued before the first read", sent + 20us, 50us, 0, 0},
        {"timeout of zero, reply taken in within the first millisecond, read late", sent + 999us, 5ms, 0, 0},
        {"timeout of zero, reply taken in after the first millisecond", sent + 1ms, 5ms, 0, std::nullopt},
        {"negative timeout, reply queued before the first read", sent + 20us, 50us, -5, 0},
        {"negative timeout, reply taken in late", sent + 1'200us, 2ms, -5, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Read at once after the monotonic span on a wall clock that was set only where the row says.
        const std::chrono::nanoseconds read =
            row.received && *row.received < sent ? *row.received + (row.monotonic - 40ms) : sent + row.monotonic;
        EXPECT_EQ(prober::ReplyRoundTrip(row.received, sent, row.monotonic, read, row.timeoutMs), row.ms);
    }
}

}  // namespace
}  // namespace quorvel::test
