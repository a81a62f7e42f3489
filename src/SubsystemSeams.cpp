#include "SubsystemSeams.h"

#include <algorithm>
#include <atomic>

namespace SubsystemSeams {

namespace {
// The media output's default volume.
std::atomic<int> volume{70};
} // namespace

int getVolume() {
    return volume;
}

void setVolume(int v) {
    volume = std::clamp(v, 0, 100);
}

} // namespace SubsystemSeams
