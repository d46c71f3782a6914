// A second process that holds bytes 0..255 of a lock file, as another process of the suite would,
// until the test lets it go. It locks with plain system calls, independent of platform::FileLock.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int go[2];
        // Close-on-exec: a process the test starts while the lock is held must not keep the
        // child's signal to let go open.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Child: only async-signal-safe calls from here on.
            ::close(ready[0]);
            ::close(go[1]);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 256;
            char state = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) ? '1' : '0';
            if (::write(ready[1], &state, 1) != 1)
                ::_exit(1);
            char byte;
            while (::read(go[0], &byte, 1) < 0) {
            } // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        char state = '0';
        if (m_pid > 0 && ::read(ready[0], &state, 1) == 1)
            m_locked = state == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // True when the child reported that it holds the lock.
    bool Locked() const { return m_locked; }

    // Lets the child exit (which releases its lock) and reaps it.
    void Release() {
        if (m_go >= 0) {
            ::close(m_go);
            m_go = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        m_locked = false;
    }

  private:
    pid_t m_pid = -1;
    int m_go = -1;
    bool m_locked = false;
};
