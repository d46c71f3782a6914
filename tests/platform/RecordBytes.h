// Files and datagrams as the record and seal tests make and read them.
#pragma once

#include "platform/FileIdentity.h"
#include "platform/RecordingNote.h"
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace recordbytes {

// The whole file, empty when there is none.
inline std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Replaces the file with text.
inline void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A datagram of the given size: its length, "#DAX", then bytes of its number.
inline std::string Datagram(uint32_t number, uint32_t size) {
    std::string d(size, static_cast<char>(number));
    std::memcpy(&d[0], &size, 4);
    std::memcpy(&d[4], "#DAX", 4);
    return d;
}

// SHA-256 of text, lower-case hex.
inline std::string Sha(const std::string& text) {
    platform::Sha256 sha;
    sha.Reset();
    sha.Update(text.data(), text.size());
    return sha.FinishHex();
}

// The note's entry of a file as the logger makes it: its identity, its durable boundary.
inline platform::SNoteEntry EntryOf(const std::string& path, uint64_t durableBytes,
                                    uint64_t durableDatagrams) {
    platform::SNoteEntry entry;
    entry.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(platform::IdentityOf(fd, entry.identity), 0);
        ::close(fd);
    }
    entry.durableKnown = true;
    entry.durableBytes = durableBytes;
    entry.durableDatagrams = durableDatagrams;
    return entry;
}

} // namespace recordbytes
