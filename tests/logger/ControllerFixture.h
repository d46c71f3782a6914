// The controller in-process, driven signal by signal without its threads, against a provisioned
// suite (real tokens, the real SQLite ODBC driver, real files and sockets).
#pragma once

#include "../support/SuiteRoot.h"
#include "../support/Udp.h"
#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "db/DBconnection.h"
#include "db/DBoperations.h"
#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "logger/DAXControl.h"
#include "platform/OdbcEnvironment.h"
#include "tokens/GetToken.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace controllertest {

// Keeps every trace line for the test to read; with echo also writes it to standard error, for
// a test whose process ends before it could read them.
class CapturingTrace : public LogTrace {
  public:
    explicit CapturingTrace(bool echo = false) : echo(echo) {}

    void Append(const char* format, ...) override {
        char line[30000];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex);
        if (echo)
            std::fprintf(stderr, "%s\n", line);
        text += line;
        text += '\n';
    }
    // Whether what was traced since the last Take holds the text.
    bool Contains(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return text.find(what) != std::string::npos;
    }
    // Everything traced since the last call.
    std::string Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        all.swap(text);
        return all;
    }

  private:
    const bool echo; // also to standard error
    std::mutex mutex;
    std::string text;
};

inline bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// How often the text occurs.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// One provisioned suite for every test of the binary, made before the first test and removed
// after the last; its ODBC driver stays loaded until exit.
class SuiteEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        suite = new testsupport::SuiteRoot;
        suite->SetIntToken("DAX_DATAPORT", testsupport::FreeUdpPort());
        // Each test's controller ends without sentence 24, as a crash does: the next one must
        // start idle, not resume the recording the last one left on.
        suite->SetIntToken("RUNT_PARAM_DAX_RESUME", 0);
        setenv("VORM_ROOT", suite->Root().c_str(), 1);
        // The controllers' rings in the suite's own memory directory, never a shared one.
        const std::string runtime = testsupport::RuntimeDirectoryFor(suite->Root());
        mkdir(runtime.c_str(), 0700);
        setenv("RUNTIME_DIRECTORY", runtime.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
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
    void TearDown() override {
        delete suite;
        suite = nullptr;
    }

    static inline testsupport::SuiteRoot* suite = nullptr; // the provisioned suite
};

inline ::testing::Environment* const kSuiteEnvironment =
    ::testing::AddGlobalTestEnvironment(new SuiteEnvironment);

class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = suite->Root() + "/logs/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        NewController();
    }
    void TearDown() override {
        control.reset();
        for (auto it = changedTokens.rbegin(); it != changedTokens.rend(); ++it)
            SetIntToken(it->first, it->second);
    }

    // A fresh controller, started without threads and settled in WAIT_LOGGING.
    void NewController() {
        control.reset();
        control = std::make_unique<CDAXControl>("DAXLOGGER", 1, &trace, 31);
        control->StartWithoutThreads();
        control->RunPending();
        ASSERT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
        trace.Take();
    }

    // Stores an integer token where the running process reads it (the cache is rebuilt).
    static void SetIntToken(const std::string& name, int value) {
        suite->SetIntToken(name, value);
        CGetToken& store = TheTokenStore();
        store.init(); // reopens the token database; the map is still the old one
        store.loadFromDatabase();
        store.saveJson();
    }

    // The same for this test only: TearDown puts the earlier value back.
    void SetIntTokenForTest(const std::string& name, int value) {
        changedTokens.emplace_back(name, TheTokenStore().getTokValueInt(name.c_str()));
        SetIntToken(name, value);
    }

    // Hands a signal in as the receivers would and lets the machine handle everything pending.
    void Send(int32_t id, const std::string& data = "") {
        Put(id, data);
        control->RunPending();
    }
    // Hands a signal in and dispatches only it: what it posts stays queued.
    void DispatchOnly(int32_t id, const std::string& data = "") {
        Put(id, data);
        ASSERT_TRUE(control->RunExternal());
    }
    // A datagram as the data receiver hands it on: with the time the kernel received it.
    void SendReceived(const std::string& data, int64_t receivedMs) {
        auto* signal = new CORMSignal(sig::SNX_POSITION, control.get(),
                                      CORMSignal::CopyData(data.data(), data.size()),
                                      static_cast<int32_t>(data.size()));
        signal->m_receivedAt = receivedMs * 1000000;
        control->Input(signal, true);
        control->RunPending();
    }
    void StartLogging(const std::string& directory, const std::string& pattern,
                      const std::string& interval = "30") {
        Send(sig::VTORM_180, "$VTORM,180," + directory + "," + pattern + "," + interval + "\n\r");
    }
    static int Rows(int number) {
        return std::stoi(suite->Query("SELECT count(*) FROM arrivedMessages WHERE number=" +
                                      std::to_string(number)));
    }

    static inline testsupport::SuiteRoot*& suite = SuiteEnvironment::suite; // the binary's suite
    CapturingTrace trace;                 // what the controller traced
    std::unique_ptr<CDAXControl> control; // the machine under test
    std::string dir;                      // this test's log directory

  private:
    std::vector<std::pair<std::string, int>> changedTokens; // earlier values, in order of change

    void Put(int32_t id, const std::string& data) {
        auto* signal =
            new CORMSignal(id, control.get(), CORMSignal::CopyData(data.data(), data.size()),
                           static_cast<int32_t>(data.size()));
        control->Input(signal, true);
    }
};

} // namespace controllertest
