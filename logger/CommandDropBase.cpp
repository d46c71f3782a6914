/*
 * Returns the drop count a command's serving receiver counts on top of, under the lock.
 */
#include "logger/CommandDropBase.h"

#include "ipc/UdpReceiver.h"

uint64_t CCommandDropBase::ForCommand() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // A joining receiver already serving commands adds the leaving receiver's final drops to the
    // base.
    if (m_joining && m_joining->HandsOnCommandNow())
        return m_retired + m_leaving->KernelDropsRead();
    return m_retired;
}
