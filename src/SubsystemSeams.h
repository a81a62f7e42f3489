#pragma once

// SEAM: answers the daemon needs from subsystems that are not part of it yet: the video overlay.
// Each function stands for the call named beside it and gives what that subsystem gives when it is idle (nothing
// playing). When a subsystem lands, its callers switch to the real call and its functions here go.
namespace SubsystemSeams {

// SDLOutput::IsOverlayingVideo(), SDLOutput::ProcessVideoOverlay(ms): no video is laid over the frame.
bool IsOverlayingVideo();
void ProcessVideoOverlay(int ms);

} // namespace SubsystemSeams
