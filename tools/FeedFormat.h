// The datagrams of the sensor simulator and how a recorded stream of them is checked.
// Layout: bytes 0-3 the datagram length (little endian), 4-7 "#DAX", 8-11 the sequence number,
// 12-15 its check (both little endian), then bytes i = (check + i) mod 256. Every bit of the
// number goes into its check, so damage anywhere in the header or the fill shows.
#pragma once

#include "tools/SequenceRuns.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace feed {

constexpr std::size_t kMinSize = 16; // the header with the number's check
constexpr std::size_t kMaxSize = 65507;

// The check of a sequence number: a bijection, so no other number has the same check.
uint32_t SequenceCheck(uint32_t sequence);

// Writes one datagram of the given size (clamped to kMinSize..kMaxSize) into out.
void MakeDatagram(uint32_t sequence, std::size_t size, std::string& out);

// The sequence numbers of the datagrams a recorded file holds, found by their length fields
// alone (no check): for counting which were recorded, not whether they are intact.
std::vector<uint32_t> RecordedSequences(const std::string& content);

// What a set of recorded files holds.
struct SVerifyReport {
    uint64_t datagrams = 0;  // whole, intact datagrams
    uint64_t bytes = 0;      // bytes read
    uint64_t corrupt = 0;    // places where the stream did not hold an intact datagram
    uint64_t missing = 0;    // sequence numbers absent between the first and last (or expected)
    uint64_t repeated = 0;   // sequence numbers seen more than once
    uint64_t outOfOrder = 0; // datagrams whose number is below one seen before them
    uint32_t first = 0;      // lowest sequence seen
    uint32_t last = 0;       // highest sequence seen
    bool empty = false;      // no datagram at all
    bool Clean() const {
        return !empty && corrupt == 0 && missing == 0 && repeated == 0 && outOfOrder == 0;
    }
};

// Splits concatenated datagrams and accounts for their sequence numbers. expectedCount > 0
// counts missing numbers against 0..expectedCount-1 instead of first..last.
class CVerifier {
  public:
    explicit CVerifier(uint64_t expectedCount = 0) : m_expected(expectedCount) {}
    // Adds the content of one file (files are added in recording order).
    void AddFile(const std::string& content);
    // The same in pieces, so that a file of any size is checked in bounded memory: the next
    // bytes of the current file; EndFile after its last piece.
    void AddChunk(const char* data, std::size_t size);
    void EndFile();
    SVerifyReport Report() const;

  private:
    // Accounts for the datagrams of m_pending; keeps back the tail that a later piece may
    // complete unless the file ends here.
    void Scan(bool fileEnds);

    uint64_t m_expected;         // datagrams the feed sent, 0 when unknown
    SVerifyReport m_report;      // counts so far
    CSequenceRuns m_seen;        // the numbers seen
    bool m_any = false;          // at least one datagram seen
    uint32_t m_highest = 0;      // highest number seen so far, for the order check
    std::string m_pending;       // bytes of the current file not yet accounted for
    bool m_inCorruption = false; // the current file's bytes are being skipped to a tag
};

} // namespace feed
