// Message texts: the national codes of language 3 and the conversion into UTF-8.

#include "db/TranslateChar.h"
#include "db/Utf8Text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True when text is well-formed UTF-8 of one- and two-byte sequences (all the suite uses).
bool ShortUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            continue;
        if (c < 0xC2 || c > 0xDF || i + 1 >= text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return false;
        ++i;
    }
    return true;
}

CTranslateChar& Translator() {
    static CTranslateChar translator(DAX_TRANSLATE_TABLE);
    return translator;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!Translator().loaded())
        std::abort(); // the table of the source tree must be found
    buildSpecialCharacterTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* translated = Translator().translate(text.c_str());
    const std::size_t length = std::strlen(text.c_str());
    if (!translated || std::strlen(translated) > length)
        std::abort();
    if (text.find("!!") == std::string::npos && std::strcmp(translated, text.c_str()) != 0)
        std::abort();

    if (!ShortUtf8(toUtf8Text(text)) || !ShortUtf8(toUtf8Text(translated)))
        std::abort();
    return 0;
}
