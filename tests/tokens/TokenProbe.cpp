// A plain process that reads integer tokens from the process-wide store, built at static
// initialisation as in the logger, and prints them one per line.
#include "tokens/GetToken.h"

#include <cstdio>

static CGetToken& gTokens = TheTokenStore();

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("%d\n", gTokens.getTokValueInt(argv[i]));
    return 0;
}
