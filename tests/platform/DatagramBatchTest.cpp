// A receive batch is reused round after round: whatever the receives before it took (none, one,
// a full batch; into its own buffers or the pool's; with or without a receive time), every
// datagram comes with its own sender, length, bytes and receive time.
#include "platform/DatagramSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int BoundSocket(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

TEST(DatagramBatch, EveryRoundSeesEachDatagramsSenderLengthBytesAndTime) {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_EQ(platform::EnableReceiveTimes(receiver), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    socklen_t toLength = sizeof to;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &toLength);
    uint16_t senderPorts[2] = {0, 0};
    const int senders[2] = {BoundSocket(&senderPorts[0]), BoundSocket(&senderPorts[1])};
    ASSERT_GE(senders[0], 0);
    ASSERT_GE(senders[1], 0);

    std::vector<std::vector<unsigned char>> pool(platform::DatagramBatch::kSize,
                                                 std::vector<unsigned char>(2048));
    unsigned char* lent[platform::DatagramBatch::kSize];
    for (unsigned i = 0; i < platform::DatagramBatch::kSize; ++i)
        lent[i] = pool[i].data();

    platform::DatagramBatch batch;
    struct SRound {
        unsigned sent;  // datagrams waiting when the round receives
        bool intoLent;  // ReceiveInto the lent buffers (else the batch's own)
        unsigned count; // buffers lent
        bool stamped;   // the socket reports receive times (a datagram without one leaves
                        // its header's control length at 0)
    };
    const SRound rounds[] = {{1, false, 0, true},  {16, false, 0, true},  {3, true, 16, true},
                             {0, false, 0, true},  {16, true, 16, false}, {2, false, 0, true},
                             {5, true, 5, true},   {16, false, 0, false}, {7, true, 9, true},
                             {16, false, 0, true}, {1, false, 0, true}};
    int serial = 0;
    for (const SRound& round : rounds) {
        const int stamped = round.stamped ? 1 : 0;
        ASSERT_EQ(::setsockopt(receiver, SOL_SOCKET, SO_TIMESTAMPNS, &stamped, sizeof stamped), 0);
        std::vector<std::string> expected;
        for (unsigned k = 0; k < round.sent; ++k, ++serial) {
            // Lengths vary round by round, so that a length left from an earlier one shows.
            const std::string text(1 + (serial * 37) % 1500, static_cast<char>('a' + serial % 26));
            const int from = senders[serial % 2];
            ASSERT_EQ(::sendto(from, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to),
                      static_cast<ssize_t>(text.size()));
            expected.push_back(text);
        }
        const int received = round.intoLent ? batch.ReceiveInto(receiver, lent, round.count, 2048)
                                            : batch.Receive(receiver);
        ASSERT_EQ(received, static_cast<int>(round.sent)) << "round of " << round.sent;
        for (unsigned i = 0; i < round.sent; ++i) {
            const int n = serial - static_cast<int>(round.sent) + static_cast<int>(i);
            SCOPED_TRACE("datagram " + std::to_string(n));
            ASSERT_EQ(batch.Length(i), expected[i].size());
            const unsigned char* bytes = round.intoLent ? lent[i] : batch.Buffer(i).data();
            EXPECT_EQ(std::memcmp(bytes, expected[i].data(), expected[i].size()), 0);
            EXPECT_EQ(ntohs(batch.Sender(i).sin_port), senderPorts[n % 2]);
            if (round.stamped)
                EXPECT_GT(batch.ReceivedAt(i), 0) << "the receive time came with it";
            else
                EXPECT_EQ(batch.ReceivedAt(i), 0);
        }
    }
    for (int fd : {receiver, senders[0], senders[1]})
        ::close(fd);
}

} // namespace
