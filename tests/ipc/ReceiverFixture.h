// A receiver on a running I/O thread, with what it delivers and says collected.
#pragma once

#include "ipc/IoThread.h"
#include "ipc/UdpReceiver.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Thread-safe log of texts or datagrams.
class CCollector {
  public:
    void Add(std::string item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
        m_changed.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_items.size() >= count; });
    }
    // Waits until item has arrived.
    bool WaitForItem(const std::string& item,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
        });
    }
    std::vector<std::string> Items() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

  private:
    std::mutex m_mutex;                // guards m_items
    std::condition_variable m_changed; // signalled on every Add
    std::vector<std::string> m_items;  // in order of arrival
};

// The I/O context and its thread, as the logger runs them.
class CIoRunner {
  public:
    CIoRunner() : m_work(m_io.get_executor()) {
        m_thread = std::thread(
            [this] { RunIoContext(m_io, [this](const std::string& t) { closing.Add(t); }); });
    }
    ~CIoRunner() {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    boost::asio::io_context& Io() { return m_io; }
    CCollector closing; // what the I/O thread wrote when it ended

  private:
    boost::asio::io_context m_io;                                                    // shared
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work; // keeps it
    std::thread m_thread; // the I/O thread
};

// A receiver whose datagrams and texts land in collectors.
struct SCollectingReceiver {
    explicit SCollectingReceiver(boost::asio::io_context& io) : receiver(io) {
        receiver.SetTextCallback([this](const std::string& t) { texts.Add(t); });
        receiver.SetDatagramCallback([this](const ReceiveBuffer& buffer, std::size_t count) {
            datagrams.Add(std::string(reinterpret_cast<const char*>(buffer.data()), count));
        });
    }
    CCollector datagrams;  // every datagram delivered
    CCollector texts;      // every text
    CUdpReceiver receiver; // declared last: stopped first
};
