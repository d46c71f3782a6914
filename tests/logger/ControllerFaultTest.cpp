// The controller where the file system, the ports and the tokens work against it: a special file
// at the log file's name, a log file that cannot be made again, a data port held by another
// program, and the rate monitor's life and window.

#include "../support/LoggerProcess.h"
#include "ControllerFixture.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace controllertest;
using namespace std::chrono_literals;

namespace {

// Names in a directory, of any kind.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

mode_t KindAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool MakeSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the name stays
    return bound;
}

// A socket of another program on 0.0.0.0:port, with or without address reuse.
class PortHolder {
  public:
    PortHolder(uint16_t port, bool reuse) : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        int one = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHolder() { Release(); }
    void Release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool bound = false; // the port is held

  private:
    int fd; // the socket
};

using ControllerFaultTest = ControllerTest;

TEST_F(ControllerFaultTest, SpecialFileAtTheLogFileNameFailsTheOpenWithoutBlocking) {
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
        mode_t kind;
    } cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, S_IFIFO},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }, S_IFDIR},
        {"socket", MakeSocketFile, S_IFSOCK},
        {"device",
         [](const std::string& p) {
             return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
         },
         S_IFCHR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Short: a socket's name has room for 107 bytes.
        const std::string where = suite->Root() + "/special/" + c.name;
        const std::string path = where + "/" + c.name + ".dax";
        ASSERT_EQ(std::system(("mkdir -p '" + where + "'").c_str()), 0);
        if (!c.make(path)) {
            ASSERT_STREQ(c.name, "device") << "only a device may be refused (no privilege)";
            continue;
        }
        NewController();
        StartLogging(where, std::string(c.name) + ".dax");
        const int reportsBefore = Rows(1450);

        // A reader blocked in open() is let go by a writer; the job must never need one.
        std::atomic<bool> done{false}, blocked{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done; ++i)
                std::this_thread::sleep_for(10ms);
            if (!done && c.kind == S_IFIFO) {
                blocked = true;
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        Send(sig::SNX_POSITION, DaxDatagram(1, 40));
        done = true;
        watchdog.join();

        const std::string t = trace.Take();
        EXPECT_FALSE(blocked) << "the job thread blocked on the name";
        EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING) << t;
        EXPECT_EQ(control->OpenFailCount(), 1);
        EXPECT_TRUE(
            Has(t, "ERROR: Not able to open .dax log file: " + where + "\\" + c.name + ".dax"))
            << t;
        EXPECT_EQ(Rows(1450), reportsBefore + 1);
        EXPECT_EQ(KindAt(path), c.kind) << "left where it was";
        EXPECT_EQ(Entries(where).size(), 1u) << "nothing moved aside, nothing created";
    }
}

TEST_F(ControllerFaultTest, RemovedLogFileThatCannotBeMadeAgainTakesTheFailedOpenPath) {
    SetIntTokenForTest("RUNT_PARAM_DAX_EXPECTED_RATE", 50);
    const std::string sub = dir + "/sub";
    StartLogging(sub, "gone.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    ASSERT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    ASSERT_TRUE(control->HasRateMonitor());

    // A file where the directory was: neither the directory nor the log file can be made.
    ASSERT_EQ(std::system(("rm -rf '" + sub + "' && touch '" + sub + "'").c_str()), 0);
    const int reportsBefore = Rows(1450);
    trace.Take();
    Send(sig::SNX_POSITION, DaxDatagram(2, 40));
    const std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "ERROR: Datagram log file was removed:")) << t;
    EXPECT_TRUE(Has(t, "Job: JobNoLogFile")) << t;
    const auto failed = t.find("ERROR: Not able to open .dax log file: " + sub + "\\gone.dax");
    ASSERT_NE(failed, std::string::npos) << t;
    EXPECT_TRUE(Has(t.substr(failed, 400), "Not a directory")) << "the replacement's own reason\n"
                                                                << t;
    EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
    EXPECT_EQ(control->OpenFailCount(), 1);
    EXPECT_EQ(Rows(1450), reportsBefore + 1);
    EXPECT_EQ(control->LossCounts().write, 1u);
    EXPECT_FALSE(control->HasRateMonitor()) << "nothing is measured while no file is open";

    // The operator's next start command resumes logging.
    StartLogging(dir + "/again", "gone.dax");
    const std::string d = DaxDatagram(3, 40);
    Send(sig::SNX_POSITION, d);
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(ReadFile(dir + "/again/gone.dax"), d);
}

TEST_F(ControllerFaultTest, RateMonitorMeasuresOnlyWhileAFileIsOpen) {
    SetIntTokenForTest("RUNT_PARAM_DAX_EXPECTED_RATE", 50);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/file'").c_str()), 0);
    StartLogging(dir + "/file/sub", "x.dax"); // under a file: the open fails
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
    EXPECT_FALSE(control->HasRateMonitor());

    StartLogging(dir, "x.dax");
    Send(sig::SNX_POSITION, DaxDatagram(2, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_TRUE(control->HasRateMonitor());
}

TEST_F(ControllerFaultTest, RateMonitorWindowOfTheLongestWaitTimeDoesNotWrapAround) {
    SetIntTokenForTest("RUNT_PARAM_DAX_MAX_WAIT_TIME", INT_MAX);
    SetIntTokenForTest("RUNT_PARAM_DAX_EXPECTED_RATE", 1000);
    NewController();
    StartLogging(dir, "w.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    ASSERT_TRUE(control->HasRateMonitor());
    // A window that wrapped to a negative time becomes one second and reports at once.
    std::this_thread::sleep_for(1500ms);
    control->RunPending();
    EXPECT_FALSE(Has(trace.Take(), "Frequency of received DAX datagrams"));
}

TEST_F(ControllerFaultTest, DataPortHeldElsewhereKeepsTheBoundPortAndIsTriedAgainAtEachCheck) {
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "holder shares addresses" : "holder without address reuse");
        NewController();
        const uint16_t before = control->BoundDataPort();
        ASSERT_NE(before, 0);
        const uint16_t wanted = FreeUdpPort();
        PortHolder holder(wanted, reuse);
        ASSERT_TRUE(holder.bound);
        SetIntTokenForTest("DAX_DATAPORT", wanted);

        StartLogging(dir, "port.dax");
        std::string t = trace.Take();
        EXPECT_EQ(control->BoundDataPort(), before) << t;
        EXPECT_EQ(control->DataPort(), before);
        EXPECT_TRUE(Has(t, "ERROR: Not able to move DAX data reception to UDP port " +
                               std::to_string(wanted) + ": bind: Address already in use"))
            << t;

        // Still hearing on the old port.
        const std::string d = DaxDatagram(1, 40);
        ASSERT_TRUE(SendUdp(before, d));
        EXPECT_TRUE(WaitUntil(
            [&] {
                control->RunPending();
                return control->GetState() == CDAXControl::ACTIVE_LOGGING;
            },
            5s));

        Send(sig::WAIT_DATA_TIMEOUT); // still held: tried, reported again
        EXPECT_EQ(control->BoundDataPort(), before);
        EXPECT_TRUE(Has(trace.Take(), "ERROR: Not able to move DAX data reception"));
        holder.Release();
        Send(sig::WAIT_DATA_TIMEOUT);
        EXPECT_EQ(control->BoundDataPort(), wanted);
        EXPECT_EQ(control->DataPort(), wanted);
        const std::string d2 = DaxDatagram(2, 40);
        ASSERT_TRUE(SendUdp(wanted, d2));
        EXPECT_TRUE(WaitUntil(
            [&] {
                control->RunPending();
                return ReadFile(dir + "/port.dax") == d + d2;
            },
            5s));
        Send(sig::VTORM_181);
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

TEST_F(ControllerFaultTest, JobThatDoesNotEndInTimeIsLeftAloneAndTheProcessEnds) {
    control.reset(); // the process under test binds the ports itself
    // Forked from this threaded process, the child could inherit a lock held by a thread that
    // is not there to release it: it starts afresh instead, with a suite of its own, whose
    // place it leaves here because its abrupt end cannot remove it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: the parent's name is the one kept.
    const std::string childRoot = suite->Scratch() + "/stuck-child-root";
    ::setenv("DAX_STUCK_CHILD_ROOT", childRoot.c_str(), 0);
    EXPECT_EXIT(
        {
            ::alarm(120); // a hang fails this test in two minutes, not at the suite's timeout
            if (const char* note = std::getenv("DAX_STUCK_CHILD_ROOT"))
                std::ofstream(note) << suite->Root();
            CapturingTrace echo(true);
            auto* c = new CDAXControl("DAXSTUCK", 1, &echo, 4 + 8); // a name without a fixed port
            c->Start(0);
            if (!WaitUntil([&] { return echo.Contains("Job: JobWaitLogging"); }, 10s))
                std::_Exit(3);
            // The token store waits 10 s for its lock on every read, and a start command without
            // data reads several tokens: the job is held far beyond the shutdown's wait.
            platform::FileLock tokenLock;
            if (!tokenLock.Open(platform::NativePath("c:\\temp\\token.lck")) ||
                tokenLock.TryLock() != platform::FileLock::Attempt::Locked)
                std::_Exit(4);
            CORMSignal* start = new CORMSignal(sig::VTORM_180, nullptr, 0);
            c->Input(start, true);
            if (!WaitUntil([&] { return echo.Contains("Job: JobPrepLogging"); }, 10s))
                std::_Exit(5);
            delete c; // does not return
            std::_Exit(6);
        },
        ::testing::ExitedWithCode(1),
        "The job thread did not end in time.*DAX datagrams lost in this run.*DAXLogger terminates");
    ::unsetenv("DAX_STUCK_CHILD_ROOT");
    const std::string leftRoot = ReadFile(childRoot);
    if (leftRoot.rfind("/tmp/daxsuite.", 0) == 0 && !std::getenv("DAX_KEEP_TEST_ROOT")) {
        std::error_code ignored;
        std::filesystem::remove_all(leftRoot, ignored);
    }
}

} // namespace
