/*
 * Gives written records' buffers back: ownerless buffers are deleted, and owned ones are gathered
 * into chunks per run of one owner, with one ReturnData call per chunk.
 */
#include "logger/WrittenRecord.h"

#include "fsm/SignalDataOwner.h"

void ReturnWritten(std::vector<SWrittenRecord>& records) {
    // Nearly always one owner, the pool: its buffers go back under one lock per 64.
    constexpr std::size_t kChunk = 64;
    unsigned char* pooled[kChunk];
    std::size_t count = 0;
    CSignalDataOwner* owner = nullptr;
    for (const SWrittenRecord& record : records) {
        if (!record.owner) {
            delete[] record.data;
            continue;
        }
        // A new owner or a full chunk flushes the gathered pointers first; for example, 130
        // records of one owner go back as 64, 64 and 2.
        if (record.owner != owner || count == kChunk) {
            if (count)
                owner->ReturnData(pooled, count);
            owner = record.owner;
            count = 0;
        }
        pooled[count++] = record.data;
    }
    if (count)
        owner->ReturnData(pooled, count);
    records.clear();
}
