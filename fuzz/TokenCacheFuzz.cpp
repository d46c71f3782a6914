// The token store's JSON cache as another process of the suite may have left it.

#include "tokens/GetToken.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string gRoot;      // the temporary VORM_ROOT
std::string gCachePath; // native path of ORMTokens.json

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void RemoveRoot() {
    if (!gRoot.empty())
        std::system(("rm -rf '" + gRoot + "'").c_str());
}

void WriteCache(const uint8_t* data, std::size_t size) {
    std::ofstream out(gCachePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

CGetToken& Store() {
    static std::unique_ptr<CGetToken> store(new CGetToken);
    return *store;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(Quiet);
    char dir[] = "/tmp/daxfuzz.XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    gRoot = dir;
    std::atexit(RemoveRoot);
    setenv("VORM_ROOT", dir, 1);
    unsetenv("ProgramData");
    const std::string data = gRoot + "/c/ProgramData/Varnholt Maritime/vorm";
    std::system(("mkdir -p '" + data + "' '" + gRoot + "/c/temp'").c_str());
    gCachePath = data + "/ORMTokens.json";
    const std::string valid = R"({"version":"1","tokens":[{"Name":"DAX_DATAPORT","Descr":"",)"
                              R"("Type":2,"Value":"3041"}]})";
    WriteCache(reinterpret_cast<const uint8_t*>(valid.data()), valid.size());
    if (Store().getTokValueInt("DAX_DATAPORT") != 3041)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    WriteCache(data, size);
    CGetToken& store = Store();
    store.readJson();
    // A cache that was not a JSON object is gone now; the lookups meet the missing file too.
    store.getTokValueInt("DAX_DATAPORT");
    store.getTokValueStr("DAX_CORR_DIR");
    return 0;
}
