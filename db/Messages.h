// Numbered system messages: recorded in arrivedMessages and arrivedMessagesString for the
// suite's other processes.
#pragma once

#include "db/SentenceSender.h"

#include <cstdint>
#include <map>
#include <string>

class CDBoperations;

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
    // Reads the types of every message over a connection of its own; always 0.
    int loadMessageTypes();
    // The effective type of a message: typeLogging while MAIN_W_LOGGING_STATUS_ON_OFF is on.
    int32_t getLogType(int32_t number);
    // Records a message with its text formatted from the printf arguments.
    void logMessage(int32_t number, ...);
    // Records the occurrence of a message without a text.
    void logEvent(int32_t number);
    // "host:port" to send the notification to as one UDP datagram; empty for none.
    void setDestination(const std::string& hostColonPort);

  private:
    CDBoperations* m_db = nullptr;              // gateway, not owned
    ISentenceSender* m_sender = nullptr;        // notification sender, not owned
    std::string m_destination;                  // "host:port" for notifications, or empty
    int32_t m_language = 0;                     // 3 once the types are loaded
    std::map<int32_t, SMessageLogType> m_types; // types per number
    std::map<int32_t, std::string> m_texts;     // texts read so far, per number
};

// The process-wide message table.
CMessages& TheMessages();
