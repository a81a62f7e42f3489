// The effect table. Ids without an effect carry a "RSVD" text, which the engine refuses as an effect choice.
#include "FX_fcn.h"
#include "wled.h"

namespace {

// Fills the segment with colour slot 0.
uint16_t mode_static() {
    WS2812FX* s = strip();
    s->segments[s->segmentIndex].fill(s->currentColors[0]);
    return s->frameTime;
}

const char _data_FX_MODE_STATIC[] = "Solid";
const char _data_RESERVED[] = "RSVD";

} // namespace

void WS2812FX::setupEffectData() {
    modeFunctions.assign(modeCount, mode_static);
    modeData.assign(modeCount, _data_RESERVED);
    modeData[0] = _data_FX_MODE_STATIC;
}
