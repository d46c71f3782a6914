// Whether a catalogue text may be used as a printf format with a caller's arguments. The texts
// are shared with the suite's other processes and editable there, so a text is trusted only as
// far as its conversions match what the caller really passes.
#pragma once

#include <cstddef>

// What one argument of a message is.
enum class EMessageArg {
    Integer, // an int
    Text,    // a terminated text
};

// True when every conversion of format takes the next of the count arguments, each of its kind,
// and all of them are taken: "%%", "d i o u x X c" (an int, "h"/"hh" allowed) and "s" (a text),
// with flags and a width and precision in digits. "%n", '*', argument positions, any other
// conversion or length, and a '%' at the end make it false.
bool FormatTakes(const char* format, const EMessageArg* args, std::size_t count);
