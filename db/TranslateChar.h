// Replacement of the four-character national codes ("!!AE", ...) in message texts of language 3.
#pragma once

#include "db/Utf8Text.h"

// Holds the replacement bytes read from the site's "translate.bin".
class CTranslateChar {
  public:
    // Reads the first 100 bytes of the file; a shorter or missing file leaves it unloaded.
    explicit CTranslateChar(const char* fileName);
    virtual ~CTranslateChar() = default;

    // The text with every code replaced by its byte, in a buffer valid until the next call;
    // the text itself when unloaded or when it has 2000 characters or more.
    const char* translate(const char* text);

    // True when the table was read in full.
    bool loaded() const { return m_loaded; }

  private:
    unsigned char m_table[100] = {}; // byte i replaces code i (0 to 13)
    char m_result[2000] = {};        // translated text
    char m_work[2000] = {};          // scratch copy while replacing
    bool m_loaded = false;           // exactly 100 bytes were read
    bool m_changed = false;          // the last pass replaced something
};
