/*
 * Keeps calling io.run() until it returns without an exception, tracing each exception's text
 * first; the closing line is traced once, afterwards.
 */
#include "ipc/IoThread.h"

#include <exception>

const char* const kIoThreadClosingText =
    "\n\tWarn: Thread for IO context for server connections terminated";

void RunIoContext(boost::asio::io_context& io, const TextCallback& trace) {
    for (;;) {
        try {
            io.run();
            // Only a normal return ends the loop.
            break;
        } catch (const std::exception& e) {
            if (trace)
                trace(std::string("\n\tERROR: I/O thread: ") + e.what());
        } catch (...) {
            if (trace)
                trace("\n\tERROR: I/O thread: unknown exception");
        }
    }
    if (trace)
        trace(kIoThreadClosingText);
}
