// The controller in-process, driven signal by signal without its threads: rotation and restart
// sequences, their timers and their files, without waiting for any timer.

#include "../support/SuiteRoot.h"
#include "../support/Udp.h"
#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "db/DBconnection.h"
#include "db/DBoperations.h"
#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "logger/DAXControl.h"
#include "platform/OdbcEnvironment.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace testsupport;

namespace {

// Keeps every trace line for the test to read.
class CapturingTrace : public LogTrace {
  public:
    void Append(const char* format, ...) override {
        char line[30000];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex);
        text += line;
        text += '\n';
    }
    std::string Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        all.swap(text);
        return all;
    }

  private:
    std::mutex mutex;
    std::string text;
};

SuiteRoot* gSuite = nullptr;

class ControllerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gSuite = new SuiteRoot;
        gSuite->SetIntToken("DAX_DATAPORT", FreeUdpPort());
        setenv("VORM_ROOT", gSuite->Root().c_str(), 1);
        unsetenv("ODBCINI");
        platform::ConfigureOdbcEnvironment();
        TheMessages().setDatabase(&TheDBoperations());
        ASSERT_EQ(TheDBoperations().connect("VORMDB", "ormuser", "kelpie4", nullptr), 0);
        // A login that is never closed keeps the ODBC driver loaded until the leak check at
        // exit; unloaded earlier, the driver's own global state would read as leaked.
        static CDBconnection* keeper = new CDBconnection;
        keeper->setDataSource("VORMDB");
        keeper->setUser("ormuser");
        keeper->setPassword("kelpie4");
        keeper->connect();
        TheMessages().loadMessageTypes();
    }
    static void TearDownTestSuite() {
        delete gSuite;
        gSuite = nullptr;
    }

    void SetUp() override {
        dir = gSuite->Root() + "/logs/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        control = std::make_unique<CDAXControl>("DAXLOGGER", 1, &trace, 31);
        control->StartWithoutThreads();
        control->RunPending();
        ASSERT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
        trace.Take();
    }
    void TearDown() override { control.reset(); }

    // Hands a signal in as the receivers would and lets the machine handle everything pending.
    void Send(int32_t id, const std::string& data = "") {
        auto* signal = new CORMSignal(id, control.get(), CORMSignal::CopyData(data.data(), data.size()),
                                      static_cast<int32_t>(data.size()));
        control->Input(signal, true);
        control->RunPending();
    }
    void StartLogging(const std::string& directory, const std::string& pattern, const std::string& interval = "30") {
        Send(sig::VTORM_180, "$VTORM,180," + directory + "," + pattern + "," + interval + "\n\r");
    }
    int Rows(int number) const {
        return std::stoi(gSuite->Query("SELECT count(*) FROM arrivedMessages WHERE number=" +
                                       std::to_string(number)));
    }

    CapturingTrace trace;
    std::unique_ptr<CDAXControl> control;
    std::string dir;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(ControllerTest, RotationClosesTheFileAndTheNextDatagramOpensTheNext) {
    StartLogging(dir, "rot.dax", "7");
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "T+:  NEW_FILE_TIMEOUT   Delay: 420000")) << t;
    EXPECT_TRUE(Has(t, "T+:  WAIT_DATA_TIMEOUT  Delay: 20000")) << t;

    std::string d1 = DaxDatagram(1, 50), d2 = DaxDatagram(2, 60), d3 = DaxDatagram(3, 70);
    Send(sig::SNX_POSITION, d1);
    Send(sig::SNX_POSITION, d2);
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_TRUE(control->LogFileOpen());
    trace.Take();

    Send(sig::NEW_FILE_TIMEOUT);
    t = trace.Take();
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_TRUE(Has(t, "Job: JobTimedNewFile")) << t;
    EXPECT_FALSE(Has(t, "T-:  NEW_FILE_TIMEOUT")) << "the fired timer is not stopped again";
    EXPECT_TRUE(Has(t, "T-:  WAIT_DATA_TIMEOUT"));
    EXPECT_TRUE(Has(t, "T+:  NEW_FILE_TIMEOUT   Delay: 420000"));
    EXPECT_TRUE(Has(t, " Closed datagram log file:\n\t " + dir + "\\rot.dax."));
    EXPECT_EQ(ReadFile(dir + "/rot.dax"), d1 + d2);

    Send(sig::SNX_POSITION, d3);
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(ReadFile(dir + "/rot.dax"), d3);
    auto files = ListFiles(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadFile(dir + "/" + (files[0] == "rot.dax" ? files[1] : files[0])), d1 + d2);
}

TEST_F(ControllerTest, NewStartCommandWhileActiveMovesToTheNewDirectory) {
    StartLogging(dir + "/a", "x.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    StartLogging(dir + "/b", "y.dax", "3");
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_EQ(control->IntervalMinutes(), 3);
    std::string d = DaxDatagram(2, 40);
    Send(sig::SNX_POSITION, d);
    EXPECT_EQ(ReadFile(dir + "/b/y.dax"), d);
}

TEST_F(ControllerTest, ResetWhileActiveRestartsUnderTheDefaults) {
    StartLogging(dir, "x.dax", "5");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    trace.Take();
    Send(sig::VTORM_6);
    std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "Job: JobReadDB"));
    EXPECT_TRUE(Has(t, "Job: JobRestartLog"));
    EXPECT_FALSE(Has(t, "Job: JobWaitLogging")) << "the user's parameters are not read here";
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_EQ(control->LogDirectory(), "C:\\ormdata\\common\\dax");
    EXPECT_EQ(control->FileNamePattern(), "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax");
    EXPECT_EQ(control->IntervalMinutes(), 30);
}

TEST_F(ControllerTest, ParameterErrorWhileActiveClosesReportsAndWaitsForData) {
    StartLogging(dir, "x.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    int before = Rows(1453);
    trace.Take();
    Send(sig::DB_READ_ERROR);
    std::string t = trace.Take();
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_TRUE(Has(t, "ERROR: Not able to read DAXLogger process parameters from ORMDB.")) << t;
    EXPECT_EQ(Rows(1453), before + 1);
}

TEST_F(ControllerTest, FailedOpensReportOnceUntilAnOpenSucceeds) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/file'").c_str()), 0);
    const std::string bad = dir + "/file/sub";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        StartLogging(bad, "x.dax");
        Send(sig::SNX_POSITION, DaxDatagram(attempt, 40));
        EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
        EXPECT_EQ(control->OpenFailCount(), attempt);
    }
    std::string t = trace.Take();
    size_t reports = 0;
    for (auto p = t.find("ERROR: Not able to open .dax log file:"); p != std::string::npos;
         p = t.find("ERROR: Not able to open .dax log file:", p + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << t;
    StartLogging(dir, "ok.dax");
    Send(sig::SNX_POSITION, DaxDatagram(3, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(control->OpenFailCount(), 0);
}

TEST_F(ControllerTest, IgnoredAndUnlistedSignals) {
    Send(sig::VTORM_15);
    EXPECT_EQ(trace.Take().find("Job:"), std::string::npos) << "15 is dropped without a line";
    Send(sig::VTORM_181);
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
    EXPECT_TRUE(Has(trace.Take(), "Job: JobDisregardSig"));
}

TEST_F(ControllerTest, ExistingFilesAreNeverOverwrittenWithinOneSecond) {
    std::string expected[3];
    for (int i = 0; i < 3; ++i) {
        StartLogging(dir, "same.dax");
        expected[i] = DaxDatagram(i, 30 + i);
        Send(sig::SNX_POSITION, expected[i]);
        Send(sig::VTORM_181);
    }
    auto files = ListFiles(dir);
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::string> contents;
    for (auto& f : files)
        contents.push_back(ReadFile(dir + "/" + f));
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> want(expected, expected + 3);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(contents, want);
}

} // namespace
