// Runs discovery over one device for the integration tests:
//   discovery_probe IP HTML_FILE
// Prints the record NetworkController::DetectControllerViaHTML makes as one line of JSON, or "null". Log lines go to
// standard error.
#include <cstdio>

#include "NetworkController.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    SetLogFile("stderr", false);
    if (!FileExists(argv[2]))
        return 2;
    std::string html = GetFileContents(argv[2]);
    NetworkController* nc = NetworkController::DetectControllerViaHTML(argv[1], html);
    if (!nc) {
        printf("null\n");
        return 0;
    }
    Json::Value r;
    r["ip"] = nc->ip;
    r["hostname"] = nc->hostname;
    r["vendor"] = nc->vendor;
    r["typeId"] = nc->typeId;
    r["typeStr"] = nc->typeStr;
    r["ranges"] = nc->ranges;
    r["version"] = nc->version;
    r["uuid"] = nc->uuid;
    r["majorVersion"] = nc->majorVersion;
    r["minorVersion"] = nc->minorVersion;
    r["systemMode"] = nc->systemMode;
    r["multiSyncEnabled"] = nc->multiSyncEnabled;
    printf("%s\n", SaveJsonToString(r, "").c_str());
    delete nc;
    return 0;
}
