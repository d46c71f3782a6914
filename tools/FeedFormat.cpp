/*
 * Builds the simulator's datagrams and checks recorded streams of them. MakeDatagram writes a
 * header and fill that both come from SequenceCheck. CVerifier takes each file whole or in chunks,
 * collects the bytes in m_pending, and lets Scan accept a datagram only when its tag, length,
 * check and every fill byte agree; otherwise Scan moves on one byte at a time. Accepted numbers go
 * into a CSequenceRuns, from which Report counts the missing ones. EndFile must follow a file's
 * last chunk, so that the held-back tail is judged and the corruption state is reset.
 */
#include "tools/FeedFormat.h"

#include <algorithm>
#include <cstring>

namespace feed {

namespace {

// Copies the four bytes with memcpy, so p needs no alignment.
uint32_t ReadLe32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The fill byte is the low byte of check plus the offset: with a check ending in 0x78, byte 16 is
// 0x88.
char PatternByte(uint32_t check, std::size_t index) {
    return static_cast<char>((check + index) & 0xff);
}

} // namespace

uint32_t SequenceCheck(uint32_t sequence) {
    // Each step is invertible, and each bit of the number reaches every bit of the check.
    uint32_t h = sequence;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

void MakeDatagram(uint32_t sequence, std::size_t size, std::string& out) {
    // Out-of-range sizes are clamped rather than refused, so a caller asking for 10 bytes gets a
    // 16-byte datagram.
    size = std::clamp(size, kMinSize, kMaxSize);
    out.resize(size);
    const uint32_t len = static_cast<uint32_t>(size);
    const uint32_t check = SequenceCheck(sequence);
    std::memcpy(&out[0], &len, 4);
    std::memcpy(&out[4], "#DAX", 4);
    std::memcpy(&out[8], &sequence, 4);
    std::memcpy(&out[12], &check, 4);
    for (std::size_t i = kMinSize; i < size; ++i)
        out[i] = PatternByte(check, i);
}

std::vector<uint32_t> RecordedSequences(const std::string& content) {
    std::vector<uint32_t> numbers;
    // Walks by length fields alone, stopping when fewer than 12 bytes remain for a header.
    for (std::size_t at = 0; at + 12 <= content.size();) {
        const uint32_t length = ReadLe32(content.data() + at);
        numbers.push_back(ReadLe32(content.data() + at + 8));
        // A length under 12 ends the walk, since stepping by 0 would never advance; the number
        // just read is still listed.
        if (length < 12)
            break;
        at += length;
    }
    return numbers;
}

void CVerifier::AddFile(const std::string& content) {
    AddChunk(content.data(), content.size());
    EndFile();
}

void CVerifier::AddChunk(const char* data, std::size_t size) {
    // Counts the bytes on arrival, including any tail that EndFile later drops unjudged.
    m_report.bytes += size;
    m_pending.append(data, size);
    Scan(false);
}

void CVerifier::EndFile() {
    Scan(true);
    m_pending.clear();
    m_inCorruption = false;
}

void CVerifier::Scan(bool fileEnds) {
    const std::string& content = m_pending;
    std::size_t pos = 0;
    // A datagram is never longer than kMaxSize: with that much in hand, the one at pos is
    // judged exactly as if the whole file were there.
    while (pos < content.size() && (fileEnds || content.size() - pos >= kMaxSize)) {
        bool ok = false;
        uint32_t len = 0;
        if (content.size() - pos >= kMinSize && std::memcmp(&content[pos + 4], "#DAX", 4) == 0) {
            len = ReadLe32(&content[pos]);
            if (len >= kMinSize && len <= kMaxSize && pos + len <= content.size()) {
                const uint32_t check = SequenceCheck(ReadLe32(&content[pos + 8]));
                ok = ReadLe32(&content[pos + 12]) == check;
                for (std::size_t i = kMinSize; i < len && ok; ++i)
                    ok = content[pos + i] == PatternByte(check, i);
            }
        }
        if (!ok) {
            // Resynchronise on the next tag.
            if (!m_inCorruption)
                ++m_report.corrupt;
            m_inCorruption = true;
            ++pos;
            continue;
        }
        m_inCorruption = false;
        uint32_t seq = ReadLe32(&content[pos + 8]);
        ++m_report.datagrams;
        // A repeat is never also counted as out of order; for 1, 3, 2 the 2 is new but below 3, so
        // outOfOrder becomes 1.
        if (!m_seen.Add(seq))
            ++m_report.repeated;
        else if (m_any && seq < m_highest)
            ++m_report.outOfOrder;
        if (!m_any || seq > m_highest)
            m_highest = seq;
        if (!m_any || seq < m_report.first)
            m_report.first = seq;
        m_any = true;
        pos += len;
    }
    m_pending.erase(0, pos);
}

SVerifyReport CVerifier::Report() const {
    SVerifyReport r = m_report;
    r.last = m_highest;
    // Without an expected count the range is first..highest: with 5, 6, 8, 9 seen, [5, 10) lacks
    // only 7. With nothing seen, both ends are 0, so missing is 0 and empty tells the case.
    // Widening to 64 bits keeps highest + 1 from wrapping at 0xffffffff.
    const uint64_t from = m_expected > 0 ? 0 : r.first;
    const uint64_t to = m_expected > 0 ? m_expected : (m_any ? uint64_t(m_highest) + 1 : 0);
    r.missing = m_seen.CountAbsent(from, to);
    r.empty = !m_any;
    return r;
}

} // namespace feed
