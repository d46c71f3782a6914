// The fields of a start sentence (180) as the controller applies them.

#include "ipc/Sentences.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A given field is never empty and never carries a separator or the terminator.
void CheckField(bool given, const std::string& field) {
    if (!given) {
        if (!field.empty())
            std::abort();
        return;
    }
    if (field.empty() || field.find_first_of(std::string(",\n\r\0", 4)) != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const SStartFields fields = ReadStartFields(data, size);
    CheckField(fields.hasDirectory, fields.directory);
    CheckField(fields.hasPattern, fields.pattern);
    if (!fields.hasInterval && fields.interval != 0)
        std::abort();
    // What the logger builds from the fields reads back the same.
    if (fields.hasDirectory && fields.hasPattern && fields.hasInterval) {
        const std::string again = BuildStartSentence(fields.directory, fields.pattern,
                                                     std::to_string(fields.interval), "3041");
        const SStartFields reread =
            ReadStartFields(reinterpret_cast<const unsigned char*>(again.data()), again.size());
        if (reread.directory != fields.directory || reread.pattern != fields.pattern ||
            reread.interval != fields.interval)
            std::abort();
    }
    return 0;
}
