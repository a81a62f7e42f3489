// qlxmm: shows and sets the pixel-overlay models of the running daemon, copies raw data into a model's shared
// overlay buffer and sets single-channel overrides.
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "SafeJson.h"
#include "UrlModule.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "overlays/SharedMemoryBlock.h"
#include "qlx-version.h"

namespace {

// The HTTP helpers come from the URL library, loaded on the first request, so that the version, the usage text and
// the errors found before any request need no libcurl.
bool urlGet(const std::string& url, std::string& response) {
    // A missing URL library and a failed request both come back as false, so callers have a single
    // failure path to handle.
    UrlModule* http = UrlModule::Get();
    return http && http->UrlGet(url, response);
}

bool urlPut(const std::string& url, const std::string& body, std::string& response) {
    UrlModule* http = UrlModule::Get();
    return http && http->UrlPut(url, body, response);
}

const std::string DAEMON = "http://127.0.0.1:32322";

void usage(const char* program) {
    printf("Usage: %s [OPTIONS]\n"
           "\n"
           "  Options:\n"
           "   -V, --version          - Print version information\n"
           "   -c CHANNEL -s VALUE    - Set channel number CHANNEL to VALUE\n"
           "                            VALUE of -1 will delete the range\n"
           "   -m MODEL               - List info about Pixel Overlay MODEL\n"
           "   -m MODEL -o MODE       - Set Pixel Overlay mode, Mode is one of:\n"
           "                            off, on, transparent, transparentrgb\n"
           "   -m MODEL -f FILENAME   - Copy raw FILENAME data to MODEL\n"
           "   -m MODEL -s VALUE      - Fill MODEL with VALUE for all channels\n"
           "   -h                     - This help output\n",
           program);
}

// A model name as one path segment of a URL; without the URL library no request goes out anyway.
std::string modelPath(const std::string& model) {
    UrlModule* http = UrlModule::Get();
    return DAEMON + "/overlays/model/" + (http ? http->Escaped(model) : model);
}

// The result doubles as the process exit code: 0 when the request succeeded, 1 otherwise. The
// response is printed in both cases.
int put(const std::string& url, const std::string& body) {
    std::string response;
    bool ok = urlPut(url, body, response);
    printf("Response: %s\n", response.c_str());
    return ok ? 0 : 1;
}

// A reply counts as a model only when it parses to a JSON object with a "Name" member. Anything
// else, including a failed request, ends in the same message. The order of the tests matters,
// because isMember() may only be asked of an object or null. On success the caller reads the
// model's sizes and state from info.
bool getModel(const std::string& model, Json::Value& info) {
    std::string response;
    if (!urlGet(modelPath(model), response) || !LoadJsonFromString(response, info) || !info.isObject() ||
        !info.isMember("Name")) {
        printf("ERROR: Could not find model %s\n", model.c_str());
        return false;
    }
    return true;
}

int SetBlockActive(const std::string& model, int mode) {
    return put(modelPath(model) + "/state", "{\"State\": " + std::to_string(mode) + "}");
}

// main() gets here only with a value of 0 or more, because a negative one shows the model's
// details instead.
int FillMappedBlock(const std::string& model, int value) {
    return put(modelPath(model) + "/fill", "{ \"Value\": " + std::to_string(value) + " }");
}

// Negative values are commands, not channel data. -1 deletes the range at the given channel, while
// a lower one such as -2 deletes all ranges and leaves the channel out of the request. From 0 up,
// the value is sent as the channel's override.
int SetChannelMemoryMap(const std::string& channel, int value) {
    if (value == -1)
        return put(DAEMON + "/overlays/range/" + channel, "{\"delete\": true}");
    if (value < 0)
        return put(DAEMON + "/overlays/range", "{\"deleteAll\": true}");
    return put(DAEMON + "/overlays/range/" + channel, "{\"Value\": " + std::to_string(value) + "}");
}

int DumpMappedBlockInfo(const std::string& model) {
    Json::Value info;
    if (!getModel(model, info))
        return 1;
    int start = intOf(info["StartChannel"], 0);
    int count = intOf(info["ChannelCount"], 0);
    printf("Block Name: %s\n", textOf(info["Name"]).c_str());
    // The range is printed with both ends included, hence the -1: start 1 with 300 channels shows
    // as 1-300.
    printf("Channels  : %d-%d (%d channels)\n", start, start + count - 1, count);
    printf("String Cnt: %d\n", intOf(info["StringCount"], 0));
    printf("Strand Cnt: %d\n", intOf(info["StrandsPerString"], 0));
    printf("Layout    : %dx%d\n", intOf(info["width"], 0), intOf(info["height"], 0));
    printf("Status    : ");
    // The order matches the names that -o accepts, so index 2 is transparent in both places. A
    // missing isActive becomes -1, and the range test below keeps such a state from indexing
    // outside the array.
    const char* states[] = {"Idle\n", "Active\n", "Active (Transparent)\n", "Active (Transparent RGB)\n"};
    int state = intOf(info["isActive"], -1);
    if (state >= 0 && state < 4)
        printf("%s", states[state]);
    printf("Effect running : ");
    // asBool() throws on a string or an object, so the type is tested first. A missing member is
    // null and prints as No.
    if (info["effectRunning"].isBool() && info["effectRunning"].asBool())
        printf("Yes - %s\n", textOf(info["effectName"]).c_str());
    else
        printf("No\n");
    return 0;
}

// The daemon is asked first because its ChannelCount decides how many bytes the file has to
// supply. A longer file is read only up to that count.
int CopyFileToMappedBlock(const std::string& model, const std::string& file) {
    Json::Value info;
    if (!getModel(model, info))
        return 1;
    if (!FileExists(file)) {
        printf("ERROR: Input file %s does not exist!\n", file.c_str());
        return 1;
    }
    FILE* in = fopen(file.c_str(), "rb");
    if (!in) {
        printf("ERROR: Unable to open input file %s: %s", file.c_str(), strerror(errno));
        return 1;
    }
    // A negative count would turn into a huge unsigned size for the vector, so it is raised to 0.
    int count = std::max(0, intOf(info["ChannelCount"], 0));
    std::vector<uint8_t> data(count);
    int got = (int)fread(data.data(), 1, count, in);
    fclose(in);
    // A short file is turned away before the shared buffer is opened, so a partial image never
    // overwrites what is there.
    if (got < count) {
        printf("WARNING: Expected %d bytes of data but only read %d.\n", count, got);
        return 1;
    }
    // The block is the daemon's: it is opened, never made, and never written past its pixels.
    std::string name = textOf(info["Name"]);
    // Slashes become underscores so that the name adds no further path separators: model "A/B"
    // looks for a buffer ending in "A_B".
    std::replace(name.begin(), name.end(), '/', '_');
    // Three bytes per pixel, with the product widened to size_t by the cast. A 10x5 model gives
    // 150 bytes, and the block is opened with 162 because 12 bytes precede the pixels.
    size_t pixelBytes = (size_t)std::max(0, intOf(info["width"], 0)) * std::max(0, intOf(info["height"], 0)) * 3;
    SharedMemoryBlock block;
    if (!block.openExisting("/QLX-Model-Overlay-Buffer-" + name, pixelBytes + 12)) {
        printf("ERROR: Could not open the overlay buffer of model %s\n", model.c_str());
        return 1;
    }
    // ChannelCount and the pixel size are separate figures from the daemon, so the smaller one
    // limits the copy. With 200 channels on a 10x5 model, 150 bytes are written.
    memcpy(block.data() + 12, data.data(), std::min(pixelBytes, data.size()));
    // Bit 0 of the 32-bit word at offset 8 is raised only after the pixels are in place. The
    // atomic OR keeps the word's other bits, even if another process changes them at the same
    // moment.
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(block.data() + 8)).fetch_or(1u);
    printf("Data imported\n");
    return 0;
}

// Nine digits at most keep the number within an int: 999999999 passes and 1000000000 is refused.
// The text becomes part of a URL path, so signs, spaces and slashes are refused as well.
bool isDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Options are only collected in the loop, and the request goes out afterwards, so their order on
// the command line does not matter. With a model given, -o takes precedence over -f, and -f over
// -s; a channel is looked at only when there is no model.
int main(int argc, char** argv) {
    // The tool's answer is what it prints; the library's log lines would only run into it.
    SetLogFile("", false);
    std::string blockName;
    std::string inputFilename;
    std::string channels;
    int isActive = -1;
    int channelData = -1;
    bool haveModel = false;
    bool haveChannel = false;

    // Long names return the letter of their short form, so one switch serves both. getopt_long()
    // needs the zeroed last entry to find the end.
    static struct option longOptions[] = {{"mapname", required_argument, nullptr, 'm'},
                                          {"overlaymode", required_argument, nullptr, 'o'},
                                          {"filename", required_argument, nullptr, 'f'},
                                          {"channel", required_argument, nullptr, 'c'},
                                          {"setvalue", required_argument, nullptr, 's'},
                                          {"displayvers", no_argument, nullptr, 'V'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "m:o:f:t:c:s:hV", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'm':
            blockName = optarg;
            haveModel = true;
            break;
        case 'o': {
            // The position in this array is the number sent as "State", so transparent sends 2.
            // Reordering the names would change what is requested.
            const char* modes[] = {"off", "on", "transparent", "transparentrgb"};
            for (int i = 0; i < 4; i++)
                if (!strcmp(optarg, modes[i]))
                    isActive = i;
            break;
        }
        case 'f':
            inputFilename = optarg;
            break;
        case 'c':
            channels = optarg;
            haveChannel = true;
            break;
        case 's':
            channelData = (int)strtol(optarg, nullptr, 10);
            break;
        case 'V':
            printVersionInfo();
            return 0;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }

    if (haveModel) {
        if (isActive != -1)
            return SetBlockActive(blockName, isActive);
        if (!inputFilename.empty())
            return CopyFileToMappedBlock(blockName, inputFilename);
        if (channelData < 0)
            return DumpMappedBlockInfo(blockName);
        return FillMappedBlock(blockName, channelData);
    }
    if (haveChannel) {
        if (!isDigits(channels)) {
            printf("ERROR: The channel must be a number: %s\n", channels.c_str());
            return 1;
        }
        // Only the upper end is capped: 300 is sent as 255, while -1 and lower pass unchanged
        // because they select a deletion.
        return SetChannelMemoryMap(channels, std::min(channelData, 255));
    }
    usage(argv[0]);
    return 1;
}
