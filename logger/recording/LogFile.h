// One .dax log file from its name to its checksum file: opened with an existing file moved aside,
// appended to, checked for removal and replaced, synced by time, hashed, closed with its checksum
// file. The durable record hears of it through IFileEvents; the counts are the caller's.
#pragma once

#include "logger/WrittenDigest.h"
#include "logger/recording/FileEvents.h"
#include "logger/recording/FileTrace.h"
#include "logger/recording/RecordingSink.h"
#include "logger/recording/WriteAccount.h"
#include "platform/RecordFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class PeriodicSync;
}

class CLogFile : public IRecordingSink {
  public:
    // digestLag: how far the hash may fall behind with heap records before it gives the
    // checksum up, and digestPlace: the ring whose records it reads in a place of its own (both
    // read at the first open); account: told of each write of a queue's record before it is made.
    CLogFile(IFileEvents& events, SFileTrace trace, std::function<uint64_t()> digestLag,
             SWriteAccount account = {}, std::function<SDigestPlace()> digestPlace = {});
    ~CLogFile() override;
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    void SetChecksum(bool wanted) override { m_checksum = wanted; }
    void SetSyncPeriod(std::chrono::seconds period) override;
    bool Open(const std::string& path, SSinkReport& report) override;
    EAppend Append(SWrittenRecord& record, SSinkReport& report) override;
    void BatchDone(SSinkReport& report) override { CheckWritten(report); }
    bool Close(SSinkReport& report) override;
    void RetryOwed() override;
    void Finish() override;
    bool IsOpen() const override { return m_stream.IsOpen(); }
    bool IsWritable() const override { return m_stream.IsWritable(); }
    const std::string& OpenFailure() const override { return m_openFailure; }
    const std::string& WriteFailure() const override { return m_writeFailure; }

    // The file's portable path: the one open, or the last one.
    const std::string& Path() const { return m_path; }

  private:
    // Creates the file exclusively; false with errno set.
    bool Create(const std::string& path);
    bool MoveAside();
    // Checks what was written since the last check against a removal of the file.
    void CheckWritten(SSinkReport& report);
    void Replace(SSinkReport& report);
    // Written records leave through the digest, which hashes them off this thread.
    void Release(std::vector<SWrittenRecord>& records);
    // Tells, once, that the open file's checksum was given up.
    void TellGaveUp();
    bool WriteSidecarOrKeep(const std::string& native, const std::string& digest);
    // Starts the digest of a file just created; false when it is wanted and cannot be kept.
    bool StartDigest(const std::string& native);

    IFileEvents& m_events;                             // the recording's durable record
    const SFileTrace m_trace;                          // the controller's trace
    const std::function<uint64_t()> m_digestLag;       // see the constructor
    const std::function<SDigestPlace()> m_digestPlace; // see the constructor
    const SWriteAccount m_account;                     // see the constructor
    platform::RecordFile m_stream;            // the open file, one stream for the object's life
    std::unique_ptr<CWrittenDigest> m_digest; // the open file's SHA-256, made at the first open
    std::unique_ptr<platform::PeriodicSync> m_syncer; // makes the open file durable by time
    std::string m_path;                      // portable path of the open file, or the last one
    std::vector<SWrittenRecord> m_unchecked; // written since the last check for removal
    bool m_checksum = true;                  // a closed file gets "<file>.sha256"
    uint64_t m_reportedSyncFailures = 0;     // periodic syncs that failed, as last reported
    std::string m_openFailure;               // why the last open failed
    std::string m_writeFailure;              // why the last write failed
};
