/*
 * Turns a recording's parameters into the note's name-value records and back, reading each value
 * leniently so that a damaged note gives defaults instead of failing; StartField checks that a
 * value can be posted again within a start sentence.
 */
#include "logger/RecordingParameters.h"

#include "ipc/TextFields.h"
#include "tokens/TokenRanges.h"

#include <cerrno>
#include <cstdlib>

namespace {

int64_t Number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // No digits, or a value out of range (errno set), give 0.
    return errno != 0 || end == text.c_str() ? 0 : v;
}

// A port within the data port token's range, else 0: none.
int32_t NotedPort(int64_t port) {
    const tokenrange::SRange* range = tokenrange::Find("DAX_DATAPORT");
    // An unknown token range also gives 0.
    return range && tokenrange::Holds(*range, port) ? static_cast<int32_t>(port) : 0;
}

} // namespace

int32_t IntervalField(const std::string& text) {
    return ipc::ReadInt32OrZero(text);
}

NoteRecords ToNoteRecords(const SRecordingParameters& recording) {
    return {{"directory", recording.directory},
            {"pattern", recording.pattern},
            {"interval", std::to_string(recording.intervalMinutes)},
            {"port", std::to_string(recording.dataPort)},
            {"since", std::to_string(recording.since)},
            {"socket-drops",
             std::to_string(recording.socketInode) + " " + std::to_string(recording.socketDrops)}};
}

bool FromNoteRecords(const NoteRecords& records, SRecordingParameters& recording) {
    // Records missing from the note keep their defaults, a name given twice takes its last value,
    // and unknown names are ignored.
    recording = SRecordingParameters{};
    for (const auto& record : records) {
        if (record.first == "directory")
            recording.directory = record.second;
        else if (record.first == "pattern")
            recording.pattern = record.second;
        else if (record.first == "interval")
            recording.intervalMinutes = IntervalField(record.second);
        else if (record.first == "port")
            recording.dataPort = NotedPort(Number(record.second));
        else if (record.first == "since")
            recording.since = Number(record.second);
        else if (record.first == "socket-drops") {
            // The record is "inode drops", as ToNoteRecords writes it; without a space both stay
            // 0.
            const std::size_t space = record.second.find(' ');
            if (space != std::string::npos) {
                recording.socketInode = static_cast<uint64_t>(Number(record.second.substr(0, space)));
                recording.socketDrops =
                    static_cast<uint32_t>(Number(record.second.substr(space + 1)));
            }
        }
    }
    return !recording.directory.empty();
}

bool StartField(const std::string& value, const std::string& tokenValue, std::string& field) {
    field.clear();
    // Only a comma, CR or LF would split the sentence, so any other value is posted as it stands.
    if (value.find_first_of(",\r\n") == std::string::npos) {
        field = value;
        return true;
    }
    // The field stays empty here, since the token's own value gives the value back.
    return value == tokenValue;
}
