#include "ipc/RingResume.h"

#include "platform/WrittenTail.h"

#include <cstring>
#include <vector>

SRingResume SettleLastWrite(CDatagramRing& ring) {
    SRingResume resume;
    const CDatagramRing::SLeft& left = ring.Left();
    if (!left.writing)
        return resume;
    // The records of the write and where each one's bytes end in the file.
    std::vector<unsigned char> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> records; // (position, bytes of the write after it)
    CDatagramRing::SRecord record;
    for (uint64_t at = left.first; at < left.end && ring.RecordAt(at, record); at = record.end) {
        if (record.kind == ring::kDatagram)
            bytes.insert(bytes.end(), record.bytes, record.bytes + record.length);
        records.emplace_back(record.position, bytes.size());
    }
    resume.again = records.size();
    const std::string file = left.path.empty() ? std::string("its file") : left.path;
    if (left.inode == 0) {
        resume.warning = "\n\tWARNING: The last process was writing " +
                         std::to_string(records.size()) +
                         " datagrams when it ended, to no file it named: they are written again";
        return resume;
    }
    const platform::SWrittenTail tail = platform::ReadWrittenTail(
        left.path, left.inode, left.born, left.offset, bytes.data(), bytes.size());
    if (tail.outcome != platform::SWrittenTail::Matched) {
        resume.warning = "\n\tWARNING: The last process ended while writing " +
                         std::to_string(records.size()) + " datagrams to " + file +
                         ", which cannot tell how many got there (" + tail.reason +
                         "): they are written again, and may be in it twice";
        return resume;
    }
    // Records whose bytes are all in the file were written (a write is a run of datagrams); the
    // first that is not, and every one after it, are written again, once the torn one's bytes
    // are cut off.
    std::size_t whole = 0;
    uint64_t wholeBytes = 0;
    while (whole < records.size() && records[whole].second <= tail.matched)
        wholeBytes = records[whole++].second;
    if (tail.matched > wholeBytes) {
        const int err =
            platform::CutWrittenTail(left.path, left.inode, left.born, left.offset + wholeBytes);
        if (err != 0) {
            resume.warning = "\n\tWARNING: The last process ended in the middle of a datagram "
                             "in " +
                             file +
                             ", which could not be cut back to its last whole "
                             "datagram (" +
                             std::string(std::strerror(err)) + ")";
        } else {
            resume.cut = true;
            resume.cutTo = left.offset + wholeBytes;
        }
    }
    resume.written = whole;
    resume.again = records.size() - whole;
    const uint64_t passTo = whole == records.size() ? left.end : records[whole].first;
    if (whole != 0)
        ring.Handled(passTo);
    return resume;
}
