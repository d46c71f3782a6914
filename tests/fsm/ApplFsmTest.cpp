#include "fsm/ApplFsm.h"
#include "tests/fsm/Eventually.h"
#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/ORMSignal.h"
#include "fsm/SignalNames.h"
#include "tests/logtrace/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

unsigned char* Bytes(const std::string& text) {
    return CORMSignal::CopyData(text.data(), text.size());
}

CORMSignal* Make(int32_t id, const std::string& text = "") {
    return new CORMSignal(id, Bytes(text), static_cast<int32_t>(text.size()));
}

constexpr int32_t VTORM_1 = sig::VTORM_BASE + 1;
constexpr int32_t VTORM_2 = sig::VTORM_BASE + 2;
constexpr int32_t VTORM_3 = sig::VTORM_BASE + 3;
constexpr int32_t VTORM_4 = sig::VTORM_BASE + 4;
constexpr int32_t VTORM_5 = sig::VTORM_BASE + 5;
constexpr int32_t VTORM_7 = sig::VTORM_BASE + 7;
constexpr int32_t VTORM_9 = sig::VTORM_BASE + 9;
constexpr int32_t VTORM_32 = sig::VTORM_32;

using fsmtest::Eventually;

// A running machine whose jobs record the signals they handle, in order.
class Runner : public CApplFsm<Runner, CORMSignal> {
  public:
    enum : uint32_t { COLLECT = 1, HANDLE };
    using Record = std::pair<int32_t, std::string>; // signal id, data

    explicit Runner(LogTrace* trace = nullptr, uint8_t mask = 0);
    ~Runner() override { StopThreads(); }

    void InitJob() override {
        TraceJob("InitJob");
        initThread = std::this_thread::get_id();
        if (postAtInit)
            Post(VTORM_1, Bytes("init"), 4);
    }

    void JobRecord(CORMSignal*& s) { Keep("JobRecord", s); }
    // Changes the state and posts one follow-up.
    void JobGo(CORMSignal*& s) {
        Keep("JobGo", s);
        Post(VTORM_9, Bytes("posted"), 6);
    }
    // Posts two follow-ups and stays.
    void JobPostTwo(CORMSignal*& s) {
        Keep("JobPostTwo", s);
        Post(VTORM_1, Bytes("i1"), 2);
        Post(VTORM_2, Bytes("i2"), 2);
    }
    void JobThrow(CORMSignal*&) { throw std::runtime_error("job failed"); }
    // Holds the job thread until released.
    void JobBlock(CORMSignal*& s) {
        blocked = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        Keep("JobBlock", s);
    }
    void JobStartTimer(CORMSignal*& s) {
        Keep("JobStartTimer", s);
        StartTimer(sig::NEW_FILE_TIMEOUT, 0, Bytes("tick"), 4);
    }

    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    // The thread each record's job ran on.
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    bool postAtInit = false;
    std::thread::id initThread;
    std::atomic<bool> overlap{false};
    std::atomic<bool> blocked{false};
    std::atomic<bool> release{false};
    std::atomic<int> active{0};

  private:
    void Keep(const char* job, CORMSignal*& s) {
        if (active.fetch_add(1) != 0)
            overlap = true;
        TraceJob("%s", job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A tally is recorded by its count.
            m_records.emplace_back(s->GetSignalId(),
                                   s->m_count != 0
                                       ? "x" + std::to_string(s->m_count)
                                       : std::string(reinterpret_cast<char*>(s->m_data),
                                                     static_cast<std::size_t>(s->m_dataLength)));
            m_threads.push_back(std::this_thread::get_id());
        }
        s->FreeData();
        active.fetch_sub(1);
    }

    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    std::vector<std::thread::id> m_threads;
};

using R = Runner;

const SFsmTransition<R, CORMSignal> kCollect[] = {
    {7, R::COLLECT, &R::JobRecord},
    {sig::VTORM_180, R::COLLECT, &R::Save},
    {sig::VTORM_181, R::COLLECT, &R::Save},
    {sig::VTORM_6, R::HANDLE, &R::JobGo},
    {sig::VTORM_15, R::COLLECT, &R::JobPostTwo},
    {sig::VTORM_24, R::COLLECT, &R::JobThrow},
    {VTORM_32, R::COLLECT, &R::JobBlock},
    {VTORM_5, R::COLLECT, &R::JobStartTimer},
};
const SFsmTransition<R, CORMSignal> kHandle[] = {{0, R::HANDLE, &R::JobRecord}};
const SFsmState<R, CORMSignal> kRunnerTable[] = {{kCollect, "COLLECT"}, {kHandle, "HANDLE"}};

Runner::Runner(LogTrace* trace, uint8_t mask)
    : CApplFsm("RUNNER", COLLECT, kRunnerTable, gSignalNames, trace, mask) {}

void In(Runner& fsm, int32_t id, const std::string& text = "", bool external = true) {
    CORMSignal* signal = Make(id, text);
    fsm.Input(signal, external);
}

using Records = std::vector<Runner::Record>;

TEST(ApplFsmQueues, SavedSignalsReturnOnAChangeOfStateInTheirOrder) {
    Runner fsm;
    fsm.StartWithoutThreads();
    In(fsm, sig::VTORM_180, "first");
    In(fsm, sig::VTORM_181, "second");
    In(fsm, VTORM_7, "self"); // a self-transition leaves them saved
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(), (Records{{VTORM_7, "self"}}));

    // VTORM_6 moves to HANDLE and posts VTORM_9; the saved pair comes back ahead of it.
    In(fsm, sig::VTORM_6, "go");
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(), (Records{{VTORM_7, "self"},
                                      {sig::VTORM_6, "go"},
                                      {sig::VTORM_180, "first"},
                                      {sig::VTORM_181, "second"},
                                      {VTORM_9, "posted"}}));
    EXPECT_EQ(fsm.GetState(), Runner::HANDLE);
}

TEST(ApplFsmQueues, InternalQueueIsDrainedBeforeEachExternalSignal) {
    Runner fsm;
    fsm.postAtInit = true;
    In(fsm, sig::VTORM_15, "e1"); // put in before the start: waits, not lost
    fsm.StartWithoutThreads();
    In(fsm, VTORM_3, "e2");
    In(fsm, VTORM_4, "front", false);
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(), (Records{{VTORM_1, "init"},
                                      {VTORM_4, "front"},
                                      {sig::VTORM_15, "e1"},
                                      {VTORM_1, "i1"},
                                      {VTORM_2, "i2"},
                                      {VTORM_3, "e2"}}));
}

TEST(ApplFsmTimers, TimerFiresOnTickFloorDelayBy100PlusOne) {
    Runner fsm;
    fsm.StartWithoutThreads();
    // Delay and the tick that delivers it; a negative delay is due at once.
    const std::vector<std::pair<int32_t, int>> cases = {{0, 1},   {50, 1},        {99, 1},
                                                        {100, 2}, {199, 2},       {1000, 11},
                                                        {-5, 1},  {INT32_MIN, 1}, {INT32_MAX, 0}};
    const int32_t firstId = sig::VTORM_BASE + 400;
    for (std::size_t i = 0; i < cases.size(); ++i)
        fsm.StartTimer(firstId + static_cast<int32_t>(i), cases[i].first);
    std::vector<int> firedAt(cases.size(), 0);
    for (int tick = 1; tick <= 12; ++tick) {
        fsm.TickTimers(100);
        fsm.RunPending();
        for (const auto& [id, data] : fsm.Records())
            if (firedAt[id - firstId] == 0)
                firedAt[id - firstId] = tick;
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(firedAt[i], cases[i].second) << "delay " << cases[i].first;
    EXPECT_EQ(fsm.Count(), cases.size() - 1) << "each timer fires once";
}

TEST(ApplFsmTimers, DeliveredSignalCarriesACopyOfTheData) {
    Runner fsm;
    fsm.StartWithoutThreads();
    fsm.StartTimer(sig::WAIT_DATA_TIMEOUT, 20000, Bytes("payload"), 7);
    fsm.StartTimer(sig::WAIT_DATA_TIMEOUT, 150); // a second timer of the id runs beside it
    for (int tick = 0; tick < 201; ++tick)
        fsm.TickTimers(100);
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(),
              (Records{{sig::WAIT_DATA_TIMEOUT, ""}, {sig::WAIT_DATA_TIMEOUT, "payload"}}));
}

TEST(ApplFsmTimers, StopWithdrawsAnExpiryStillQueued) {
    Runner fsm;
    fsm.StartWithoutThreads();
    fsm.StartTimer(sig::NEW_FILE_TIMEOUT, 50, Bytes("queued"), 6);
    fsm.StartTimer(sig::WAIT_DATA_TIMEOUT, 50);
    fsm.StartTimer(VTORM_3, 500, Bytes("pending"), 7);
    fsm.TickTimers(100);                        // both 50 ms timers now wait in the internal queue
    In(fsm, sig::NEW_FILE_TIMEOUT, "external"); // the external queue is not searched
    fsm.StopTimer(sig::NEW_FILE_TIMEOUT);
    fsm.StopTimer(VTORM_3); // still counting down
    for (int tick = 0; tick < 10; ++tick)
        fsm.TickTimers(100);
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(),
              (Records{{sig::WAIT_DATA_TIMEOUT, ""}, {sig::NEW_FILE_TIMEOUT, "external"}}));
}

TEST(ApplFsmQueues, WarningFromTheEleventhExternalSignal) {
    TraceCapture capture;
    LogTrace trace;
    Runner fsm(&trace, 0); // the warning does not depend on the mask
    for (int i = 0; i < 13; ++i)
        In(fsm, sig::SNX_POSITION, "#DAX");
    In(fsm, sig::VTORM_6, "", false); // the front does not warn
    // One line at once, the rest when the period ends; a lasting backlog one line per period.
    const std::string first = "\n*ExternalQ Input: SNX_POSITION. Queue size: 11\n";
    const std::string rest = "\n*ExternalQ Input: SNX_POSITION. Queue size: 13 (2 more like "
                             "this since the last line, largest 13)\n";
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{first}));
    fsm.EndQueueWarningPeriod();
    In(fsm, sig::SNX_POSITION, "#DAX"); // held: the period's line was the count
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{first, rest}));
    fsm.EndQueueWarningPeriod();
    EXPECT_EQ(capture.Messages().size(), 3u);
    fsm.EndQueueWarningPeriod();
    In(fsm, sig::SNX_POSITION, "#DAX"); // a quiet period before: written at once
    EXPECT_EQ(capture.Messages().size(), 4u);
    // The queued signals are freed with the machine.
}

TEST(ApplFsmQueues, ByteLimitRefusesOnlyTheLimitedId) {
    Runner fsm;
    fsm.SetExternalByteLimit(sig::SNX_POSITION, 100);
    fsm.StartWithoutThreads();
    const std::string datagram(40, 'd');
    In(fsm, sig::SNX_POSITION, datagram);
    In(fsm, sig::SNX_POSITION, datagram);
    In(fsm, sig::SNX_POSITION, datagram); // 120 bytes would wait: refused
    for (int i = 0; i < 3; ++i)
        In(fsm, VTORM_3, datagram); // commands are never refused
    EXPECT_EQ(fsm.ExternalDrops(), 1u);
    fsm.RunPending();
    EXPECT_EQ(fsm.Count(), 5u);
    In(fsm, sig::SNX_POSITION, datagram); // room again once handled
    In(fsm, sig::SNX_POSITION, datagram);
    EXPECT_EQ(fsm.ExternalDrops(), 1u);
    fsm.RunPending();
    EXPECT_EQ(fsm.Count(), 7u);
}

TEST(ApplFsmQueues, JobExceptionIsTracedAndTheMachineGoesOn) {
    TraceCapture capture;
    LogTrace trace;
    Runner fsm(&trace, 8);
    fsm.StartWithoutThreads();
    In(fsm, sig::VTORM_24, "boom");
    In(fsm, VTORM_7, "after");
    fsm.RunPending();
    EXPECT_EQ(fsm.Records(), (Records{{VTORM_7, "after"}}));
    const std::string expected = "*F: RUNNER      " + std::string(22, ' ') +
                                 "Data: \n\tERROR: A job ended with an exception.";
    const auto lines = capture.Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1);
}

TEST(ApplFsmThreads, StartRunsInitJobThenBothThreadsUntilStopped) {
    Runner fsm;
    fsm.postAtInit = true;
    fsm.Start(0);
    EXPECT_EQ(fsm.initThread, std::this_thread::get_id());
    EXPECT_EQ(fsm.RunningThreads(), 2u);
    ASSERT_TRUE(Eventually([&] { return fsm.Count() == 1; })) << "InitJob's signal handled";

    In(fsm, VTORM_5, "arm"); // its job starts a 0 ms timer; the timer thread delivers it
    ASSERT_TRUE(Eventually([&] { return fsm.Count() == 3; }));
    EXPECT_EQ(fsm.Records().back(), (Runner::Record{sig::NEW_FILE_TIMEOUT, "tick"}));

    // StopThreads waits for the job that is running.
    In(fsm, VTORM_32, "block");
    ASSERT_TRUE(Eventually([&] { return fsm.blocked.load(); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        fsm.release = true;
    });
    fsm.StopThreads();
    releaser.join();
    EXPECT_EQ(fsm.RunningThreads(), 0u);
    EXPECT_EQ(fsm.Records().back(), (Runner::Record{VTORM_32, "block"}));

    In(fsm, VTORM_7, "late"); // nobody takes it any more; freed with the machine
    fsm.StartTimer(sig::WAIT_DATA_TIMEOUT, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fsm.Count(), 4u);
}

// The job thread takes whatever waits at once; it must still handle it as if taken one by one:
// the internal queue, posted follow-ups and saved signals brought back, before each next one,
// across the boundaries of the batches handed over.
TEST(ApplFsmThreads, BatchesAreHandledAsIfTakenOneByOne) {
    TraceCapture capture;
    LogTrace trace;
    Runner fsm(&trace, 0);
    fsm.Start(0);
    In(fsm, VTORM_32, "block");
    ASSERT_TRUE(Eventually([&] { return fsm.blocked.load(); }));
    CORMSignal* first[] = {Make(sig::VTORM_15, "e1"), Make(sig::VTORM_180, "s1"),
                           Make(VTORM_7, "x"), Make(sig::VTORM_6, "go")};
    fsm.InputBatch(first, std::size(first));
    std::vector<CORMSignal*> second;
    for (int i = 0; i < 10; ++i)
        second.push_back(Make(VTORM_3, std::to_string(i)));
    fsm.InputBatch(second.data(), second.size());
    fsm.release = true;
    ASSERT_TRUE(Eventually([&] { return fsm.Count() == 18; })) << fsm.Count();
    fsm.StopThreads();

    Records expected{{VTORM_32, "block"},    {sig::VTORM_15, "e1"}, {VTORM_1, "i1"},
                     {VTORM_2, "i2"},        {VTORM_7, "x"},        {sig::VTORM_6, "go"},
                     {sig::VTORM_180, "s1"}, {VTORM_9, "posted"}};
    for (int i = 0; i < 10; ++i)
        expected.emplace_back(VTORM_3, std::to_string(i));
    EXPECT_EQ(fsm.Records(), expected);
    // Counted as waiting while the job thread was held: the batches put in after the one it
    // held warn from the eleventh signal on, as single signals would; the first warning of the
    // period is written at once, the other three in one line when the period ends.
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"\n*ExternalQ Input: VTORM_3 . Queue size: 11\n"}));
    fsm.EndQueueWarningPeriod();
    fsm.EndQueueWarningPeriod(); // nothing more held: no line
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"\n*ExternalQ Input: VTORM_3 . Queue size: 11\n",
                                        "\n*ExternalQ Input: VTORM_3 . Queue size: 14 (3 more like "
                                        "this since the last line, largest 14)\n"}));
}

// Refusals go in as tallies where they happened: one tally grows while only datagrams (the
// byte-limited signals) come after it, and a command closes it, so that what is refused after
// the command is judged after it. Signals the job thread took but did not handle when it was
// stopped go back to the queue whole, for DiscardQueued to account for and free.
TEST(ApplFsmThreads, TalliesGrowBetweenCommandsAndWhatAStopLeftIsPutBack) {
    constexpr int32_t kRefused = sig::DATAGRAMS_REFUSED;
    Runner fsm;
    fsm.SetExternalByteLimit(sig::SNX_POSITION, 1 << 20);
    fsm.Start(0);
    In(fsm, VTORM_32, "block");
    ASSERT_TRUE(Eventually([&] { return fsm.blocked.load(); }));
    CORMSignal* datagrams[] = {Make(sig::SNX_POSITION, "d1"), Make(sig::SNX_POSITION, "d2")};
    fsm.InputBatch(datagrams, 1);
    fsm.InputTally(kRefused, 3);
    fsm.InputBatch(datagrams + 1, 1);
    fsm.InputTally(kRefused, 2); // into the tally before d2
    In(fsm, VTORM_7, "stop");
    fsm.InputTally(kRefused, 4); // behind the command: a tally of its own
    fsm.InputTally(kRefused, 0); // nothing
    fsm.release = true;
    ASSERT_TRUE(Eventually([&] { return fsm.Count() == 6; })) << fsm.Count();
    fsm.StopThreads();
    EXPECT_EQ(fsm.Records(), (Records{{VTORM_32, "block"},
                                      {sig::SNX_POSITION, "d1"},
                                      {kRefused, "x5"},
                                      {sig::SNX_POSITION, "d2"},
                                      {VTORM_7, "stop"},
                                      {kRefused, "x4"}}));
}

// A timer posts its expiry, then its wake-up. A batch that comes in between wakes the job
// thread first: the expiry must still go before the batch's first signal (a datagram would
// otherwise land in the file the expiry closes).
TEST(ApplFsmThreads, AnInternalSignalGoesBeforeTheFirstSignalAfterAWakeUp) {
    Runner fsm;
    fsm.Start(0);
    ASSERT_TRUE(Eventually([&] { return fsm.JobThreadReturns() > 0; }));
    std::this_thread::sleep_for(50ms); // asleep on an empty queue
    for (int round = 0; round < 20; ++round) {
        const std::size_t before = fsm.Count();
        fsm.PostInternal(Make(VTORM_7, "expiry " + std::to_string(round)));
        CORMSignal* batch[] = {Make(VTORM_7, "datagram " + std::to_string(round))};
        fsm.InputBatch(batch, 1);
        ASSERT_TRUE(Eventually([&] { return fsm.Count() == before + 2; }));
        const Records records = fsm.Records();
        EXPECT_EQ(records[before].second, "expiry " + std::to_string(round));
        EXPECT_EQ(records[before + 1].second, "datagram " + std::to_string(round));
    }
    fsm.StopThreads();
}

TEST(ApplFsmThreads, SignalsFromSeveralThreadsAreDispatchedOneAtATime) {
    TraceCapture capture;
    LogTrace trace;
    Runner fsm(&trace, 7);
    fsm.Start(0);
    constexpr int kThreads = 4, kSignals = 100;
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p)
        producers.emplace_back([&fsm, p] {
            for (int i = 0; i < kSignals; ++i)
                In(fsm, sig::VTORM_BASE + 1 + p, std::to_string(i));
        });
    for (auto& producer : producers)
        producer.join();
    ASSERT_TRUE(Eventually([&] { return fsm.Count() == kThreads * kSignals; }));
    fsm.StopThreads();
    EXPECT_FALSE(fsm.overlap);

    // Each producer's signals in its own order.
    const Records records = fsm.Records();
    std::map<int32_t, int> next;
    for (const auto& [id, data] : records)
        EXPECT_EQ(data, std::to_string(next[id]++)) << id;

    // Exactly one dispatch line and one job line per signal, in the order handled; queue
    // warnings come from the producers and may fall anywhere in between.
    const std::string blanks(22, ' ');
    std::vector<std::string> expected{"*F: RUNNER      " + blanks + "Job: InitJob"};
    for (const auto& record : records) {
        const std::string name = "VTORM_" + std::to_string(record.first - sig::VTORM_BASE);
        // "VTORM_1 " with its blank, padded to 17, then one blank.
        expected.push_back("\n\n*F: RUNNER       S: " + name + std::string(11, ' ') +
                           "ASt: COLLECT         --> COLLECT        ");
        expected.push_back("*F: RUNNER      " + blanks + "Job: JobRecord");
    }
    std::vector<std::string> lines;
    for (const std::string& line : capture.Messages()) {
        if (line.rfind("\n*ExternalQ Input: VTORM_", 0) == 0)
            EXPECT_NE(line.find(" . Queue size: "), std::string::npos) << line;
        else
            lines.push_back(line);
    }
    EXPECT_EQ(lines, expected);
}

// What a watchdog reads from another thread: the count grows while jobs end (a wake-up brings an
// idle job thread back), and stands still while a job does not end.
TEST(ApplFsmThreads, JobThreadReturnsStandStillOnlyWhileAJobRuns) {
    Runner fsm;
    fsm.Start(0);
    auto wake = [&] {
        CORMSignal* signal = new CORMSignal(sig::TIMEHANDL, nullptr, 0);
        fsm.Input(signal, false);
    };
    uint64_t seen = fsm.JobThreadReturns();
    wake();
    ASSERT_TRUE(Eventually([&] { return fsm.JobThreadReturns() > seen; })) << "idle and woken";
    EXPECT_EQ(fsm.Count(), 0u) << "the wake-up reaches no job";

    In(fsm, VTORM_32, "block");
    ASSERT_TRUE(Eventually([&] { return fsm.blocked.load(); }));
    seen = fsm.JobThreadReturns();
    wake();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fsm.JobThreadReturns(), seen) << "a job that does not end";

    fsm.release = true;
    EXPECT_TRUE(Eventually([&] { return fsm.JobThreadReturns() > seen; })) << "the job ended";
    fsm.StopThreads();
}

} // namespace
