// The token store and the suite database under faults: a damaged or locked token cache, a
// missing or write-locked database file.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include "../support/Udp.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using StoreFaultTest = ReliabilityTest;

// Another process of the suite holding the token cache's lock (bytes 0..255 of the lock file).
class CacheLockHolder {
  public:
    explicit CacheLockHolder(const std::string& lockPath) {
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 256;
        m_locked = m_fd >= 0 && fcntl(m_fd, F_OFD_SETLK, &fl) == 0;
    }
    ~CacheLockHolder() { Release(); }
    bool Locked() const { return m_locked; }
    void Release() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;         // the lock file
    bool m_locked = false; // the lock was taken
};

// Another process holding a write transaction on the suite database until Release.
class DatabaseWriter {
  public:
    explicit DatabaseWriter(const std::string& database) {
        m_shell = popen(("sqlite3 '" + database + "'").c_str(), "w");
        if (m_shell) {
            std::fputs("BEGIN EXCLUSIVE;\n", m_shell);
            std::fflush(m_shell);
        }
    }
    ~DatabaseWriter() { Release(); }
    void Release() {
        if (!m_shell)
            return;
        std::fputs("ROLLBACK;\n", m_shell);
        pclose(m_shell);
        m_shell = nullptr;
    }

  private:
    FILE* m_shell = nullptr; // the sqlite3 shell's standard input
};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST_F(StoreFaultTest, DamagedTokenCacheIsRebuiltAtStartAndOutlivedWhileLogging) {
    const std::string cache = suite.SuiteData() + "/ORMTokens.json";
    WriteText(cache, "{\"tokens\": [ {\"Name\": \"DAX_DATAPORT\", \"Type\": 2, \"Val");
    auto p = Start();
    // The data port comes from the database again.
    StartLogging(logDir, "a.dax");
    {
        Feeder feeder(dataPort, 2000, 100);
        ASSERT_EQ(feeder.Join(), 100u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 100; }, 20s)) << p->Stderr();
    EXPECT_NE(ReadFile(cache).find("DAX_DATAPORT"), std::string::npos) << "cache rebuilt";

    // Damaged again while logging: the next start command finds no tokens, yet logging goes on
    // with the sentence's fields on the same data port.
    WriteText(cache, "[1, 2, 3]");
    StartLogging(logDir, "b.dax");
    {
        Feeder feeder(dataPort, 2000, 100, 100);
        ASSERT_EQ(feeder.Join(), 100u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 200; }, 20s)) << p->Stderr();
    EXPECT_EQ(Count(p->Stderr(), "CGetToken - isObject is false"), 2u) << p->Stderr();
    Quit(*p);
    EXPECT_TRUE(VerifyDir(logDir, 200).Clean());
    EXPECT_EQ(ListFiles(logDir), (std::vector<std::string>{"a.dax", "b.dax"}));
}

TEST_F(StoreFaultTest, TokenCacheLockedTwelveSecondsAtStartDelaysButDoesNotMisconfigure) {
    // The cache must exist for the lock to matter; provisioning leaves only the database.
    {
        auto p = Start();
        Quit(*p);
    }
    CacheLockHolder lock(suite.Scratch() + "/token.lck");
    ASSERT_TRUE(lock.Locked());
    std::thread release([&] {
        std::this_thread::sleep_for(12s);
        lock.Release();
    });
    auto p = Start();
    release.join();
    EXPECT_NE(p->Stderr().find("File lock failed. Giving up after 100 tries"), std::string::npos);
    StartLogging(logDir, "late.dax");
    {
        Feeder feeder(dataPort, 2000, 100);
        ASSERT_EQ(feeder.Join(), 100u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 100; }, 20s))
        << "not listening on the configured data port\n"
        << p->Stderr();
    Quit(*p);
}

TEST_F(StoreFaultTest, TokenCacheLockedTwelveSecondsWhileLoggingLosesNothing) {
    auto p = Start();
    StartLogging(logDir, "a.dax");
    const uint32_t total = 20000;
    Feeder feeder(dataPort, 1000, total);
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams >= 2000; }, 20s)) << p->Stderr();
    {
        CacheLockHolder lock(suite.Scratch() + "/token.lck");
        ASSERT_TRUE(lock.Locked());
        StartLogging(logDir, "b.dax"); // its job reads tokens and waits for the lock
        std::this_thread::sleep_for(12s);
    }
    ASSERT_EQ(feeder.Join(), total);
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == total; }, 60s))
        << p->Stderr();
    EXPECT_NE(p->Stderr().find("File lock failed. Giving up after 100 tries"), std::string::npos);
    Quit(*p);
    auto r = VerifyDir(logDir, total);
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << ", damaged " << r.corrupt;
    EXPECT_EQ(ListFiles(logDir), (std::vector<std::string>{"a.dax", "b.dax"}));
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
}

TEST_F(StoreFaultTest, MissingDatabaseFileIsReportedLeavesLoggingWorkingAndIsNotCreated) {
    {
        auto p = Start(); // builds the token cache, which stays
        Quit(*p);
    }
    ASSERT_EQ(std::remove(suite.Database().c_str()), 0);
    auto p = Start();
    EXPECT_NE(p->Stderr().find("cannot connect to VORMDB"), std::string::npos) << p->Stderr();
    StartLogging(logDir, "nodb.dax");
    {
        Feeder feeder(dataPort, 2000, 100);
        ASSERT_EQ(feeder.Join(), 100u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 100; }, 20s)) << p->Stderr();
    Quit(*p);
    EXPECT_TRUE(VerifyDir(logDir, 100).Clean());
    // An empty database in its place would pass for the suite's at the next start.
    EXPECT_FALSE(std::ifstream(suite.Database()).good()) << "an empty database was created";
}

TEST_F(StoreFaultTest, DatabaseLockedByAWriterDelaysMessagesButLosesNoDatagram) {
    auto p = Start();
    StartLogging(logDir, "locked.dax");
    {
        Feeder feeder(dataPort, 1000, 1000);
        ASSERT_EQ(feeder.Join(), 1000u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 1000; }, 20s));
    {
        DatabaseWriter writer(suite.Database());
        // No data for a while: the input check raises message 1455 against the locked database
        // and waits for it while datagrams arrive again.
        ASSERT_TRUE(p->WaitForStderr("ERROR: No DAX data is received.", 20s));
        Feeder feeder(dataPort, 1000, 5000, 1000);
        std::this_thread::sleep_for(14s); // longer than the database waits for a lock
        writer.Release();
        ASSERT_EQ(feeder.Join(), 5000u);
    }
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 6000; }, 60s)) << p->Stderr();
    // Quiet again with the writer gone: the message is recorded.
    EXPECT_TRUE(WaitUntil([&] { return Rows(1455) > 0; }, 30s)) << p->Stderr();
    Quit(*p);
    auto r = VerifyDir(logDir, 6000);
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << ", damaged " << r.corrupt;
}

} // namespace
} // namespace reliability
