#include "tools/VerifyFiles.h"

#include "tools/Progress.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace feed {

// Reads the files into the verifier piece by piece: files of any size in bounded memory, and
// progress while reading.
bool ReadFiles(const std::vector<std::string>& paths, CVerifier& verifier,
               checksum::CFileSums& sums) {
    // A total is shown only when every size is known beforehand (not for a pipe or a device).
    uint64_t totalBytes = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            totalBytes = 0;
            break;
        }
        totalBytes += static_cast<uint64_t>(st.st_size);
    }
    progress::CProgress shown("verify", {true, nullptr}, totalBytes);
    std::vector<char> piece(4 << 20);
    uint64_t done = 0;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "daxctl: cannot read %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        sums.Begin(path);
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            verifier.AddChunk(piece.data(), got);
            sums.Add(piece.data(), got);
            done += got;
            shown.Update(done);
        }
        if (in.bad()) {
            std::fprintf(stderr, "daxctl: cannot read %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        verifier.EndFile();
        sums.End();
    }
    shown.Finish();
    return true;
}

} // namespace feed
