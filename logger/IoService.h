// The I/O thread: runs the context both receivers serve their sockets on whenever no reader of
// theirs does (the command socket after StopTakingData, a data socket whose reader never started).
#pragma once

#include "ipc/Callbacks.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

class CIoService {
  public:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    CIoService() = default;
    // Stop.
    ~CIoService() { Stop(); }
    CIoService(const CIoService&) = delete;
    CIoService& operator=(const CIoService&) = delete;

    // What the receivers are made on.
    boost::asio::io_context& Context() { return m_context; }
    // Starts the thread; trace takes its texts (the line written when it ends).
    void Start(TextCallback trace);
    // Stops the run loop and joins the thread; a handler running is let finish.
    void Stop();

  private:
    boost::asio::io_context m_context; // both receivers' sockets
    std::unique_ptr<WorkGuard> m_work; // keeps the run loop alive between receives
    std::thread m_thread;              // runs m_context
};
