// The body of the I/O thread: the run loop of the I/O context that both receivers share.
#pragma once

#include "ipc/Callbacks.h"

#include <boost/asio/io_context.hpp>

// The line written when the run loop has ended.
extern const char* const kIoThreadClosingText;

// Runs io until it runs out of work or is stopped, then hands kIoThreadClosingText to trace. An
// exception out of a handler is traced and the loop goes on, so the receivers keep their service.
void RunIoContext(boost::asio::io_context& io, const TextCallback& trace);
