// net.core.rmem_max raised for the life of the object, so that recorders asking for a large
// receive buffer with SO_RCVBUF get it; the old value is put back at the end. Needs root.
#pragma once

#include <string>

namespace bench {

class CReceiveBufferLimit {
  public:
    // Raises the limit to `bytes` when it is lower and the process may write it.
    explicit CReceiveBufferLimit(long bytes);
    // Puts the old value back.
    ~CReceiveBufferLimit();
    CReceiveBufferLimit(const CReceiveBufferLimit&) = delete;
    CReceiveBufferLimit& operator=(const CReceiveBufferLimit&) = delete;

    // Puts the old value back now (also safe to call again).
    void Restore();
    bool Raised() const { return m_raised; }
    const std::string& Before() const { return m_before; }
    // The value in force now.
    static std::string Current();

  private:
    std::string m_before;  // value found
    bool m_raised = false; // this object changed it
};

} // namespace bench
