#pragma once

#include <string>

#include <json/json.h>

// SEAM: answers the daemon needs from subsystems that are not part of it yet: media output volume.
// Each function stands for the call named beside it and gives what that subsystem gives when it is idle (nothing
// playing). When a subsystem lands, its callers switch to the real call and its functions here go.
namespace SubsystemSeams {

// getVolume(), setVolume(volume) of media output: the volume is kept, clamped to 0..100, and applied nowhere.
int getVolume();
void setVolume(int volume);

} // namespace SubsystemSeams
