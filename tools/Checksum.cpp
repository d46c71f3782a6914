#include "tools/Checksum.h"

#include "platform/ChecksumSidecar.h"
#include "platform/RecordFile.h"

#include <cerrno>
#include <cstring>

namespace checksum {

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void CFileSums::Begin(const std::string& path) {
    m_path = path;
    m_expected.clear();
    m_named.clear();
    m_sidecarError = platform::ReadSidecar(path, m_expected, m_named);
    if (m_sidecarError == 0 && !m_sha.Reset())
        m_sidecarError = ENOMEM;
}

void CFileSums::Add(const char* data, std::size_t size) {
    if (m_sidecarError == 0)
        m_sha.Update(data, size);
}

EFileSum CFileSums::End() {
    EFileSum result;
    std::string detail;
    if (m_sidecarError == ENOENT) {
        result = platform::IsBeingWritten(m_path) ? EFileSum::Open : EFileSum::NotClosed;
    } else if (m_sidecarError != 0) {
        result = EFileSum::Unreadable;
        detail =
            m_sidecarError == EINVAL ? "it holds no checksum line" : std::strerror(m_sidecarError);
    } else if (m_named != BaseName(m_path)) {
        // A copy under another name is checked all the same, but says so.
        m_sha.FinishHex();
        result = EFileSum::Mismatch;
        detail = "its checksum file names " + m_named;
    } else {
        result = m_sha.FinishHex() == m_expected ? EFileSum::Ok : EFileSum::Mismatch;
    }
    m_failed = m_failed || result == EFileSum::Mismatch || result == EFileSum::Unreadable;
    m_lines.push_back(Describe(m_path, result, detail));
    return result;
}

std::string Describe(const std::string& path, EFileSum result, const std::string& detail) {
    const std::string sidecar = platform::SidecarPath(path);
    switch (result) {
    case EFileSum::Ok:
        return path + ": checksum ok";
    case EFileSum::Mismatch:
        return path + ": checksum MISMATCH" + (detail.empty() ? "" : " (" + detail + ")");
    case EFileSum::NotClosed:
        return path + ": no checksum file " + BaseName(sidecar) +
               ": the logger did not close this file (it was killed or crashed while writing "
               "it; it is sealed when the logger starts again), or its checksum was off";
    case EFileSum::Open:
        return path + ": no checksum file yet: the logger is writing this file now (its "
                      "checksum file comes when it is closed)";
    case EFileSum::Unreadable:
        return path + ": checksum file " + BaseName(sidecar) + " cannot be read: " + detail;
    }
    return path;
}

} // namespace checksum
