#include "platform/Sha256.h"

#include <openssl/evp.h>

namespace platform {

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

void Sha256::MethodFree::operator()(evp_md_st* method) const {
    EVP_MD_free(method);
}

// Fetched once, not looked up by name at every Reset.
Sha256::Sha256()
    : m_context(EVP_MD_CTX_new()), m_method(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {}

Sha256::~Sha256() = default;

bool Sha256::Reset() {
    m_running = Ok() && EVP_DigestInit_ex(m_context.get(), m_method.get(), nullptr) == 1;
    return m_running;
}

bool Sha256::Update(const void* data, std::size_t length) {
    if (!m_running)
        return false;
    if (EVP_DigestUpdate(m_context.get(), data, length) != 1)
        m_running = false;
    return m_running;
}

std::string Sha256::FinishHex() {
    if (!m_running)
        return "";
    m_running = false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        return "";
    return HexOf(digest, length);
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
