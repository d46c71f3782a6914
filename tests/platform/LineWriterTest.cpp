#include "platform/LineWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::LineWeight;
using platform::LineWriter;

// A sink that records every line, and can be made to block like a stalled journal.
class Recorder {
  public:
    LineWriter::Sink Sink() {
        return [this](const platform::SOutputLine& line) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_blocked; });
            m_lines.push_back(line.text);
        };
    }
    void Block(bool blocked) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocked = blocked;
        m_changed.notify_all();
    }
    // Waits until the writer is inside the sink.
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered > 0; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    int m_entered = 0;
    std::vector<std::string> m_lines;
};

std::string Note(uint64_t dropped) {
    return "dropped " + std::to_string(dropped);
}

// Lines of 36 characters, 100 bytes each with the charge per line.
std::string Text(const char* kind, int i) {
    std::string text = std::string(kind) + " " + std::to_string(i);
    text.resize(36, '.');
    return text;
}

// A sink stuck for good (a frozen disk) is given up on once it wrote nothing for the stuck
// time, long before the whole wait; once it writes again, everything is flushed.
TEST(LineWriter, AFlushGivesUpOnASinkThatWritesNothing) {
    Recorder sink;
    LineWriter writer(sink.Sink(), Note, 1000, "test-writer");
    sink.Block(true);
    ASSERT_TRUE(writer.Push("first"));
    sink.WaitEntered();
    ASSERT_TRUE(writer.Push("second"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.Flush(std::chrono::seconds(30), std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    sink.Block(false);
    EXPECT_TRUE(writer.Flush(std::chrono::seconds(30), std::chrono::seconds(10)));
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"first", "second"}));
}

// When the buffer is full, heavier lines displace the newest lighter ones (the first lines of a
// stall stay, as they do for lines that find no room) and keep their order among what is
// written; the note counts every line that went missing, and Flush still ends.
TEST(LineWriter, HeavierLinesDisplaceLighterOnesWhenTheBufferIsFull) {
    Recorder sink;
    LineWriter writer(sink.Sink(), Note, 1000, "test-writer"); // ten lines
    writer.Hold(true);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(writer.Push(Text("debug", i)));
    EXPECT_FALSE(writer.Push(Text("debug", 10))) << "nothing lighter to give way";
    EXPECT_TRUE(writer.Push(Text("notice", 0), LineWeight::Notice));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(writer.Push(Text("severe", i), LineWeight::Severe));
    EXPECT_FALSE(writer.Push(Text("debug", 11)));
    writer.Hold(false);
    ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));

    // debug 10 and 11 were refused, debug 6..9 gave way; the count follows once all is written.
    EXPECT_EQ(writer.Dropped(), 6u);
    const std::vector<std::string> lines = sink.Lines();
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(Text("debug", i));
    expected.push_back(Text("notice", 0));
    for (int i = 0; i < 3; ++i)
        expected.push_back(Text("severe", i));
    expected.push_back(Note(6));
    EXPECT_EQ(lines, expected);
}

// A buffer full of lines that all matter drops the newest, counts it, and says so.
TEST(LineWriter, ALineThatFindsNothingLighterIsDroppedAndCounted) {
    Recorder sink;
    LineWriter writer(sink.Sink(), Note, 500, "test-writer");
    writer.Hold(true);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writer.Push(Text("notice", i), LineWeight::Notice));
    EXPECT_FALSE(writer.Push(Text("notice", 5), LineWeight::Notice));
    EXPECT_TRUE(writer.Push(Text("severe", 0), LineWeight::Severe));
    EXPECT_FALSE(writer.Push(Text("debug", 0)));
    writer.Hold(false);
    ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));
    const std::vector<std::string> expected{Text("notice", 0), Text("notice", 1), Text("notice", 2),
                                            Text("notice", 3), Text("severe", 0), Note(3)};
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_EQ(writer.Dropped(), 3u);
}

// A sink stuck inside a write holds only a small batch: a warning said meanwhile still finds
// room by displacing debug lines, and is written once the sink moves again.
TEST(LineWriter, AStuckSinkHoldsOnlyABatchOutOfReach) {
    Recorder sink;
    constexpr std::size_t kLimit = 4 * LineWriter::kBatchBytes;
    LineWriter writer(sink.Sink(), Note, kLimit, "test-writer");
    sink.Block(true);
    int i = 0;
    ASSERT_TRUE(writer.Push(Text("debug", i++)));
    sink.WaitEntered();
    while (writer.Push(Text("debug", i)))
        ++i;
    ASSERT_GT(i, 1000) << "the buffer holds thousands of lines";
    EXPECT_TRUE(writer.Push("WARNING: kept", LineWeight::Severe));
    EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(0)));
    sink.Block(false);
    ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));
    const std::vector<std::string> lines = sink.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), Text("debug", 0));
    EXPECT_EQ(lines[lines.size() - 2], "WARNING: kept");
    EXPECT_EQ(lines.back(), Note(writer.Dropped()));
}

// A buffer full of errors still takes the end's account: it displaces the newest errors, never a
// note of dropped lines, whose count would go with it.
TEST(LineWriter, TheEndsAccountDisplacesErrorsButNoNote) {
    Recorder sink;
    LineWriter writer(sink.Sink(), Note, 500, "test-writer"); // five lines
    writer.Hold(true);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writer.Push(Text("severe", i), LineWeight::Severe));
    EXPECT_FALSE(writer.Push(Text("severe", 5), LineWeight::Severe));
    // The note of severe 5 is queued beyond the limit: the end's lines find room for four.
    EXPECT_FALSE(writer.Flush(std::chrono::milliseconds(0)));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(writer.Push(Text("final", i), LineWeight::Final)) << i;
    EXPECT_FALSE(writer.Push(Text("final", 4), LineWeight::Final)) << "nothing lighter left";
    writer.Hold(false);
    ASSERT_TRUE(writer.Flush(std::chrono::seconds(10)));
    const std::vector<std::string> expected{Note(1),          Text("final", 0), Text("final", 1),
                                            Text("final", 2), Text("final", 3), Note(6)};
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_EQ(writer.Dropped(), 7u);
}

} // namespace
