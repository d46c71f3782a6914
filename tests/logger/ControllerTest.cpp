// Rotation and restart sequences, their timers and their files, without waiting for any timer.

#include "ControllerFixture.h"

#include <algorithm>
#include <vector>

using namespace testsupport;
using namespace controllertest;

namespace {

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
