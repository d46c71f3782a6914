// A datagram written to the log file and the way its buffer goes back once nothing needs it.
#pragma once

#include <cstdint>
#include <vector>

class CSignalDataOwner;

// Kept after its write until the file is known not to have been removed (and, with a checksum,
// until it is hashed).
struct SWrittenRecord {
    unsigned char* data;     // the datagram's bytes
    int32_t length;          // their count
    CSignalDataOwner* owner; // takes data back; null: data is from new[]
    uint64_t streamAt = 0;   // the queue's record it is: [streamAt, streamEnd); 0, 0: none
    uint64_t streamEnd = 0;
};

// Gives every record's buffer back to its owner (or deletes it) and clears the vector.
void ReturnWritten(std::vector<SWrittenRecord>& records);
