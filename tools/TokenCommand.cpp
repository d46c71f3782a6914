/*
 * Carries out daxctl token by checking the words given, checking that a suite exists under the
 * data directory, and then working through the token store that TheTokenStore returns. A set is
 * first checked against the token's range, when tokenrange knows one and the value reads as a
 * 32-bit integer, and is then written with setToken, without readJson. List and get call readJson
 * first and print from the store's tokens map. Every path ends in kOk, kUsage or kError.
 */
#include "tools/TokenCommand.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tokens/GetToken.h"
#include "tokens/TokenRanges.h"

#include <QByteArray>

#include <climits>
#include <cstdio>
#include <string>

namespace tokencommand {

// Printed for "daxctl token --help", and printed after daxctl's own help by "daxctl --help".
const char* const kHelp =
    R"(Parameters (the suite under $VORM_ROOT, default /var/lib/vorm; run as its owner):
  token list          every token with its kind and value
  token get NAME      the value of NAME
  token set NAME VALUE
                      write VALUE to NAME in vorm.db and in ORMTokens.json, under the
                      token store's lock, as the suite's processes read them; a value
                      outside the token's range (a port 1 to 65535, a switch 0 or 1,
                      minutes at least 1, ...) is refused
)";

namespace {

constexpr int kOk = 0;
constexpr int kUsage = 2;
constexpr int kError = 3;

// Gives list a word for the record's kind. The numbers match ValueOf's cases, and any other kind
// prints "?".
const char* KindName(int32_t kind) {
    switch (kind) {
    case 1:
        return "float";
    case 2:
        return "integer";
    case 3:
        return "text";
    default:
        return "?";
    }
}

// Returns the field that belongs to the kind. Floats go through %g, so 0.5 prints "0.5" and
// 0.0000001 prints "1e-07". Every kind other than 1 and 2 prints textValue.
std::string ValueOf(const STokenRecord& r) {
    switch (r.kind) {
    case 1: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", r.floatValue);
        return text;
    }
    case 2:
        return std::to_string(r.integerValue);
    default:
        return r.textValue;
    }
}

// Returns kUsage so that each caller can end with "return Usage(...)".
int Usage(const char* text) {
    std::fprintf(stderr, "daxctl: %s\nusage: daxctl token list | get NAME | set NAME VALUE\n",
                 text);
    return kUsage;
}

} // namespace

int Run(int argc, char** argv) {
    // argv begins after the word "token", so argc 0 means no action was named.
    if (argc < 1)
        return Usage("token needs list, get or set");
    const std::string action = argv[0];
    if (action == "--help" || action == "-h") {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    // Each action has an exact word count: list alone, get NAME, set NAME VALUE. For example,
    // "get" with no name has argc 1 and is refused here.
    if (!(action == "list" && argc == 1) && !(action == "get" && argc == 2) &&
        !(action == "set" && argc == 3))
        return Usage(("wrong arguments for token " + action).c_str());
    // The token store's notes and warnings ("Couldn't open file.") are its own; daxctl says
    // plainly what went wrong.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    const std::string data = platform::NativePath(platform::SuiteDataDirectory());
    // The suite counts as absent only when both vorm.db and ORMTokens.json are missing.
    if (!platform::Exists(data + "vorm.db") && !platform::Exists(data + "ORMTokens.json")) {
        const std::string root = platform::VormRoot();
        std::fprintf(stderr,
                     "daxctl: no suite under %s (%svorm.db is missing; VORM_ROOT names the root, "
                     "var/ of the checkout for scripts/run); provision one with: %s\n",
                     root.c_str(), data.c_str(), platform::ProvisionCommand(root).c_str());
        return kError;
    }
    CGetToken& store = TheTokenStore();
    if (action == "set") {
        // A value the logger could not use is refused here rather than replaced at its start.
        if (const tokenrange::SRange* range = tokenrange::Find(argv[1])) {
            // A token that Find does not know skips this check, and the store alone judges its
            // value.
            bool number = false;
            // number is true only when the whole argument reads as an integer. "8080" gives 8080,
            // while "abc" or "1.5" leaves number false, so the value goes to the store unchecked.
            const qlonglong value = QByteArray(argv[2]).toLongLong(&number);
            // Past 32 bits it is no integer of the store's, which says so.
            if (number && value >= INT32_MIN && value <= INT32_MAX &&
                !tokenrange::Holds(*range, value)) {
                // A wrong command line, not a system that refused.
                std::fprintf(stderr, "daxctl: %s takes %s, not %s\n", argv[1],
                             tokenrange::Describe(*range).c_str(), argv[2]);
                return kUsage;
            }
        }
        std::string error;
        // A nonzero result means the store refused, and error holds the store's reason.
        if (store.setToken(argv[1], argv[2], error) != 0) {
            std::fprintf(stderr, "daxctl: %s\n", error.c_str());
            return kError;
        }
        std::printf("%s = %s\n", argv[1], argv[2]);
        return kOk;
    }
    // list and get read the store first, since tokens() is printed from what readJson loaded.
    if (!store.readJson()) {
        std::fprintf(stderr, "daxctl: the token store under %s cannot be read\n",
                     qgetenv("VORM_ROOT").isEmpty() ? "/var/lib/vorm"
                                                    : qgetenv("VORM_ROOT").constData());
        return kError;
    }
    if (action == "list") {
        for (const auto& [token, record] : store.tokens())
            std::printf("%-34s %-8s %s\n", token.c_str(), KindName(record.kind),
                        ValueOf(record).c_str());
        return kOk;
    }
    // Only get reaches this point, and the name must match exactly. An unknown name gives exit 3.
    const auto it = store.tokens().find(argv[1]);
    if (it == store.tokens().end()) {
        std::fprintf(stderr, "daxctl: no token %s\n", argv[1]);
        return kError;
    }
    std::printf("%s\n", ValueOf(it->second).c_str());
    return kOk;
}

} // namespace tokencommand
