// Collects what the logger "LogTrace" receives, through a real log4cplus appender, so tests can
// compare trace lines as exact texts. Attach for the lifetime of one test. Reading waits for the
// trace writer to hand on what was appended before.
#pragma once

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

class TraceCapture {
  public:
    struct Event {
        std::string message; // the text as logged
        std::string file;    // location fields of the event
        int line;
        std::string function;
        log4cplus::LogLevel level;
    };

    TraceCapture() : m_appender(new Collector(*this)), m_logger(Logger()) {
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_logger.addAppender(log4cplus::SharedAppenderPtr(m_appender.get()));
    }
    ~TraceCapture() { m_logger.removeAppender(log4cplus::SharedAppenderPtr(m_appender.get())); }

    static log4cplus::Logger Logger() {
        return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
    }

    std::vector<std::string> Messages() const {
        LogTrace::Flush();
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const Event& e : m_events)
            out.push_back(e.message);
        return out;
    }
    std::vector<Event> Events() const {
        LogTrace::Flush();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void Clear() {
        LogTrace::Flush();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

  private:
    class Collector : public log4cplus::Appender {
      public:
        explicit Collector(TraceCapture& owner) : m_owner(owner) {}
        ~Collector() override { destructorImpl(); }
        void close() override {}

      protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_events.push_back({event.getMessage(), event.getFile(), event.getLine(),
                                        event.getFunction(), event.getLogLevel()});
        }

      private:
        TraceCapture& m_owner;
    };

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    log4cplus::helpers::SharedObjectPtr<Collector> m_appender;
    log4cplus::Logger m_logger;
};
