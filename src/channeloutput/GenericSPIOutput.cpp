/*
 * Sends the raw channel values over SPI. Init turns the configured speed into hertz, limits the
 * channel count and opens the port before the base Init runs, and RawSendData then passes each
 * frame straight to the transfer.
 */
#include "channeloutput/GenericSPIOutput.h"

#include <algorithm>
#include <cstdlib>

#include "SafeJson.h"
#include "Sequence.h"
#include "log.h"

GenericSPIOutput::GenericSPIOutput(unsigned int start, unsigned int count)
    : SPIChannelOutput("GenericSPIOutput", start, count) {}

int GenericSPIOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSPIOutput::Init()\n");
    const Json::Value& kHz = memberOf(config, "speed");
    // Without a configured speed the field stays 0, and that is what OpenPort receives.
    if (!kHz.isNull()) {
        long long hz = strtoll(textOf(kHz).c_str(), nullptr, 10);
        // Clamped in kHz first so the product cannot overflow.
        hz = std::clamp(hz, 0LL, (long long)MAX_SPEED_HZ) * 1000;
        // The setting is in kHz: 50 becomes 50000 Hz, while 10 would be 10000 Hz and is raised to
        // the 32000 minimum.
        speed = (int)std::clamp(hz, (long long)MIN_SPEED_HZ, (long long)MAX_SPEED_HZ);
    }
    LimitChannelCount("GenericSPI", QLXD_MAX_CHANNELS);
    if (!OpenPort(config, "Invalid Config for SPI.  Invalid port.\n", speed))
        return 0;
    return ThreadedChannelOutput::Init(config);
}

void GenericSPIOutput::RawSendData(unsigned char* channelData) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "GenericSPIOutput::RawSendData(%p)\n", channelData);
    if (hasPort())
        Transfer(channelData, (int)channelCount);
}
