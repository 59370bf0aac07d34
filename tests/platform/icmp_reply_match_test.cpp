/*
 * Tests the reply check that both socket paths share, using IPv4 and ICMP packets built by hand.
 * Each case feeds the same ICMP message in two forms: a raw socket reads it behind an IP header,
 * and a datagram socket reads the message alone. Each case then states whether each form is
 * accepted. IsReply always treats Loopback(2) as the probed host, so only the sender address and
 * the packet bytes vary. The Internet checksum is checked against known sums and against messages
 * that already carry their checksum.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "icmp_packets.h"
#include "prober/echo_exchange.h"
#include "prober/echo_socket.h"

namespace quorvel::test {
namespace {

using prober::SocketKind;

// The identifier and sequence of the request that every case answers unless a case changes them.
constexpr std::uint16_t kIdentifier = 0x1234;
constexpr std::uint16_t kSequence = 0x0102;

sockaddr_storage Ipv4SocketAddress(std::uint32_t address) {
    sockaddr_storage storage{};
    // Zeroing the whole storage first leaves the port and padding at zero; the address must
    // already be in network order, as Loopback gives it.
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = address;
    return storage;
}

// The reply check of the exchange both paths run, for a datagram from source to a request to Loopback(2).
bool IsReply(std::span<const std::byte> datagram, SocketKind kind, std::uint32_t source,
             prober::EchoId id = {kIdentifier, kSequence}) {
    // The socket type comes from the kind, and the sender's address must equal Loopback(2) for a
    // match.
    return prober::IsReplyTo(prober::EchoSocketTypeOf(kind, AF_INET), Ipv4SocketAddress(source),
                             Ipv4SocketAddress(Loopback(2)), datagram, id);
}

// What a raw socket reads (IP header first) and what a datagram socket reads (the ICMP message alone).
struct Received {
    std::vector<std::byte> raw;
    std::vector<std::byte> datagram;
};

Received From(std::uint32_t source, const std::vector<std::byte>& message, std::size_t optionWords = 0) {
    // Only the raw form gets an IP header, addressed from source to Loopback(1), with optionWords
    // words of no-operation options.
    return {IpPacket(source, Loopback(1), message, optionWords), message};
}

std::vector<std::byte> Truncated(std::vector<std::byte> packet, std::size_t size) {
    packet.resize(size);
    return packet;
}

struct MatchCase {
    std::string what;
    std::uint32_t source;
    Received received;
    bool matchesRaw;
    bool matchesDatagram;
};

TEST(IsReplyToTest, AcceptsOnlyOurEchoReplyFromTheProbedHost) {
    const std::vector<std::byte> reply = IcmpMessage(kEchoReply, 0, kIdentifier, kSequence);
    const std::vector<std::byte> ourRequest =
        IpPacket(Loopback(1), Loopback(2), IcmpMessage(kEchoRequest, 0, kIdentifier, kSequence));
    const std::vector<std::byte> ipHeaderFiveWordsTooLong = [&] {
        std::vector<std::byte> packet = IpPacket(Loopback(2), Loopback(1), reply);
        // 0x4A declares version 4 and a header of 10 words (40 bytes), but the packet has only 20
        // + 8 = 28 bytes.
        packet[0] = std::byte{0x4A};
        return packet;
    }();
    const std::vector<std::byte> ipHeaderTooShort = [&] {
        std::vector<std::byte> packet = IpPacket(Loopback(2), Loopback(1), reply);
        // 0x44 declares a 16-byte header, below the 20-byte IPv4 minimum.
        packet[0] = std::byte{0x44};
        return packet;
    }();
    const std::vector<std::byte> ipVersion6 = [&] {
        std::vector<std::byte> packet = IpPacket(Loopback(2), Loopback(1), reply);
        // 0x65 puts version 6 in the high nibble.
        packet[0] = std::byte{0x65};
        return packet;
    }();

    // In the cut-short case, 27 raw bytes are the 20-byte header plus 7 ICMP bytes, one byte short
    // of the 8-byte echo header, and the datagram form keeps the same 7 bytes. Cases about the IP
    // header alone pass an empty datagram, which must also be rejected.
    const std::vector<MatchCase> cases = {
        {"our reply", Loopback(2), From(Loopback(2), reply), true, true},
        {"our reply behind IP options", Loopback(2), From(Loopback(2), reply, 3), true, true},
        {"reply from another address", Loopback(3), From(Loopback(3), reply), false, false},
        {"reply to another sequence", Loopback(2),
         From(Loopback(2), IcmpMessage(kEchoReply, 0, kIdentifier, kSequence + 1)), false, false},
        // Datagram sockets only get replies to their own identifier, which the kernel chose.
        {"reply to another identifier", Loopback(2),
         From(Loopback(2), IcmpMessage(kEchoReply, 0, kIdentifier + 1, kSequence)), false, true},
        {"reply with a non-zero code", Loopback(2),
         From(Loopback(2), IcmpMessage(kEchoReply, 1, kIdentifier, kSequence)), false, false},
        {"an echo request seen on loopback", Loopback(2),
         From(Loopback(2), IcmpMessage(kEchoRequest, 0, kIdentifier, kSequence)), false, false},
        // Error reports quote our request; the unused word may even look like our identifier and sequence.
        {"destination unreachable", Loopback(2), From(Loopback(2), ErrorReport(kDestinationUnreachable, 1, ourRequest)),
         false, false},
        {"destination unreachable with our numbers in the unused word", Loopback(2),
         From(Loopback(2), IcmpMessage(kDestinationUnreachable, 1, kIdentifier, kSequence, ourRequest)), false, false},
        {"time exceeded", Loopback(2), From(Loopback(2), ErrorReport(kTimeExceeded, 0, ourRequest)), false, false},
        {"ICMP message cut short",
         Loopback(2),
         {Truncated(IpPacket(Loopback(2), Loopback(1), reply), 27), Truncated(reply, 7)},
         false,
         false},
        {"IP header cut short",
         Loopback(2),
         {Truncated(IpPacket(Loopback(2), Loopback(1), reply), 19), {}},
         false,
         false},
        {"IP header longer than the packet", Loopback(2), {ipHeaderFiveWordsTooLong, {}}, false, false},
        {"IP header length below the minimum", Loopback(2), {ipHeaderTooShort, {}}, false, false},
        {"not IPv4", Loopback(2), {ipVersion6, {}}, false, false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsReply(c.received.raw, SocketKind::kRaw, c.source), c.matchesRaw);
        // An identifier mismatch is ignored only on the datagram path, as the "reply to another
        // identifier" row shows.
        EXPECT_EQ(IsReply(c.received.datagram, SocketKind::kDatagram, c.source), c.matchesDatagram);
    }
}

TEST(IsReplyToTest, ReadsTheRawPacketPastItsIpHeader) {
    // A datagram socket's reading of a raw packet starts with the IP header's 0x45, not an echo reply.
    const std::vector<std::byte> packet = IpPacket(Loopback(2), Loopback(1), IcmpMessage(kEchoReply, 0, 0, kSequence));
    // Identifier 0 with the right sequence matches when the check skips the 20-byte header first.
    EXPECT_TRUE(IsReply(packet, SocketKind::kRaw, Loopback(2), {0, kSequence}));
    // Read as an ICMP message, the first byte 0x45 is not an echo reply type, so the packet is
    // rejected.
    EXPECT_FALSE(IsReply(packet, SocketKind::kDatagram, Loopback(2), {0, kSequence}));
}

TEST(InternetChecksumTest, MatchesTheReferenceSum) {
    // The worked example of RFC 1071: the folded sum is 0xDDF2, so the checksum is 0x220D.
    const std::vector<std::byte> data = {std::byte{0x00}, std::byte{0x01}, std::byte{0xF2}, std::byte{0x03},
                                         std::byte{0xF4}, std::byte{0xF5}, std::byte{0xF6}, std::byte{0xF7}};
    EXPECT_EQ(prober::InternetChecksum(data), 0x220D);
    // An odd last byte counts as the high byte of a word.
    EXPECT_EQ(prober::InternetChecksum(std::vector<std::byte>{std::byte{0x01}}), 0xFEFF);
    // Empty input sums to 0, whose complement is 0xFFFF.
    EXPECT_EQ(prober::InternetChecksum({}), 0xFFFF);
}

TEST(InternetChecksumTest, AMessageWithItsChecksumSumsToZero) {
    // Sequences 0xFFFF and 0x8000 make the sum carry past 16 bits, so the carry fold is exercised.
    for (const std::uint16_t sequence : {0x0000, 0x0001, 0xFFFF, 0x8000}) {
        SCOPED_TRACE(sequence);
        const std::vector<std::byte> message = IcmpMessage(kEchoRequest, 0, 0xFFFF, sequence, {std::byte{0xAB}});
        // Adding the stored checksum brings the folded sum to 0xFFFF, and its complement is 0.
        EXPECT_EQ(prober::InternetChecksum(message), 0);
    }
}

}  // namespace
}  // namespace quorvel::test
