// daxctl verify's check of recorded files against the checksum files the logger writes when it
// closes them ("<file>.sha256"). Each file's SHA-256 is taken from the same pieces the stream
// check reads, so a file is read once whatever its size.
#pragma once

#include "platform/Sha256.h"

#include <cstddef>
#include <string>
#include <vector>

namespace checksum {

enum class EFileSum {
    Ok,         // the file matches its checksum file
    Mismatch,   // it does not, or the checksum file names another file
    NotClosed,  // no checksum file: the logger never closed the file (killed, crashed) or its
                // checksum was off
    Unreadable, // a checksum file that cannot be read or holds no checksum
    Open,       // no checksum file yet: the logger is writing the file now
};

// One file at a time: Begin, its pieces in order, End.
class CFileSums {
  public:
    // Reads the file's checksum file.
    void Begin(const std::string& path);
    void Add(const char* data, std::size_t size);
    // The verdict on the file since Begin, also kept in words.
    EFileSum End();
    // One line per file ended, in order.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // A file so far did not match or had an unreadable checksum file.
    bool Failed() const { return m_failed; }

  private:
    platform::Sha256 m_sha;           // the file's digest as it is read
    std::string m_path;               // the file, as given
    int m_sidecarError = 0;           // what reading its checksum file gave (errno)
    std::string m_expected;           // the hash recorded there
    std::string m_named;              // the name recorded there
    std::vector<std::string> m_lines; // the verdicts in words
    bool m_failed = false;            // some file failed
};

// The process name of the logger whose note names the file by its identity, or empty when no
// note in the scratch directory does. refusal: why that logger's seal leaves the file as it is
// (the seal's own decision), empty when its next start seals it.
std::string NotingLogger(const std::string& path, std::string* refusal = nullptr);

// "FILE: checksum ok" and the like, for a verdict; for NotClosed, detail is the noting logger
// and refusal why its seal will not mend the file.
std::string Describe(const std::string& path, EFileSum result, const std::string& detail = "",
                     const std::string& refusal = "");

} // namespace checksum
