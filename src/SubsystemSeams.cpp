#include "SubsystemSeams.h"

namespace SubsystemSeams {

bool IsOverlayingVideo() {
    return false;
}

void ProcessVideoOverlay(int) {}

} // namespace SubsystemSeams
