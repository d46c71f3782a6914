// SHA-256 through OpenSSL's own SHA-256 functions, which use the processor's SHA instructions
// where it has them. Incremental: the bytes are added as they go by, the digest is taken once at
// the end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct SHA256state_st;

namespace platform {

class Sha256 {
  public:
    // Ok() tells whether the library provided a digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Ok() const { return m_context != nullptr; }
    // Starts a new digest; false when the library refuses.
    bool Reset();
    // Adds bytes; false when no digest is running or the library refuses.
    bool Update(const void* data, std::size_t length);
    // Lower-case hex digest of the bytes since Reset, which ends the digest; empty on failure.
    std::string FinishHex();

  private:
    std::unique_ptr<SHA256state_st> m_context; // the running digest
    bool m_running = false;                    // Reset succeeded, no Finish yet
};

// Lower-case hex of bytes ("" for none).
std::string HexOf(const unsigned char* bytes, std::size_t length);

} // namespace platform
