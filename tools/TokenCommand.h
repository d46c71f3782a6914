// daxctl token: reads and sets the suite's tokens the way the suite does, in vorm.db and in its
// cache ORMTokens.json under the token store's lock, so that the logger and the suite's other
// processes read the new value the next time they ask.
#pragma once

namespace tokencommand {

// argv[0] is "get", "set" or "list"; the suite root is $VORM_ROOT. The exit status: 0 done,
// 2 usage error, 3 the store refused (no such token, a value of the wrong kind, a lock held).
int Run(int argc, char** argv);

// The lines of "daxctl --help" about it.
extern const char* const kHelp;

} // namespace tokencommand
