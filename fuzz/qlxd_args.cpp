// Arbitrary bytes as qlxd's command line (arguments separated by 0x00): options, their values, log levels and
// loggers, modes. Help, version, hardware detection and bad options end the process there; here they end the run.
#include <cstdint>

#include "FuzzArguments.h"
#include "FuzzExit.h"
#include "FuzzInstall.h"
#include "QLXDOptions.h"
#include "log.h"
#include "settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    EnterFuzzInstallation(*argv);
    QLXLogger::INSTANCE.Init();
    LoadSettings("qlxd");
    SilenceFuzzLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArguments args("qlxd", data, size);
    {
        FuzzScratchFolder scratch;
        try {
            parseArguments(args.argc(), args.argv());
        } catch (const FuzzExit&) {
        }
        SilenceFuzzLog();
    }
    return 0;
}
