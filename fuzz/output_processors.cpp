// Arbitrary bytes as "config/outputprocessors.json": every processor type built from its members, the ranges the
// list reports, then one frame through the list.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInstall.h"
#include "Sequence.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "log.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    QLXLogger::INSTANCE.Init();
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole channel buffer, as the frame engine hands it over; filled once, processors change it as they go.
    static std::vector<unsigned char> frame = [] {
        std::vector<unsigned char> f(QLXD_MAX_CHANNELS);
        for (size_t i = 0; i < f.size(); i++)
            f[i] = (unsigned char)(i * 7);
        return f;
    }();
    WriteFuzzFile(FuzzMediaPath("config/outputprocessors.json"),
                  std::string(reinterpret_cast<const char*>(data), size));
    outputProcessors.removeAll();
    outputProcessors.loadFromConfigFile();
    // The set-up clips what is reported to the channel buffer; here the reports are only gathered.
    outputProcessors.GetRequiredChannelRanges([](int, int) {});
    outputProcessors.ProcessData(frame.data());
    outputProcessors.removeAll();
    return 0;
}
