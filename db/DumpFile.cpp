#include "db/DumpFile.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <cstring>

namespace {
constexpr int kSlots = 40;
}

std::string CDumpFile::slotPath(int n) const {
    return platform::ScratchDirectory() + "db_" + m_instanceName + "_" + std::to_string(n) + ".txt";
}

void CDumpFile::open() {
    int slot = 0;
    while (slot < kSlots && platform::Exists(slotPath(slot)))
        ++slot;
    if (slot == kSlots)
        slot = 0; // every slot taken: start the ring again
    const std::string path = slotPath(slot);
    m_file.reset(std::fopen(path.c_str(), "w"));
    if (!m_file)
        return;
    m_path = path;
    // The next run finds its free slot right after this one.
    platform::RemoveFile(slotPath((slot + 1) % kSlots));
}

void CDumpFile::write(const char* text) {
    if (!m_file)
        open();
    if (!m_file || !text)
        return;
    std::fwrite(text, 1, std::strlen(text), m_file.get());
    std::fflush(m_file.get());
}
