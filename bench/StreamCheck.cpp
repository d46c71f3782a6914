/*
 * Scans a recorded file for back-to-back datagrams and tallies them into an SStreamReport. The
 * file is memory-mapped read-only, and IntactAt checks each position. At a bad position, the scan
 * counts one corruption and jumps to the next "#DAX" tag. At a good position, the sequence number
 * is checked against a per-number counter and the highest number seen so far. FirstSequence reads
 * only the first header with a plain read, so the recording can be polled cheaply while it grows.
 */
#include "bench/StreamCheck.h"

#include "bench/DatagramBytes.h"
#include "tools/FeedFormat.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

uint32_t ReadLe32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Length of the intact datagram at p (n bytes left), 0 when there is none.
std::size_t IntactAt(const unsigned char* p, std::size_t n) {
    // A datagram is intact when the tag follows its 4-byte length, the length lies within the feed
    // limits and the bytes left, the word at offset 12 matches the check of the sequence at offset
    // 8, and every byte after the header equals the expected pattern for that sequence.
    if (n < feed::kMinSize || std::memcmp(p + 4, "#DAX", 4) != 0)
        return 0;
    const uint32_t length = ReadLe32(p);
    if (length < feed::kMinSize || length > feed::kMaxSize || length > n)
        return 0;
    const uint32_t sequence = ReadLe32(p + 8);
    if (ReadLe32(p + 12) != feed::SequenceCheck(sequence) ||
        std::memcmp(p + kHeaderSize, PatternBase(sequence) + kHeaderSize, length - kHeaderSize) !=
            0)
        return 0;
    return length;
}

// A read-only mapping of a whole file.
class CMappedFile {
  public:
    explicit CMappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            m_size = static_cast<std::size_t>(st.st_size);
            m_ok = true;
            // An empty file counts as readable with no mapping, because mmap rejects a zero
            // length; CheckStream then finds no datagrams and every number missing.
            if (m_size > 0) {
                void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) {
                    m_ok = false;
                    m_size = 0;
                } else {
                    m_data = static_cast<const unsigned char*>(p);
                    ::madvise(p, m_size, MADV_SEQUENTIAL);
                }
            }
        }
        ::close(fd);
    }
    ~CMappedFile() {
        if (m_data)
            ::munmap(const_cast<unsigned char*>(m_data), m_size);
    }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    bool Ok() const { return m_ok; }
    const unsigned char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

  private:
    bool m_ok = false;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace

std::string SStreamReport::Summary() const {
    if (!readable)
        return "file not readable";
    return std::to_string(datagrams) + " intact, missing " + std::to_string(missing) +
           ", repeated " + std::to_string(repeated) + ", out of order " +
           std::to_string(outOfOrder) + ", corrupt " + std::to_string(corrupt) + ", foreign " +
           std::to_string(foreign);
}

SStreamReport CheckStream(const std::string& path, uint64_t count) {
    SStreamReport report;
    CMappedFile file(path);
    if (!file.Ok())
        return report;
    report.readable = true;
    report.bytes = file.Size();
    std::vector<uint8_t> seen(count, 0);
    const unsigned char* data = file.Data();
    const std::size_t size = file.Size();
    std::size_t pos = 0;
    bool any = false;
    bool inCorruption = false;
    uint32_t highest = 0;
    while (pos < size) {
        const std::size_t length = IntactAt(data + pos, size - pos);
        if (length == 0) {
            // Consecutive failures at resynchronised positions form one damaged place, so a long
            // garbled stretch adds only one to corrupt.
            if (!inCorruption)
                ++report.corrupt;
            inCorruption = true;
            // Resynchronise on the next tag; its header starts 4 bytes before it.
            const std::size_t from = pos + 5;
            if (from >= size)
                break;
            const void* tag = ::memmem(data + from, size - from, "#DAX", 4);
            if (!tag)
                break;
            pos = static_cast<std::size_t>(static_cast<const unsigned char*>(tag) - data) - 4;
            continue;
        }
        inCorruption = false;
        ++report.datagrams;
        const uint32_t sequence = ReadLe32(data + pos + 8);
        if (sequence >= count) {
            ++report.foreign;
        } else {
            // A repeat is counted only as repeated, even below the highest. With 0, 2, 1 the 1 is
            // out of order; with 0, 1, 0 the second 0 is repeated.
            if (seen[sequence] > 0)
                ++report.repeated;
            else if (any && sequence < highest)
                ++report.outOfOrder;
            // Counters stop at 255 so that many repeats do not wrap a counter back to zero, which
            // would make the number look missing.
            if (seen[sequence] < 255)
                ++seen[sequence];
            if (!any || sequence > highest)
                highest = sequence;
            any = true;
        }
        pos += length;
    }
    for (uint64_t s = 0; s < count; ++s)
        if (seen[s] == 0)
            ++report.missing;
    return report;
}

bool FirstSequence(const std::string& path, uint32_t& sequence) {
    unsigned char header[kHeaderSize];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    // Only the length read and the tag are checked here, not the check word or the pattern.
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header + 4, "#DAX", 4) != 0)
        return false;
    sequence = ReadLe32(header + 8);
    return true;
}

} // namespace bench
