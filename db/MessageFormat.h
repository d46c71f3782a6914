// Catalogue texts as printf formats with a caller's arguments. The texts are shared with the
// suite's other processes and editable there, so a text is trusted only as far as its
// conversions match what the caller really passes, in kind and in size.
#pragma once

#include <cstddef>
#include <string>

// What one argument of a message is.
enum class EMessageArg {
    Integer, // an int
    Text,    // a terminated text
};

// One argument as a caller passes it.
struct SMessageArg {
    EMessageArg kind = EMessageArg::Integer;
    int integer = 0;            // when Integer
    const char* text = nullptr; // when Text; null reads as empty
};

// Widths and precisions have at most this many digits: a larger one costs seconds per message
// or makes the formatting fail.
constexpr int kMaxFormatDigits = 3;

// True when every conversion of format takes the next of the count arguments, each of its kind,
// and all of them are taken: "%%", "d i o u x X" (an int) and "s" (a text), with flags, a width
// and a precision of at most kMaxFormatDigits digits. "%c" (a lone byte, or the text's end),
// the "h" and "hh" lengths (an int cut short), "%n", '*', argument positions, any other
// conversion or length, and a '%' at the end make it false.
bool FormatTakes(const char* format, const EMessageArg* args, std::size_t count);

// The format with the arguments in out, at most maxBytes long and never cut inside a UTF-8
// character, neither at the end nor by the precision of a "%.Ns". False, out empty, when the
// format does not take the arguments (FormatTakes) or a conversion fails.
bool FormatMessage(const char* format, const SMessageArg* args, std::size_t count,
                   std::size_t maxBytes, std::string& out);
