#include "platform/Sha256.h"

// The EVP interface would set up OpenSSL's provider machinery for this one digest: about 2 MiB
// more resident memory and 6 million instructions at the first file of a run. The SHA-256
// functions below it run the same code per byte (with the processor's SHA instructions where it
// has them) and are kept in OpenSSL 3, marked deprecated in favour of EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

namespace platform {

Sha256::Sha256() : m_context(new (std::nothrow) SHA256_CTX) {}

Sha256::~Sha256() = default;

bool Sha256::Reset() {
    m_running = Ok() && SHA256_Init(m_context.get()) == 1;
    return m_running;
}

bool Sha256::Update(const void* data, std::size_t length) {
    if (!m_running)
        return false;
    if (SHA256_Update(m_context.get(), data, length) != 1)
        m_running = false;
    return m_running;
}

std::string Sha256::FinishHex() {
    if (!m_running)
        return "";
    m_running = false;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(digest, m_context.get()) != 1)
        return "";
    return HexOf(digest, sizeof digest);
}

std::string HexOf(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace platform
