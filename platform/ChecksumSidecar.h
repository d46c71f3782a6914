// The checksum file beside a log file: "<file>.sha256", one line as sha256sum writes it (the hash
// in lower-case hex, two blanks, the file's name without its directory), so that a copy of a
// directory is checked with "sha256sum -c *.sha256". It names its file: a file that moves needs
// its checksum file rewritten, not only renamed.
#pragma once

#include <string>

namespace platform {

// "<path>.sha256".
std::string SidecarPath(const std::string& nativePath);

// The line for a file name (no directory), escaped as sha256sum escapes "\", newline and CR.
std::string SidecarLine(const std::string& hexDigest, const std::string& fileName);

// Reads such a line (also sha256sum's binary form "hash *name"); the hash comes back in lower
// case. False when it is not one hash and one name.
bool ParseSidecarLine(const std::string& text, std::string& hexDigest, std::string& fileName);

// Writes the checksum file of the file whole or not at all: a temporary file, fsync, rename over
// the name, fsync of the directory. 0 or the errno of the failing step (nothing is left behind).
int WriteSidecar(const std::string& nativePath, const std::string& hexDigest);

// The hash and name recorded in the file's checksum file: 0, ENOENT when there is none, EINVAL
// when it holds no checksum line, else errno. Never blocks on a FIFO of that name.
int ReadSidecar(const std::string& nativePath, std::string& hexDigest, std::string& fileName);

// Follows a move of the file from one name to another (made just before, in the same
// directory): a checksum file of the old name that names it moves to the new name, never over an
// existing file, and the directory is synced (the file's move with it); then it is rewritten to
// name the new name. When that cannot be written (a full disk) it stays as moved (right hash, old
// name inside) and the error is returned, for the caller to write it later with the hash given in
// digest. 0 when moved, ENOENT when there was none, EINVAL when it names another file (it is left
// alone; nothing is synced in either case), EEXIST when the new name's is taken (it is kept, the
// old one removed), else errno.
int MoveSidecar(const std::string& fromNative, const std::string& toNative,
                std::string* digest = nullptr);

} // namespace platform
