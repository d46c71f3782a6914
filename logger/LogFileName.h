// Pure text rules of datagram log file names: token expansion, the forced extension, the
// directory part and the name an existing file is moved aside to.
#pragma once

#include <ctime>
#include <string>

// "dir" + "\" + "pattern"; the "\" is added even when the directory ends with one.
std::string JoinLogPath(const std::string& directory, const std::string& pattern);

// Replaces every _TOKY_, _TOKM_, _TOKD_, _TOKH_, _TOKN_, _TOKS_ (in this order, also inside the
// directory part) by the fields of utc.
std::string ExpandFileName(const std::string& path, const std::tm& utc);

// Cuts the path's file name (after its last "\" or "/") at its last "." (if any) and appends
// ".dax". A "." of the directory never cuts: the file stays in its directory.
std::string ForceDaxExtension(const std::string& path);

// Directory part: up to and including the last ':', '\' or '/' (empty when none).
std::string DirectoryPart(const std::string& path);

// The moved-aside name: the first ".dax" of the file name (after its last "\" or "/") and the
// character after it replaced by the local-time suffix "_yymmddHHMMSS" ("0000000000" without a
// clock), then ".dax" appended. One in the directory is left alone: the file stays where it is.
std::string MovedAsideName(const std::string& path, const std::tm* local);

// The moved-aside name with "_n" before its final ".dax", for when that name is taken (n >= 1).
std::string NumberedName(const std::string& movedAsideName, int n);

// Whether the file a pattern names (its extension forced) lies outside the directory it is
// joined to: a ".." among its "\" or "/" separated parts climbs above it. Tokens expand to
// digits and change no part into "..", so the pattern is judged as it stands.
bool PatternLeavesDirectory(const std::string& pattern);

// Runs of "/" and of "\" collapsed to one each, as message 1450 reports a file name.
std::string CollapseSeparatorRuns(const std::string& path);
