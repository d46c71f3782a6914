// A data socket kept across processes (the service manager's store, a socket unit) reaches the
// next process as it was: stopping a reader never shuts it down, and a socket that an earlier
// version did shut is read without spinning.
#include "ReceiverFixture.h"
#include "ipc/DatagramPool.h"
#include "platform/DatagramSocket.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

// The threads of this process, by id.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        ::closedir(dir);
    }
    return ids;
}

// The thread's scheduling state ('R' running or runnable, 'S' asleep, ...); 0 when gone.
char ThreadState(const std::string& id) {
    std::ifstream stat("/proc/self/task/" + id + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// True once the thread has been seen asleep `times` times (false when not within the limit). A
// reader that finds its socket always readable never sleeps: it is running or waiting for a CPU
// at every look, however loaded the machine.
bool SeenAsleep(const std::string& id, int times) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = 0;
    while (seen < times && std::chrono::steady_clock::now() < limit) {
        if (ThreadState(id) == 'S')
            ++seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen >= times;
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choice, as a service manager keeps
// one; -1 on failure.
int KeptSocket(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// One process's receiver of the kept socket, receiving into a pool on its reader thread as the
// logger's data receiver does; what it delivers and says is collected.
class CProcessReader {
  public:
    CProcessReader(boost::asio::io_context& io, int keptFd, uint16_t port) : m_receiver(io) {
        m_receiver.SetTextCallback([this](const std::string& t) { texts.Add(t); });
        m_receiver.SetBatchCallback(&m_pool, [this](unsigned char** buffers,
                                                    const std::size_t* lengths, std::size_t count,
                                                    bool) {
            for (std::size_t i = 0; i < count; ++i)
                datagrams.Add(std::string(reinterpret_cast<const char*>(buffers[i]), lengths[i]));
        });
        // The process is handed a copy; the store keeps its own.
        m_receiver.AdoptSocket(::dup(keptFd));
        const std::set<std::string> before = Threads();
        started = m_receiver.StartOnPort(port);
        const std::set<std::string> after = Threads();
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::inserter(m_readerThreads, m_readerThreads.end()));
    }

    // The reader's thread id ("" when it was not told apart).
    std::string ReaderThread() const {
        return m_readerThreads.size() == 1 ? *m_readerThreads.begin() : std::string();
    }
    void Stop() { m_receiver.Stop(); }
    bool Said(const std::string& part) {
        const std::vector<std::string> all = texts.Items();
        return std::any_of(all.begin(), all.end(), [&](const std::string& t) {
            return t.find(part) != std::string::npos;
        });
    }

    bool started = false; // the start on the kept socket's port succeeded
    CCollector datagrams; // every datagram delivered
    CCollector texts;     // every text said

  private:
    CDatagramPool m_pool{1 << 20};          // the reader's buffers
    CUdpReceiver m_receiver;                // declared after the pool: stopped before it goes
    std::set<std::string> m_readerThreads; // threads the start made
};

class KeptSocketReader : public ::testing::Test {
  protected:
    void SetUp() override {
        kept = KeptSocket(&port);
        ASSERT_GE(kept, 0);
    }
    void TearDown() override { platform::CloseDescriptor(kept); }

    CIoRunner io;
    uint16_t port = 0;
    int kept = -1; // the service manager's copy
};

const char* const kShutWarning = "was shut for receiving before this process took it over";

} // namespace

// One process reads the socket and stops cleanly (as at `systemctl restart`); the next one,
// handed the same socket, sleeps while nothing arrives and receives what arrives.
TEST_F(KeptSocketReader, AStoppedReaderLeavesTheSocketWholeForTheNextProcess) {
    {
        CProcessReader first(io.Io(), kept, port);
        ASSERT_TRUE(first.started);
        ASSERT_TRUE(testsupport::SendUdp(port, "before the restart"));
        ASSERT_TRUE(first.datagrams.WaitFor(1));
        first.Stop();
    }
    EXPECT_FALSE(platform::ReceiveShut(kept)) << "the stop shut the kept socket down";
    ASSERT_TRUE(testsupport::SendUdp(port, "while no process reads"));

    CProcessReader next(io.Io(), kept, port);
    ASSERT_TRUE(next.started);
    ASSERT_TRUE(next.datagrams.WaitFor(1));
    const std::string reader = next.ReaderThread();
    ASSERT_FALSE(reader.empty());
    EXPECT_TRUE(SeenAsleep(reader, 20)) << "the idle reader never sleeps";
    ASSERT_TRUE(testsupport::SendUdp(port, "after the restart"));
    ASSERT_TRUE(next.datagrams.WaitFor(2));
    EXPECT_EQ(next.datagrams.Items(),
              (std::vector<std::string>{"while no process reads", "after the restart"}));
    EXPECT_FALSE(next.Said(kShutWarning));
    next.Stop();
    EXPECT_FALSE(platform::ReceiveShut(kept));
}

// An earlier version shut the socket down when it stopped: poll finds it readable for good. The
// process that takes it over says so, still receives everything, and sleeps between its looks.
TEST_F(KeptSocketReader, ASocketAnEarlierVersionShutIsReadWithoutSpinning) {
    ASSERT_FALSE(platform::ReceiveShut(kept));
    ::shutdown(kept, SHUT_RD); // ENOTCONN on a socket without a peer, but shut all the same
    ASSERT_TRUE(platform::ReceiveShut(kept));
    ASSERT_TRUE(testsupport::SendUdp(port, "waiting"));

    CProcessReader next(io.Io(), kept, port);
    ASSERT_TRUE(next.started);
    ASSERT_TRUE(next.datagrams.WaitFor(1));
    const std::string reader = next.ReaderThread();
    ASSERT_FALSE(reader.empty());
    EXPECT_TRUE(SeenAsleep(reader, 20)) << "the reader spins on the shut socket";
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(testsupport::SendUdp(port, "d" + std::to_string(i)));
    ASSERT_TRUE(next.datagrams.WaitFor(101));
    const std::vector<std::string> all = next.datagrams.Items();
    ASSERT_EQ(all.size(), 101u);
    EXPECT_EQ(all.front(), "waiting");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(all[std::size_t(i) + 1], "d" + std::to_string(i));
    EXPECT_TRUE(next.Said(kShutWarning));
    EXPECT_TRUE(SeenAsleep(reader, 20)) << "the reader spins on the shut socket";
}
