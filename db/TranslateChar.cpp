/*
 * Replaces fixed four-character codes in a text by single bytes from a 100-byte table file,
 * rewriting a copy in member buffers, so each result lasts until the next call.
 */
#include "db/TranslateChar.h"

#include "platform/Paths.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kCodes[14] = {"!!AE", "!!ae", "!!OE", "!!oe", "!!AA", "!!aa", "!!o-",
                                "!!u-", "!!n-", "!!e-", "!!i-", "!!a-", "!!u_", "!!o_"};

} // namespace

CTranslateChar::CTranslateChar(const char* fileName) {
    if (!fileName)
        return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(platform::NativePath(fileName).c_str(), "rb"), &std::fclose);
    if (!file)
        return;
    m_loaded = std::fread(m_table, 1, sizeof m_table, file.get()) == sizeof m_table;
}

const char* CTranslateChar::translate(const char* text) {
    if (!text || !m_loaded || std::strlen(text) >= sizeof m_result)
        return text;
    std::memset(m_result, 0, sizeof m_result);
    std::strcpy(m_result, text);
    // Each pass replaces only the first hit of each code, so passes repeat until one changes
    // nothing; every hit shortens the text by three bytes, so the loop ends.
    do {
        m_changed = false;
        for (int i = 0; i < 14; ++i) {
            char* hit = std::strstr(m_result, kCodes[i]);
            if (!hit)
                continue;
            // The rest of the text moves three places left over the code.
            std::strcpy(m_work, hit + 4);
            *hit = static_cast<char>(m_table[i]);
            std::strcpy(hit + 1, m_work);
            m_changed = true;
        }
    } while (m_changed);
    return m_result;
}
