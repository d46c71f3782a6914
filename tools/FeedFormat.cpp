#include "tools/FeedFormat.h"

#include <algorithm>
#include <cstring>

namespace feed {

namespace {

uint32_t ReadLe32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

char PatternByte(uint32_t sequence, std::size_t index) {
    return static_cast<char>((sequence * 31u + index) & 0xff);
}

} // namespace

void MakeDatagram(uint32_t sequence, std::size_t size, std::string& out) {
    size = std::clamp(size, kMinSize, kMaxSize);
    out.resize(size);
    uint32_t len = static_cast<uint32_t>(size);
    std::memcpy(&out[0], &len, 4);
    std::memcpy(&out[4], "#DAX", 4);
    std::memcpy(&out[8], &sequence, 4);
    for (std::size_t i = kMinSize; i < size; ++i)
        out[i] = PatternByte(sequence, i);
}

void CVerifier::AddFile(const std::string& content) {
    AddChunk(content.data(), content.size());
    EndFile();
}

void CVerifier::AddChunk(const char* data, std::size_t size) {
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
                uint32_t seq = ReadLe32(&content[pos + 8]);
                ok = true;
                for (std::size_t i = kMinSize; i < len && ok; ++i)
                    ok = content[pos + i] == PatternByte(seq, i);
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
        if (m_seen.size() <= seq)
            m_seen.resize(static_cast<std::size_t>(seq) + 1, 0);
        if (m_seen[seq] > 0)
            ++m_report.repeated;
        if (m_seen[seq] < 255)
            ++m_seen[seq];
        if (m_any && seq < m_highest && m_seen[seq] == 1)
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
    uint64_t from = m_expected > 0 ? 0 : r.first;
    uint64_t to = m_expected > 0 ? m_expected : (m_any ? uint64_t(m_highest) + 1 : 0);
    r.missing = 0;
    for (uint64_t s = from; s < to; ++s)
        if (s >= m_seen.size() || m_seen[s] == 0)
            ++r.missing;
    return r;
}

} // namespace feed
