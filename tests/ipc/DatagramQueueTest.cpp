// The queue over the ring as the receiving thread and the job thread meet in it: records handed
// on in place and given back in any order, the writer's position passing only over those all
// done; the room kept for commands and the tally of what was refused; the records as the state
// machine's signals.
#include "ipc/DatagramQueue.h"
#include "fsm/SignalNames.h"
#include "ipc/RingSignals.h"
#include "ipc/Sentences.h"
#include "tests/support/MemoryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kCapacity = uint64_t{1} << 20;

// A datagram with the DAX tag whose first bytes say its number.
std::vector<unsigned char> Datagram(uint32_t number, std::size_t length) {
    std::vector<unsigned char> d(length, static_cast<unsigned char>(number));
    std::memcpy(d.data(), &number, sizeof number);
    std::memcpy(d.data() + 4, "#DAX", 4);
    return d;
}

struct SQueue {
    SQueue() {
        auto ring = CDatagramRing::InMemory("QUEUETEST", kCapacity);
        ring->Join(0, true);
        queue = std::make_unique<CDatagramQueue>(std::move(ring), [this] { ++published; });
    }
    // Appends the datagrams as one receive batch.
    CDatagramQueue::SAppended Append(std::vector<std::vector<unsigned char>>& batch) {
        std::vector<unsigned char*> buffers;
        std::vector<std::size_t> lengths;
        std::vector<int64_t> times;
        for (auto& d : batch) {
            buffers.push_back(d.data());
            lengths.push_back(d.size());
            times.push_back(int64_t(1000 + buffers.size()));
        }
        return queue->AppendBatch(buffers.data(), lengths.data(), batch.size(), times.data());
    }
    std::unique_ptr<CDatagramQueue> queue;
    int published = 0;
};

uint32_t NumberOf(const unsigned char* bytes) {
    uint32_t number = 0;
    std::memcpy(&number, bytes, sizeof number);
    return number;
}

TEST(DatagramQueue, TheWriterPassesOnlyRecordsAllDoneHoweverTheyComeBack) {
    SQueue q;
    std::vector<std::vector<unsigned char>> batch;
    for (uint32_t i = 0; i < 3; ++i)
        batch.push_back(Datagram(i, 1400));
    batch.push_back(std::vector<unsigned char>(100, 'x')); // no tag: not queued
    const auto appended = q.Append(batch);
    EXPECT_EQ(appended.tagged, 3u);
    EXPECT_EQ(appended.refused, 0u);
    EXPECT_EQ(q.published, 1);
    const uint64_t queued = q.queue->BytesQueued();
    EXPECT_EQ(queued, 3 * ring::RecordBytes(1400));

    std::vector<CDatagramRing::SRecord> read(3);
    for (auto& r : read)
        ASSERT_TRUE(q.queue->Read(r, q.queue->Published()));
    CDatagramRing::SRecord none;
    EXPECT_FALSE(q.queue->Read(none, q.queue->Published()));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(NumberOf(read[i].bytes), i);
        EXPECT_EQ(read[i].time, int64_t(1001 + i));
    }
    // Back before they are handled: nothing is passed (a kill would leave them to the next
    // process, which must find them in the ring).
    for (auto& r : read) {
        unsigned char* bytes = const_cast<unsigned char*>(r.bytes);
        q.queue->ReturnData(&bytes, 1);
    }
    EXPECT_EQ(q.queue->BytesQueued(), queued);
    EXPECT_EQ(q.queue->Ring().HandledAt(), read[0].position);
    // Handled in their order (their jobs returned): all passed now.
    for (auto& r : read)
        q.queue->Handled(r.position, r.end);
    EXPECT_EQ(q.queue->Ring().HandledAt(), read[2].end);
    EXPECT_EQ(q.queue->BytesQueued(), 0u);
}

TEST(DatagramQueue, TheWriterPassesOnlyRecordsAllDoneAndHandledHoweverTheyComeBack) {
    SQueue q;
    std::vector<std::vector<unsigned char>> batch;
    for (uint32_t i = 0; i < 3; ++i)
        batch.push_back(Datagram(i, 1400));
    q.Append(batch);
    const uint64_t queued = q.queue->BytesQueued();
    std::vector<CDatagramRing::SRecord> read(3);
    for (auto& r : read) {
        ASSERT_TRUE(q.queue->Read(r, q.queue->Published()));
        q.queue->Handled(r.position, r.end); // written: the removal check and the hash hold it
    }
    // The last and the first back before the middle one: only the first is passed.
    unsigned char* last = const_cast<unsigned char*>(read[2].bytes);
    unsigned char* first = const_cast<unsigned char*>(read[0].bytes);
    q.queue->ReturnData(&last, 1);
    EXPECT_EQ(q.queue->BytesQueued(), queued);
    q.queue->ReturnData(&first, 1);
    EXPECT_EQ(q.queue->BytesQueued(), queued - ring::RecordBytes(1400));
    unsigned char* middle = const_cast<unsigned char*>(read[1].bytes);
    q.queue->ReturnData(&middle, 1);
    EXPECT_EQ(q.queue->BytesQueued(), 0u);
}

TEST(DatagramQueue, AFullRingRefusesDatagramsButTakesCommandsAndTheTallyAtTheirPlace) {
    SQueue q;
    // Datagrams until the ring refuses, none of them read.
    std::size_t appended = 0;
    CDatagramQueue::SAppended last;
    for (uint32_t i = 0; i < 2000 && last.refused == 0; ++i) {
        std::vector<std::vector<unsigned char>> batch{Datagram(i, 8000)};
        last = q.Append(batch);
        appended += 1 - last.refused;
    }
    ASSERT_EQ(last.refused, 1u);
    EXPECT_TRUE(last.tallied);
    EXPECT_LT(appended * ring::RecordBytes(8000), kCapacity);
    const std::string stop = "$VTORM,181\n\r";
    EXPECT_TRUE(q.queue->AppendCommand(reinterpret_cast<const unsigned char*>(stop.data()),
                                       stop.size(), 5, 7));

    // The job thread's view: runs of at most 64, then the tally, then the command.
    int owner = 0;
    CRingSignals signals(*q.queue, &owner);
    std::size_t datagrams = 0;
    std::vector<int32_t> others;
    const uint64_t upTo = signals.Published();
    while (CORMSignal* signal = signals.Take(upTo)) {
        if (signal->IsRun()) {
            EXPECT_LE(signal->RunLeft(), 64u);
            while (signal->TakeNextOfRun()) {
                EXPECT_EQ(NumberOf(signal->m_data), datagrams);
                ++datagrams;
                signal->FreeData();
                signals.Handled(signal->m_streamAt, signal->m_streamEnd);
            }
        } else {
            others.push_back(signal->GetSignalId());
            if (signal->GetSignalId() == sig::DATAGRAMS_REFUSED)
                EXPECT_EQ(signal->m_count, 1u);
            else
                EXPECT_EQ(signal->m_count, CommandDropMark(7));
            signal->FreeData();
            signals.Handled(signal->m_streamAt, signal->m_streamEnd);
        }
        delete signal;
    }
    EXPECT_EQ(datagrams, appended);
    EXPECT_EQ(others, (std::vector<int32_t>{sig::DATAGRAMS_REFUSED, sig::VTORM_181}));
    EXPECT_EQ(q.queue->BytesQueued(), 0u);
    // Room again once passed.
    std::vector<std::vector<unsigned char>> batch{Datagram(9999, 8000)};
    EXPECT_EQ(q.Append(batch).refused, 0u);
}

TEST(DatagramQueue, TakeStopsAtWhatWasPublishedWhenItBegan) {
    SQueue q;
    int owner = 0;
    CRingSignals signals(*q.queue, &owner);
    EXPECT_FALSE(signals.Ready());
    std::vector<std::vector<unsigned char>> batch{Datagram(1, 100)};
    q.Append(batch);
    const uint64_t upTo = signals.Published();
    std::vector<std::vector<unsigned char>> later{Datagram(2, 100)};
    q.Append(later);
    EXPECT_TRUE(signals.Ready());
    CORMSignal* first = signals.Take(upTo);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->RunLeft(), 1u);
    EXPECT_EQ(signals.Take(upTo), nullptr);
    for (CORMSignal* signal : {first, signals.Take(signals.Published())}) {
        ASSERT_NE(signal, nullptr);
        ASSERT_TRUE(signal->TakeNextOfRun());
        signal->FreeData();
        signals.Handled(signal->m_streamAt, signal->m_streamEnd);
        delete signal;
    }
    EXPECT_FALSE(signals.Ready());
    EXPECT_EQ(q.queue->BytesQueued(), 0u);
}

// The handled position, where a start after a kill goes on: it never passes a record whose job
// did not return, a run dropped unhandled (a cancelled job thread) or a record kept for a later
// state; the writer's place never passes it, whenever the data comes back.
TEST(DatagramQueue, TheHandledPositionStaysBeforeEveryRecordNotHandled) {
    const std::string stop = "$VTORM,181\n\r";
    const auto* stopBytes = reinterpret_cast<const unsigned char*>(stop.data());
    struct SCase {
        const char* what;
        // Handles the three records d0, c, d1 as the job thread would; returns the index of the
        // first record that must be left to the next process (3: none).
        std::function<std::size_t(CRingSignals&, std::vector<CORMSignal*>&)> handle;
    };
    auto handled = [](CRingSignals& s, CORMSignal* signal) {
        s.Handled(signal->m_streamAt, signal->m_streamEnd);
    };
    // d0 handled, the command kept for a later state, d1 handled meanwhile.
    auto holdCommand = [&](CRingSignals& s, std::vector<CORMSignal*>& signals) {
        signals[0]->TakeNextOfRun();
        signals[0]->FreeData();
        handled(s, signals[0]);
        s.Held(signals[1]->m_streamAt, signals[1]->m_streamEnd);
        signals[2]->TakeNextOfRun();
        signals[2]->FreeData();
        handled(s, signals[2]);
    };
    const std::vector<SCase> cases = {
        {"all handled, the command's data back inside its job",
         [&](CRingSignals& s, std::vector<CORMSignal*>& signals) {
             for (CORMSignal* signal : signals) {
                 if (signal->IsRun())
                     signal->TakeNextOfRun();
                 signal->FreeData();
                 handled(s, signal);
             }
             return std::size_t{3};
         }},
        {"the command's job has not returned",
         [&](CRingSignals& s, std::vector<CORMSignal*>& signals) {
             signals[0]->TakeNextOfRun();
             signals[0]->FreeData();
             handled(s, signals[0]);
             signals[1]->FreeData(); // its data went back, its job goes on
             return std::size_t{1};
         }},
        {"a run dropped unhandled",
         [&](CRingSignals&, std::vector<CORMSignal*>&) { return std::size_t{0}; }},
        {"the command held, the datagram after it handled",
         [&](CRingSignals& s, std::vector<CORMSignal*>& signals) {
             holdCommand(s, signals);
             return std::size_t{1};
         }},
        {"the held command handled at last",
         [&](CRingSignals& s, std::vector<CORMSignal*>& signals) {
             holdCommand(s, signals);
             signals[1]->FreeData();
             handled(s, signals[1]);
             return std::size_t{3};
         }},
    };
    for (const SCase& c : cases) {
        SQueue q;
        int owner = 0;
        CRingSignals s(*q.queue, &owner);
        std::vector<std::vector<unsigned char>> d0{Datagram(0, 300)}, d1{Datagram(1, 300)};
        q.Append(d0);
        q.queue->AppendCommand(stopBytes, stop.size(), 0, 0);
        q.Append(d1);
        std::vector<CORMSignal*> signals;
        for (int i = 0; i < 3; ++i) {
            signals.push_back(s.Take(s.Published()));
            ASSERT_NE(signals.back(), nullptr) << c.what;
        }
        const std::size_t left = c.handle(s, signals);
        for (CORMSignal* signal : signals) {
            signal->FreeData();
            delete signal; // a run's datagrams not taken go back with it
        }
        CDatagramRing& ring = q.queue->Ring();
        CDatagramRing::SRecord record;
        uint64_t at = 0;
        std::vector<uint64_t> starts;
        for (; ring.RecordAt(at, record); at = record.end)
            starts.push_back(record.position);
        starts.push_back(at);
        EXPECT_EQ(ring.HandledAt(), starts[left]) << c.what;
        EXPECT_EQ(q.queue->BytesQueued(), ring.Head() - starts[left]) << c.what;
    }
}

// A termination signal's end takes nothing more from a ring that lasts once its time has
// passed: what is left stays there, not handled, for the next start. A ring in the process's
// own memory is written to the end, as before: what is left there would be lost.
TEST(DatagramQueue, AnEndThatHasComeTakesNothingMoreFromARingThatLasts) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no memory file system at /dev/shm";
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    struct SCase {
        const char* what;
        bool lasting;
        int64_t endBy;
        bool takes;
    };
    const std::vector<SCase> cases = {
        {"no end", true, 0, true},
        {"an end to come", true, now + int64_t{3600} * 1000000000, true},
        {"an end that has come", true, now, false},
        {"an end that has come, the ring in memory", false, now, true},
    };
    for (const SCase& c : cases) {
        auto ring = c.lasting ? CDatagramRing::Open("ENDTEST", kCapacity, nullptr)
                              : CDatagramRing::InMemory("ENDTEST", kCapacity);
        ASSERT_EQ(ring->Lasting(), c.lasting) << c.what;
        ring->Join(0, true);
        CDatagramQueue queue(std::move(ring), nullptr);
        std::atomic<int64_t> endBy{c.endBy};
        int owner = 0;
        CRingSignals signals(queue, &owner, &endBy);
        std::vector<unsigned char> d = Datagram(1, 100);
        unsigned char* buffers[] = {d.data()};
        const std::size_t lengths[] = {d.size()};
        queue.AppendBatch(buffers, lengths, 1, nullptr);
        const uint64_t handled = queue.Ring().HandledAt();
        EXPECT_EQ(signals.Ready(), c.takes) << c.what;
        CORMSignal* signal = signals.Take(signals.Published());
        EXPECT_EQ(signal != nullptr, c.takes) << c.what;
        delete signal;
        EXPECT_EQ(queue.Ring().HandledAt(), handled) << c.what << ": nothing handled";
    }
}

} // namespace
