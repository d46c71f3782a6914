// One copy of the recording: where the jobs' datagrams go. The log file is one; a second copy is
// a second instance behind the same interface. A sink reports what happened; the controller
// counts.
#pragma once

#include "logger/WrittenRecord.h"

#include <chrono>
#include <cstdint>
#include <string>

// What a sink's call did beyond its result, for the controller's counters and jobs.
struct SSinkReport {
    uint64_t filesClosed = 0;      // files closed that had been written
    uint64_t checksumFailures = 0; // of those, left without their checksum file
    uint64_t lost = 0;             // datagrams written once that a replacement could not take
    std::string lostReason;        // why the last of them was lost
    bool replacementFailed = false; // a removed file could not be made again under its name
};

class IRecordingSink {
  public:
    enum class EAppend {
        Written, // kept until the next removal check, then hashed and given back
        NotOpen, // no file open
        Failed,  // the write failed (Failure() says why)
    };

    virtual ~IRecordingSink() = default;

    // Before a file opens: a closed file gets "<file>.sha256"; the period of its syncs (0: at
    // close only).
    virtual void SetChecksum(bool wanted) = 0;
    virtual void SetSyncPeriod(std::chrono::seconds period) = 0;

    // Opens path (a portable path), moving an existing file of that name aside. False with
    // OpenFailure() saying why.
    virtual bool Open(const std::string& path, SSinkReport& report) = 0;
    // Writes the record; when written, it takes the record's buffer (record.data is null then).
    virtual EAppend Append(SWrittenRecord& record, SSinkReport& report) = 0;
    // A batch of datagrams ends: what it wrote is checked against a removal of the file.
    virtual void BatchDone(SSinkReport& report) = 0;
    // Closes the file (even when none is open: the close is told) with its checksum file. False
    // when the close failed.
    virtual bool Close(SSinkReport& report) = 0;
    // Tries what is owed again (checksum files) and tells the syncs that failed since last time.
    virtual void RetryOwed() = 0;
    // The controller ends: the run's figures are told.
    virtual void Finish() = 0;

    virtual bool IsOpen() const = 0;
    virtual bool IsWritable() const = 0;
    // Why the last open failed, in the system's words.
    virtual const std::string& OpenFailure() const = 0;
    // Why the last write failed, in the system's words.
    virtual const std::string& WriteFailure() const = 0;
};
