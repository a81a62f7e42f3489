/*
 * Fills the ZUNO table with stubs: opening and the presence check return 0, and sent data is
 * ignored.
 */
#include "channeloutput/ZUNOOutput.h"

namespace {

int zunoCountChannels(void*) {
    return 0;
}
int zunoOpen(const char*, void**) {
    return 0;
}
void zunoClose(void*) {}
int zunoIsPresent() {
    return 0;
}
void zunoSend(void*, const char*, unsigned int) {}

} // namespace

LegacyChannelOutput ZUNOOutput = {zunoCountChannels, zunoOpen, zunoClose, zunoIsPresent,
                                  nullptr,           zunoSend, nullptr,   nullptr};
