// The datagram ring a start finds in its runtime directory, as the real process meets it: one
// that does not check (damaged, cut short, another user's, writable by others, a record that
// fails its check) is set aside with a warning and never trusted, and the logger records with a
// ring of its own; one made for another queue limit is made again at the new size.

#include "../support/LoggerTest.h"
#include "ipc/RingLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RingProcessTest : public LoggerTest {
  public:
    std::string Ring() const { return RuntimeDirectoryFor(suite.Root()) + "/DAXLOGGER.ring"; }

    // A ring as a logger leaves it at its end: made, empty.
    void MakeRing() {
        auto p = Start({"-debug", "12"});
        Quit(*p);
        struct stat st {};
        ASSERT_EQ(::stat(Ring().c_str(), &st), 0) << "no ring at " << Ring();
    }

    // Writes bytes at offset of the ring file.
    void Poke(off_t offset, const void* bytes, std::size_t length) const {
        const int fd = ::open(Ring().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, length, offset), ssize_t(length));
        ::close(fd);
    }

    // Starts the logger and records one datagram into a file of its own.
    void RecordsOne(LoggerProcess& p, const std::string& name) {
        StartLogging(logDir, name);
        const std::string d = DaxDatagram(1, 300);
        ASSERT_TRUE(SendUdp(dataPort, d));
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/" + name) == d; }, 20s))
            << p.Stderr();
    }
};

struct SHostileCase {
    const char* what;
    std::function<void(RingProcessTest&)> spoil; // makes the ring left behind hostile
    const char* reason;                          // part of the warning's reason
};

TEST_F(RingProcessTest, ARingThatDoesNotCheckIsSetAsideNeverTrustedNeverACrash) {
    const std::vector<SHostileCase> cases = {
        {"a torn header", [](RingProcessTest& t) { t.Poke(0, "DAXRUNG", 7); }, "not a ring"},
        {"the header damaged at random offsets",
         [](RingProcessTest& t) {
             std::mt19937 random(41);
             for (int i = 0; i < 8; ++i) {
                 const unsigned char byte = static_cast<unsigned char>(random());
                 t.Poke(off_t(offsetof(ring::SFixed, capacity) + random() % 56), &byte, 1);
             }
         },
         ""},
        {"cut short by a page",
         [](RingProcessTest& t) {
             struct stat st {};
             ASSERT_EQ(::stat(t.Ring().c_str(), &st), 0);
             ASSERT_EQ(::truncate(t.Ring().c_str(), st.st_size - 4096), 0);
         },
         "a size of"},
        {"a record before the head that fails its check",
         [](RingProcessTest& t) {
             const uint64_t head = 4096; // where no record was ever written
             t.Poke(off_t(offsetof(ring::SHeader, producer) + offsetof(ring::SProducer, head)),
                    &head, sizeof head);
         },
         "the record"},
        {"writable by others",
         [](RingProcessTest& t) { ASSERT_EQ(::chmod(t.Ring().c_str(), 0666), 0); },
         "others may write it"},
        {"another user's",
         [](RingProcessTest& t) {
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(t.Ring().c_str(), 65534, 65534), 0);
             else
                 ASSERT_EQ(::chmod(t.Ring().c_str(), 0606), 0); // refused all the same
         },
         ""},
    };
    int n = 0;
    for (const SHostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((Ring() + ".bad").c_str());
        ::unlink(Ring().c_str());
        ASSERT_NO_FATAL_FAILURE(MakeRing());
        ASSERT_NO_FATAL_FAILURE(c.spoil(*this));
        auto p = Start({"-debug", "12"});
        ASSERT_TRUE(p->WaitForStderr("is not trusted and was set aside as " + Ring() + ".bad", 20s))
            << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), "Reason: " + std::string(c.reason))) << p->Stderr();
        struct stat st {};
        EXPECT_EQ(::stat((Ring() + ".bad").c_str(), &st), 0);
        EXPECT_FALSE(Has(p->Stderr(), "memory only")) << p->Stderr();
        ASSERT_NO_FATAL_FAILURE(RecordsOne(*p, "hostile" + std::to_string(++n) + ".dax"));
        Quit(*p);
        // The ring made instead is the logger's own and checks at the next start.
        auto again = Start({"-debug", "12"});
        EXPECT_FALSE(Has(again->Stderr(), "not trusted")) << again->Stderr();
        Quit(*again);
    }
}

TEST_F(RingProcessTest, AnEmptyRingOfAnotherSizeIsMadeAgainAtTheQueueLimitAskedFor) {
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 1);
    ASSERT_NO_FATAL_FAILURE(MakeRing());
    struct stat st {};
    ASSERT_EQ(::stat(Ring().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ring::kHeaderBytes + (1 << 20));
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 3);
    auto p = Start({"-debug", "12"});
    EXPECT_FALSE(Has(p->Stderr(), "WARNING: The datagram queue")) << p->Stderr();
    ASSERT_NO_FATAL_FAILURE(RecordsOne(*p, "resized.dax"));
    Quit(*p);
    ASSERT_EQ(::stat(Ring().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ring::kHeaderBytes + (3 << 20));
}

} // namespace
