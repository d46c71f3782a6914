/*
 * Records numbered system messages through a database gateway, then tells other processes that one
 * arrived. logMessage and logEvent take the UTC time on the caller's thread. They then record at
 * once under m_databaseLock or, once recordOnThread has made a queue, push a closure that records
 * later under the same lock. Recording looks up the number's text (cached in m_texts) and formats
 * it with the arguments. It then caches the log type and inserts the arrived row; only a written
 * row gets a text row and a call to notify.
 */
#include "db/Messages.h"

#include "db/DBoperations.h"
#include "db/MessageQueue.h"
#include "db/MessageTableConnection.h"
#include "db/UtcStamp.h"
#include "db/Utf8Text.h"
#include "platform/StandardError.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace {
// The length leaves out the terminating null that sizeof counts, so 11 bytes go out.
const char kNotification[] = "$VTORM,32\n\r";
constexpr int kNotificationLength = sizeof kNotification - 1;
// Cap in bytes for a formatted text, applied too when a text that cannot be formatted is recorded
// as it stands.
constexpr std::size_t kMaxFormatted = 398; // longer texts are cut
} // namespace

// A note goes to the installed sink when one is set, else to standard error with a line end added.
void CMessages::Trace(const std::string& text) {
    if (m_trace)
        m_trace(text);
    else
        platform::WriteStandardError(text + "\n");
}

CMessages::CMessages() = default;

CMessages::~CMessages() = default;

// Clearing the destination leaves the sender as the only path notify uses; a later setDestination
// does not detach the sender, which notify still prefers.
void CMessages::attachSender(ISentenceSender* sender) {
    m_sender = sender;
    m_destination.clear();
}

void CMessages::setDatabase(CDBoperations* db) {
    m_db = db;
}

// Without a gateway nothing was written, so the count is 0.
uint64_t CMessages::FailedWrites() const {
    return m_db ? m_db->failedWrites() : 0;
}

void CMessages::setDestination(const std::string& hostColonPort) {
    m_destination = hostColonPort;
}

void CMessages::notify() {
    // An attached sender takes precedence and the UDP path is skipped entirely.
    if (m_sender) {
        m_sender->send(kNotification, kNotificationLength);
        return;
    }
    if (m_destination.empty())
        return;
    ACE_INET_Addr to;
    // An address that does not parse ends the notification quietly; the caller is told nothing.
    if (to.set(m_destination.c_str()) != 0)
        return;
    // Binds port 0 (any free port) on the wildcard address of the destination's family, so an IPv6
    // target gets an IPv6 socket.
    ACE_INET_Addr local(static_cast<u_short>(0), to.get_type() == AF_INET6 ? "::" : "0.0.0.0");
    // A socket is opened and closed for each notification; nothing is kept between calls.
    ACE_SOCK_Dgram socket;
    if (socket.open(local, to.get_type()) != 0)
        return;
    socket.send(kNotification, kNotificationLength, to);
    socket.close();
}

int CMessages::loadMessageTypes() {
    // Set before reading, so later text lookups use it even when the read fails.
    m_language = 3;
    CMessageTableConnection connection("VORMDB");
    SDBError error;
    // Each row read overwrites any cached entry for its number, including one getLogType already
    // filled from the gateway.
    const int read = connection.readTypes(
        [this](int32_t number, int32_t type, int32_t typeLogging) {
            m_types[number] = SMessageLogType{type, typeLogging};
        },
        error);
    // A failed read is only reported on standard error, with message, statement, SQL state and
    // variable on separate lines; the result stays 0 either way.
    if (read != 0)
        platform::WriteStandardError(error.message + "\n" + error.statement + "\n" +
                                     error.sqlState + "\n" + error.variable + "\n");
    return 0;
}

int32_t CMessages::getLogType(int32_t number) {
    auto found = m_types.find(number);
    if (found == m_types.end()) {
        SMessageLogType types{0, 0};
        // Without a gateway nothing is stored, so the real types are read once one is attached.
        if (!m_db)
            return 1;
        m_db->getMessageLogTypes(number, &types.type, &types.typeLogging);
        // A type the gateway leaves at 0 is stored as 1, so both types of a cached entry are at
        // least 1.
        if (types.type == 0)
            types.type = 1;
        if (types.typeLogging == 0)
            types.typeLogging = 1;
        found = m_types.emplace(number, types).first;
    }
    // The token is read on every call; without a gateway logging counts as off. Example: status 1
    // returns typeLogging, status 0 or below returns type.
    const int32_t loggingStatus = m_db ? m_db->getTokenInt("MAIN_W_LOGGING_STATUS_ON_OFF") : 0;
    return loggingStatus <= 0 ? found->second.type : found->second.typeLogging;
}

void CMessages::setTrace(std::function<void(const std::string&)> trace) {
    m_trace = std::move(trace);
}

void CMessages::recordOnThread(std::size_t capacity) {
    // A second call keeps the existing queue and ignores the new capacity.
    if (m_queue)
        return;
    m_queue = std::make_unique<CMessageQueue>(capacity, [this](uint64_t dropped) {
        Trace("\n\tWARNING: " + std::to_string(dropped) +
              " system message(s) dropped: the database did not take them in time");
    });
}

bool CMessages::drain(std::chrono::milliseconds wait) {
    // Without a queue every message was already recorded before its log call returned, so nothing
    // is left to wait for.
    return !m_queue || m_queue->Drain(wait);
}

bool CMessages::drain(std::chrono::milliseconds wait, std::chrono::milliseconds stuck) {
    return !m_queue || m_queue->Drain(wait, stuck);
}

uint64_t CMessages::dropped() const {
    return m_queue ? m_queue->Dropped() : 0;
}

void CMessages::logChecked(int32_t number, const SMessageArg* args, std::size_t count) {
    // Taken on the caller's thread, so a queued message keeps the moment it was raised, not the
    // moment the queue reached it.
    const SUtcStamp now = CurrentUtcStamp();
    if (!m_queue) {
        std::lock_guard<std::mutex> lock(m_databaseLock);
        recordChecked(now, number, args, count);
        return;
    }
    // The texts are the caller's: copied, for the time the message waits.
    std::vector<SMessageArg> kept(args, args + count);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (SMessageArg& arg : kept) {
        if (arg.kind == EMessageArg::Text) {
            texts.emplace_back(arg.text ? arg.text : "");
            // The copied argument drops its pointer, so nothing in the closure refers to the
            // caller's buffers.
            arg.text = nullptr;
        }
    }
    // Pointers are set again inside the closure, after the move, because moving a short string can
    // relocate its characters; t walks the texts in the order they were collected.
    m_queue->Push([this, now, number, kept = std::move(kept), texts = std::move(texts)]() mutable {
        std::size_t t = 0;
        for (SMessageArg& arg : kept)
            if (arg.kind == EMessageArg::Text)
                arg.text = texts[t++].c_str();
        std::lock_guard<std::mutex> lock(m_databaseLock);
        recordChecked(now, number, kept.data(), kept.size());
    });
}

void CMessages::recordChecked(const SUtcStamp& now, int32_t number, const SMessageArg* args,
                              std::size_t count) {
    std::string text;

    // A number whose text the gateway does not return is not cached, so it is asked for again next
    // time, and this message is recorded with an empty text.
    auto cached = m_texts.find(number);
    if (cached == m_texts.end() && m_db) {
        if (char* fetched = m_db->getMessageText(number, m_language)) {
            cached = m_texts.emplace(number, fetched).first;
            // The fetched buffer is copied into the map, then released with free.
            std::free(fetched);
        }
    }
    if (cached != m_texts.end()) {
        const std::string& format = cached->second;
        if (!FormatMessage(format.c_str(), args, count, kMaxFormatted, text)) {
            // A text that would read arguments the caller did not pass, or that cannot be
            // formatted, goes out as it is.
            text = format.substr(0, format.size() > kMaxFormatted
                                        ? Utf8CutLength(format.c_str(), kMaxFormatted)
                                        : format.size());
            // The set lets the warning appear once per number for the life of the object.
            if (m_unfitTraced.insert(number).second)
                Trace("\n\tWARNING: The text of system message " + std::to_string(number) +
                      " does not fit its " + std::to_string(count) +
                      " argument(s) and is recorded unformatted: " + format);
        }
    }

    // Called so that the number's types are cached while the lock is held; the result is not
    // needed here.
    getLogType(number);
    if (!m_db)
        return;
    const int32_t written =
        m_db->insertArrivedMessage(now.date, now.hhmmss, now.millisecond, number, text, false);
    // Only a written row gets its text; a failed insert (-1) has no key to attach it to.
    if (written > 0) {
        m_db->insertArrivedMessageText(now.date, written, number, m_language, text);
        notify();
    }
}

void CMessages::logEvent(int32_t number) {
    const SUtcStamp now = CurrentUtcStamp();
    if (!m_queue) {
        std::lock_guard<std::mutex> lock(m_databaseLock);
        recordEvent(now, number);
        return;
    }
    m_queue->Push([this, now, number] {
        std::lock_guard<std::mutex> lock(m_databaseLock);
        recordEvent(now, number);
    });
}

void CMessages::recordEvent(const SUtcStamp& now, int32_t number) {
    getLogType(number);
    if (!m_db)
        return;
    // An event is stored with a single space as its text and gets no text row; only a written row
    // (key above 0) triggers the notification.
    if (m_db->insertArrivedMessage(now.date, now.hhmmss, now.millisecond, number, " ", true) > 0)
        notify();
}

CMessages& TheMessages() {
    // Function-local static: built on the first call, initialised once even with several threads,
    // destroyed at process exit.
    static CMessages instance;
    return instance;
}
