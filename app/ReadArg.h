// Looks one option up among the process arguments and converts the values that follow it.
#pragma once

#include <cstdint>

// The pattern names the option from its first '-' to the first blank ("-debug %c"); each '%' and
// its letter converts the next argument after the option into the next output address:
//   c  atoi, low byte into unsigned char     d  atof into double
//   i  atoi into int32_t                     l  atol into int32_t
//   s  the argument text itself, char*       x  base-16 strtol into int32_t
// Result 2: found and every conversion stored; 1: the option is absent, nothing stored;
// 0: a faulty pattern or a numeric value missing after the option, with a message on stderr.
// A text value missing after the option is stored as a null pointer.
int32_t ReadArg(int argc, char** argv, const char* pattern, ...);
