/*
 * Runs the io_context on its own thread until Stop drops the work guard, stops the context and
 * joins.
 */
#include "logger/IoService.h"

#include "ipc/IoThread.h"

void CIoService::Start(TextCallback trace) {
    m_work = std::make_unique<WorkGuard>(m_context.get_executor());
    m_thread = std::thread([this, trace = std::move(trace)] { RunIoContext(m_context, trace); });
}

void CIoService::Stop() {
    m_work.reset();
    m_context.stop();
    if (m_thread.joinable())
        m_thread.join();
}
