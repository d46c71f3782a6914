// A descriptor that a thread waiting in poll watches beside its sockets, so that another thread
// can end the wait without touching the sockets: a socket may be shared with the service manager
// and with the next process, and must reach them as it was.
#pragma once

namespace platform {

class PollWake {
  public:
    // An eventfd; without one (descriptors exhausted) Fd() is -1 and waits end only by timeout.
    PollWake();
    ~PollWake();
    PollWake(const PollWake&) = delete;
    PollWake& operator=(const PollWake&) = delete;

    // What to poll for readability; -1 when there is none.
    int Fd() const { return m_fd; }
    // Makes the descriptor readable until Clear: the current wait and every later one end.
    void Signal();
    // Makes it unreadable again (before a new waiter starts).
    void Clear();

  private:
    int m_fd = -1; // the eventfd, owned
};

} // namespace platform
