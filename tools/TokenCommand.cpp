#include "tools/TokenCommand.h"

#include "tokens/GetToken.h"

#include <QByteArray>

#include <cstdio>
#include <string>

namespace tokencommand {

const char* const kHelp =
    R"(Parameters (the suite under $VORM_ROOT, default /var/lib/vorm; run as its owner):
  token list          every token with its kind and value
  token get NAME      the value of NAME
  token set NAME VALUE
                      write VALUE to NAME in vorm.db and in ORMTokens.json, under the
                      token store's lock, as the suite's processes read them
)";

namespace {

constexpr int kOk = 0;
constexpr int kUsage = 2;
constexpr int kError = 3;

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

int Usage(const char* text) {
    std::fprintf(stderr, "daxctl: %s\nusage: daxctl token list | get NAME | set NAME VALUE\n",
                 text);
    return kUsage;
}

} // namespace

int Run(int argc, char** argv) {
    if (argc < 1)
        return Usage("token needs list, get or set");
    const std::string action = argv[0];
    if (action == "--help" || action == "-h") {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (!(action == "list" && argc == 1) && !(action == "get" && argc == 2) &&
        !(action == "set" && argc == 3))
        return Usage(("wrong arguments for token " + action).c_str());
    // The token store's notes are its own; daxctl reports plainly.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    CGetToken& store = TheTokenStore();
    if (action == "set") {
        std::string error;
        if (store.setToken(argv[1], argv[2], error) != 0) {
            std::fprintf(stderr, "daxctl: %s\n", error.c_str());
            return kError;
        }
        std::printf("%s = %s\n", argv[1], argv[2]);
        return kOk;
    }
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
    const auto it = store.tokens().find(argv[1]);
    if (it == store.tokens().end()) {
        std::fprintf(stderr, "daxctl: no token %s\n", argv[1]);
        return kError;
    }
    std::printf("%s\n", ValueOf(it->second).c_str());
    return kOk;
}

} // namespace tokencommand
