#include "logger/RecordingParameters.h"

#include <cerrno>
#include <cstdlib>

namespace {

int64_t Number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? 0 : v;
}

} // namespace

NoteRecords ToNoteRecords(const SRecordingParameters& recording) {
    return {{"directory", recording.directory},
            {"pattern", recording.pattern},
            {"interval", std::to_string(recording.intervalMinutes)},
            {"port", std::to_string(recording.dataPort)},
            {"since", std::to_string(recording.since)}};
}

bool FromNoteRecords(const NoteRecords& records, SRecordingParameters& recording) {
    recording = SRecordingParameters{};
    for (const auto& record : records) {
        if (record.first == "directory")
            recording.directory = record.second;
        else if (record.first == "pattern")
            recording.pattern = record.second;
        else if (record.first == "interval")
            recording.intervalMinutes = static_cast<int32_t>(Number(record.second));
        else if (record.first == "port")
            recording.dataPort = static_cast<int32_t>(Number(record.second));
        else if (record.first == "since")
            recording.since = Number(record.second);
    }
    return !recording.directory.empty();
}

bool StartField(const std::string& value, const std::string& tokenValue, std::string& field) {
    field.clear();
    if (value.find_first_of(",\r\n") == std::string::npos) {
        field = value;
        return true;
    }
    return value == tokenValue;
}
