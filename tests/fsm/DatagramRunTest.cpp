// A run of datagrams travels as one signal, yet the machine must handle each datagram as if it
// had come alone: in the state the one before it left, after whatever that one's job posted, and
// with every buffer given back exactly once, also when a job fails or the machine stops mid-run.
#include "fsm/DatagramRun.h"
#include "fsm/ApplFsm.h"
#include "tests/fsm/Eventually.h"
#include "tests/support/CountingOwner.h"
#include "fsm/ORMSignal.h"
#include "fsm/SignalNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int32_t VTORM_7 = sig::VTORM_BASE + 7;
constexpr int32_t VTORM_8 = sig::VTORM_BASE + 8;
constexpr int32_t VTORM_9 = sig::VTORM_BASE + 9;

using testsupport::CountingOwner;

// PREP: a datagram opens a file (ACTIVE). ACTIVE: datagrams are written; "stop" also posts a
// close (VTORM_7, back to PREP); "pause" posts VTORM_8 (to PAUSED); "boom" throws; "hold" waits
// until the machine is stopping. PAUSED: datagrams are saved until a command resumes (ACTIVE).
// VTORM_9 waits in PREP for the next state.
class Recorder : public CApplFsm<Recorder, CORMSignal> {
  public:
    enum : uint32_t { PREP = 1, ACTIVE, PAUSED };
    Recorder();
    ~Recorder() override { StopThreads(); }

    void JobOpen(CORMSignal*& s) { Keep("open", s); }
    void JobWrite(CORMSignal*& s) {
        const std::string text = Text(*s);
        if (text == "boom")
            throw std::runtime_error("write failed");
        if (text == "hold") {
            held = true;
            while (!Stopping())
                std::this_thread::sleep_for(1ms);
        }
        Keep("write", s);
        if (text == "stop")
            Post(VTORM_7);
        if (text == "pause")
            Post(VTORM_8);
    }
    void JobPause(CORMSignal*& s) { Keep("pause", s); }
    void JobClose(CORMSignal*& s) { Keep("close", s); }
    void JobCommand(CORMSignal*& s) { Keep("command", s); }
    void Unhandled(const CORMSignal& s) override {
        if (s.GetSignalId() == sig::SNX_POSITION)
            unhandled += s.RunLeft();
    }

    std::vector<std::string> Records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    std::atomic<bool> held{false};
    std::size_t unhandled = 0;

  private:
    static std::string Text(const CORMSignal& s) {
        return s.m_data ? std::string(reinterpret_cast<const char*>(s.m_data),
                                      static_cast<std::size_t>(s.m_dataLength))
                        : std::string();
    }
    void Keep(const char* job, CORMSignal*& s) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(std::string(job) + ":" + Text(*s));
        }
        s->FreeData();
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_records;
};

using R = Recorder;
const SFsmTransition<R, CORMSignal> kPrep[] = {
    {3, R::PREP, &R::JobCommand},
    {sig::SNX_POSITION, R::ACTIVE, &R::JobOpen},
    {VTORM_7, R::PREP, &R::JobClose},
    {VTORM_9, R::PREP, &R::Save},
};
const SFsmTransition<R, CORMSignal> kActive[] = {
    {3, R::ACTIVE, &R::JobCommand},
    {sig::SNX_POSITION, R::ACTIVE, &R::JobWrite},
    {VTORM_7, R::PREP, &R::JobClose},
    {VTORM_8, R::PAUSED, &R::JobPause},
};
const SFsmTransition<R, CORMSignal> kPaused[] = {
    {2, R::ACTIVE, &R::JobCommand},
    {sig::SNX_POSITION, R::PAUSED, &R::Save},
    {VTORM_7, R::PREP, &R::JobClose},
};
const SFsmState<R, CORMSignal> kTable[] = {
    {kPrep, "PREP"}, {kActive, "ACTIVE"}, {kPaused, "PAUSED"}};

Recorder::Recorder() : CApplFsm("RECORDER", PREP, kTable, gSignalNames, nullptr, 0) {}

CORMSignal* MakeRun(CountingOwner& owner, const std::vector<std::string>& texts) {
    std::unique_ptr<CDatagramRun> run = CDatagramRun::Make(&owner, texts.size());
    for (const std::string& text : texts)
        run->Add(owner.Buffer(text), static_cast<int32_t>(text.size()));
    return new CORMSignal(sig::SNX_POSITION, nullptr, std::move(run));
}

void Command(Recorder& fsm, const std::string& text) {
    CORMSignal* signal =
        new CORMSignal(sig::VTORM_15, CORMSignal::CopyData(text.data(), text.size()),
                       static_cast<int32_t>(text.size()));
    fsm.Input(signal, true);
}

using fsmtest::Eventually;

using Texts = std::vector<std::string>;

struct SRunCase {
    const char* name;
    std::vector<Texts> runs; // put in one after another; "cmd" between runs is a command
    Texts expected;
};

// Each case once driven by hand and once by the machine's own threads: two ways through the queue.
TEST(DatagramRun, EachDatagramMeetsTheStateAndTheQueueAsIfItCameAlone) {
    const SRunCase cases[] = {
        {"the first datagram opens, the rest are written",
         {{"a", "b", "c"}},
         {"open:a", "write:b", "write:c"}},
        {"what a datagram's job posts goes before the next datagram",
         {{"a", "stop", "b", "c"}},
         {"open:a", "write:stop", "close:", "open:b", "write:c"}},
        {"a job that fails costs its own datagram only",
         {{"a", "boom", "b"}},
         {"open:a", "write:b"}},
        {"a command between two runs stays between them",
         {{"a", "b"}, {"cmd"}, {"c"}},
         {"open:a", "write:b", "command:cmd", "write:c"}},
        {"a state that saves datagrams keeps each, in order, for the next state",
         {{"a", "pause", "b", "c"}, {"d"}, {"cmd"}, {"e"}},
         {"open:a", "write:pause", "pause:", "command:cmd", "write:b", "write:c", "write:d",
          "write:e"}},
    };
    for (const bool threads : {false, true}) {
        for (const SRunCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (threads ? ", threads" : ", by hand"));
            CountingOwner owner;
            {
                Recorder fsm;
                if (threads)
                    fsm.Start(0);
                else
                    fsm.StartWithoutThreads();
                for (const Texts& texts : c.runs) {
                    if (texts == Texts{"cmd"}) {
                        Command(fsm, "cmd");
                        continue;
                    }
                    CORMSignal* signal = MakeRun(owner, texts);
                    fsm.Input(signal, true);
                }
                if (threads)
                    ASSERT_TRUE(
                        Eventually([&] { return fsm.Records().size() >= c.expected.size(); }));
                else
                    fsm.RunPending();
                fsm.StopThreads();
                EXPECT_EQ(fsm.Records(), c.expected);
            }
            EXPECT_TRUE(owner.AllBackOnce());
        }
    }
}

// A run can also come through the internal queue (a machine may post one): a change of state by
// one of its datagrams brings the saved signals back ahead of the run's next datagram there too.
TEST(DatagramRun, ARunInTheInternalQueueLetsTheSignalsAChangeBringsBackGoFirst) {
    CountingOwner owner;
    {
        Recorder fsm;
        fsm.StartWithoutThreads();
        CORMSignal* saved = new CORMSignal(VTORM_9, CORMSignal::CopyData("later", 5), 5);
        fsm.Input(saved, true);
        fsm.RunPending(); // saved in PREP
        fsm.PostInternal(MakeRun(owner, {"a", "b"}));
        fsm.RunPending();
        EXPECT_EQ(fsm.Records(), (Texts{"open:a", "command:later", "write:b"}));
    }
    EXPECT_TRUE(owner.AllBackOnce());
}

// A stop while a job of a run runs leaves the rest of the run queued: accounted for as unhandled
// datagrams, their buffers given back when the queue is discarded.
TEST(DatagramRun, AStopMidRunLeavesTheRestAccountedForAndGivesEveryBufferBack) {
    CountingOwner owner;
    {
        Recorder fsm;
        fsm.Start(0);
        CORMSignal* signal = MakeRun(owner, {"a", "hold", "b", "c", "d"});
        fsm.Input(signal, true);
        CORMSignal* later = MakeRun(owner, {"e", "f"});
        fsm.Input(later, true);
        ASSERT_TRUE(Eventually([&] { return fsm.held.load(); }));
        EXPECT_TRUE(fsm.StopThreads()); // the held job ends once it sees the stop
        EXPECT_EQ(fsm.Records(), (Texts{"open:a", "write:hold"}));
        EXPECT_TRUE(fsm.DiscardQueued());
        EXPECT_EQ(fsm.unhandled, 5u); // b, c, d and the whole second run
    }
    EXPECT_TRUE(owner.AllBackOnce());
}

// A run refused by the queue's byte limit counts each of its datagrams, and frees them all.
TEST(DatagramRun, ARunRefusedByTheByteLimitCountsEachDatagram) {
    CountingOwner owner;
    {
        Recorder fsm;
        fsm.SetExternalByteLimit(sig::SNX_POSITION, 10);
        fsm.StartWithoutThreads();
        CORMSignal* fits = MakeRun(owner, {"12345", "678"});
        fsm.Input(fits, true);
        CORMSignal* over = MakeRun(owner, {"abc", "def", "ghi"}); // 8 + 9 bytes: over the limit
        fsm.Input(over, true);
        EXPECT_EQ(fsm.ExternalDrops(), 3u);
        fsm.RunPending();
        EXPECT_EQ(fsm.Records(), (Texts{"open:12345", "write:678"}));
    }
    EXPECT_TRUE(owner.AllBackOnce());
}

} // namespace
