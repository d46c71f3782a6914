// Numbered system messages: recorded in arrivedMessages and arrivedMessagesString for the
// suite's other processes.
#pragma once

#include "db/MessageFormat.h"
#include "db/SentenceSender.h"
#include "db/UtcStamp.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

class CDBoperations;
class CMessageQueue;

// type and typeLogging of one message number, as stored in the messages table.
struct SMessageLogType {
    int32_t type;        // type of the message
    int32_t typeLogging; // type while the station logs
};

// Raises system messages through the attached database gateway.
class CMessages {
  public:
    // Empty maps, no database, no sender, empty destination.
    CMessages();
    virtual ~CMessages();
    CMessages(const CMessages&) = delete;
    CMessages& operator=(const CMessages&) = delete;

    // Transmits notifications through sender (not owned); empties the destination.
    virtual void attachSender(ISentenceSender* sender);
    // Tells the suite that a message arrived: "$VTORM,32\n\r" to the sender or destination.
    virtual void notify();

    // The gateway the messages go through (not owned).
    void setDatabase(CDBoperations* db);
    // Messages whose row the database did not store, since the start (any thread may ask).
    uint64_t FailedWrites() const;
    // Reads the types of every message over a connection of its own; always 0.
    int loadMessageTypes();
    // The effective type of a message: typeLogging while MAIN_W_LOGGING_STATUS_ON_OFF is on.
    int32_t getLogType(int32_t number);
    // Records a message with its text formatted from the arguments (ints and texts). A text
    // whose conversions do not take exactly these arguments (db/MessageFormat.h), or that cannot
    // be formatted, is recorded unformatted.
    template <typename... Args> void logMessage(int32_t number, Args... args) {
        static_assert(((IsIntArg<Args>() || IsTextArg<Args>()) && ...),
                      "message arguments are ints or texts");
        const SMessageArg passed[] = {Passed(args)..., SMessageArg{}}; // never empty
        logChecked(number, passed, sizeof...(Args));
    }
    // Records the occurrence of a message without a text.
    void logEvent(int32_t number);
    // "host:port" to send the notification to as one UDP datagram; empty for none.
    void setDestination(const std::string& hostColonPort);

    // Where the note about a text that does not fit its arguments goes; standard error when
    // none is set.
    void setTrace(std::function<void(const std::string&)> trace);

    // From now on messages are recorded on a thread of their own, through a queue of up to
    // capacity messages (db/MessageQueue.h): the callers never wait for the database. Until
    // then, and without it, each is recorded before logMessage and logEvent return.
    void recordOnThread(std::size_t capacity);
    // Waits at most wait until every message raised so far is recorded; true at once without
    // the thread. A false leaves the thread working on: the process must then end without
    // running the destructors of the database's objects.
    bool drain(std::chrono::milliseconds wait);
    // The same, giving up as well once no message was recorded for stuck (a frozen disk).
    bool drain(std::chrono::milliseconds wait, std::chrono::milliseconds stuck);
    // Messages dropped because the queue was full.
    uint64_t dropped() const;
    // Held by the recording of every message; any other thread that uses the same gateway holds
    // it around its call.
    std::mutex& databaseLock() { return m_databaseLock; }
    // The queue, for tests (null without the thread).
    CMessageQueue* queue() { return m_queue.get(); }

  private:
    template <typename T> static constexpr bool IsIntArg() {
        return std::is_integral_v<T> && sizeof(T) <= sizeof(int);
    }
    template <typename T> static constexpr bool IsTextArg() {
        return std::is_convertible_v<T, const char*>;
    }
    // Every argument as the type its conversion reads: int, or a text (null as empty).
    template <typename T> static SMessageArg Passed(T value) {
        SMessageArg arg;
        if constexpr (IsTextArg<T>()) {
            const char* text = value;
            arg.kind = EMessageArg::Text;
            arg.text = text ? text : "";
        } else {
            arg.integer = static_cast<int>(value);
        }
        return arg;
    }
    // logMessage with its count arguments: recorded now, or queued with copies of them.
    void logChecked(int32_t number, const SMessageArg* args, std::size_t count);
    // Records a message raised at the given time (the caller holds m_databaseLock).
    void recordChecked(const SUtcStamp& raised, int32_t number, const SMessageArg* args,
                       std::size_t count);
    void recordEvent(const SUtcStamp& raised, int32_t number);
    // Hands a note to the trace sink.
    void Trace(const std::string& text);

    CDBoperations* m_db = nullptr;                   // gateway, not owned
    ISentenceSender* m_sender = nullptr;             // notification sender, not owned
    std::string m_destination;                       // "host:port" for notifications, or empty
    int32_t m_language = 0;                          // 3 once the types are loaded
    std::map<int32_t, SMessageLogType> m_types;      // types per number
    std::map<int32_t, std::string> m_texts;          // texts read so far, per number
    std::set<int32_t> m_unfitTraced;                 // numbers whose unfit text was traced
    std::function<void(const std::string&)> m_trace; // note sink, or none for standard error
    std::mutex m_databaseLock;                       // see databaseLock
    std::unique_ptr<CMessageQueue> m_queue;          // the recording thread, once started
};

// The process-wide message table.
CMessages& TheMessages();
