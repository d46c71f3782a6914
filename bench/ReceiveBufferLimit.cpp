/*
 * Raises net.core.rmem_max through /proc/sys for the object's lifetime and writes back the value
 * found once done, either through Restore or the destructor.
 */
#include "bench/ReceiveBufferLimit.h"

#include "bench/ProcStat.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace bench {

namespace {

const char* const kPath = "/proc/sys/net/core/rmem_max";

bool Write(const std::string& value) {
    std::ofstream out(kPath);
    return static_cast<bool>(out << value << "\n") && static_cast<bool>(out.flush());
}

} // namespace

CReceiveBufferLimit::CReceiveBufferLimit(long bytes) : m_before(Current()) {
    // An unreadable value reads as "", which atol turns into 0. Nothing is changed when the value
    // is already high enough or the process is not root.
    if (std::atol(m_before.c_str()) >= bytes || ::geteuid() != 0)
        return;
    m_raised = Write(std::to_string(bytes));
}

CReceiveBufferLimit::~CReceiveBufferLimit() {
    Restore();
}

void CReceiveBufferLimit::Restore() {
    // m_raised is cleared only after a successful write, so a later call retries after a failed
    // write and does nothing after a successful one.
    if (m_raised && Write(m_before))
        m_raised = false;
}

std::string CReceiveBufferLimit::Current() {
    return FirstLine(kPath);
}

} // namespace bench
