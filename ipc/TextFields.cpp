/*
 * Reads and shapes short text fields: one scanner reads a signed decimal the way std::stoi does,
 * and the two integer readers map its three outcomes differently, the strict one to false with the
 * stoi-style error text, the lenient one to the clamped or zero value it left. Splitting walks the
 * text with find, and grouping walks the decimal digits.
 */
#include "ipc/TextFields.h"

#include <boost/algorithm/string/trim.hpp>

#include <limits>

namespace ipc {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class ReadResult { Ok, NoDigits, OutOfRange };

// The one scanner behind both readers; on OutOfRange value holds the clamped result.
ReadResult Scan(const std::string& text, int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    // Accumulate as a magnitude; once past 2^31 the exact value no longer matters.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    // Digits go on being consumed after the magnitude passes the limit but are no longer added, so
    // it never grows past about ten times 2^31 and the int64 cannot overflow; "99999999999" stops
    // adding at its tenth digit.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (text[i] - '0');
    // Only white space, or a lone sign, gives NoDigits with value 0.
    if (i == firstDigit) {
        value = 0;
        return ReadResult::NoDigits;
    }
    // The limit is 2^31 so that "-2147483648" still reads exactly as INT32_MIN, while "2147483648"
    // becomes INT32_MAX with OutOfRange.
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        return ReadResult::OutOfRange;
    }
    if (signedValue < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
        return ReadResult::OutOfRange;
    }
    value = static_cast<int32_t>(signedValue);
    return ReadResult::Ok;
}

} // namespace

std::vector<std::string> SplitFields(const std::string& text, char delim) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // "a,,b," gives "a", "", "b": the empty middle field is pushed, and after the last delimiter
    // start equals the size, so no empty last field.
    while (start < text.size()) {
        const std::size_t end = text.find(delim, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool ReadInt32(const std::string& text, int32_t& value, std::string* error) {
    int32_t read = 0;
    switch (Scan(text, read)) {
    case ReadResult::Ok:
        value = read;
        return true;
    case ReadResult::NoDigits:
        if (error)
            *error = "invalid stoi argument";
        return false;
    case ReadResult::OutOfRange:
        if (error)
            *error = "stoi argument out of range";
        return false;
    }
    return false;
}

int32_t ReadInt32OrZero(const std::string& text) {
    int32_t value = 0;
    Scan(text, value);
    return value;
}

std::string Trimmed(const std::string& text) {
    return boost::algorithm::trim_copy(text);
}

std::string GroupThousands(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit with a multiple of three digits after it: 1234567 has
        // seven digits, so commas go before the second and fifth, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace ipc
