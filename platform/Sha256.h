// SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA instructions where it
// has them. Incremental: the bytes are added as they go by, the digest is taken once at the end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;
struct evp_md_st;

namespace platform {

class Sha256 {
  public:
    // Ok() tells whether the library provided a digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Ok() const { return m_context && m_method; }
    // Starts a new digest; false when the library refuses.
    bool Reset();
    // Adds bytes; false when no digest is running or the library refuses.
    bool Update(const void* data, std::size_t length);
    // Lower-case hex digest of the bytes since Reset, which ends the digest; empty on failure.
    std::string FinishHex();

  private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    struct MethodFree {
        void operator()(evp_md_st* method) const;
    };

    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context; // the running digest
    std::unique_ptr<evp_md_st, MethodFree> m_method;       // SHA-256, fetched once
    bool m_running = false;                                // Reset succeeded, no Finish yet
};

// Lower-case hex of bytes ("" for none).
std::string HexOf(const unsigned char* bytes, std::size_t length);

} // namespace platform
