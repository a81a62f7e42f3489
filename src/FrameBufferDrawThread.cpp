/*
 * Runs the drawing side of the frame buffer. FBStartDraw settles the transition and wakes the
 * thread in DrawLoop, which calls Draw when newData is set. With autoSync the thread runs
 * SyncLoopFB instead and draws no transitions. wakeLock guards the wake-up flag, while bufferLock
 * is held for a whole drawing.
 */
#include "FrameBuffer.h"

#include <pthread.h>

#include <cstdlib>

// rand_r keeps its state in randomSeed, and both FBStartDraw and the draw thread come here, hence
// the lock.
int FrameBuffer::Random() {
    std::lock_guard<std::mutex> lock(randomLock);
    return rand_r(&randomSeed);
}

void FrameBuffer::FBStartDraw(int transition) {
    if (transition == IMAGE_TRANSITION_CONFIGURED)
        transition = transitionType;
    // The result lies in 1 to 13: a random 27 gives 1 + 27 % 13 = 2.
    if (transition == IMAGE_TRANSITION_RANDOM)
        transition = 1 + Random() % 13;
    {
        // Taken only to hand over the wake-up: the draw thread cannot miss it between its check and its wait.
        std::lock_guard<std::mutex> lock(wakeLock);
        currentTransition = transition;
        wakeRequested = true;
    }
    drawCondition.notify_one();
}

void FrameBuffer::DrawLoop() {
    pthread_setname_np(pthread_self(), "qlx-framebuffer");
    if (autoSync) {
        SyncLoopFB();
        return;
    }
    while (true) {
        {
            std::unique_lock<std::mutex> lock(wakeLock);
            // The condition covers spurious wake-ups and a request made before the wait began.
            drawCondition.wait(lock, [this] { return wakeRequested || !running; });
            wakeRequested = false;
        }
        if (!running)
            return;
        // Cleared before drawing: an image that arrives meanwhile is drawn after its own wake-up.
        if (newData.exchange(false)) {
            int t = currentTransition;
            if (t == IMAGE_TRANSITION_RANDOM) {
                t = 1 + Random() % 13;
                currentTransition = t;
            }
            Draw(t);
        }
    }
}

void FrameBuffer::Draw(int transition) {
    // The stepped transitions divide by width or height, so an empty image takes the plain copy.
    if (width == 0 || height == 0)
        transition = IMAGE_TRANSITION_NORMAL;
    std::lock_guard<std::mutex> lock(bufferLock);
    // Pause adds to this deadline. Left over from an earlier drawing, it would lie in the past and
    // the first pauses would not wait.
    clock_gettime(CLOCK_MONOTONIC, &stepDeadline);
    switch (transition) {
    case IMAGE_TRANSITION_SLIDE_UP:
        FBDrawSlideUp();
        break;
    case IMAGE_TRANSITION_SLIDE_DOWN:
        FBDrawSlideDown();
        break;
    case IMAGE_TRANSITION_SLIDE_LEFT:
        FBDrawSlideLeft();
        break;
    case IMAGE_TRANSITION_SLIDE_RIGHT:
        FBDrawSlideRight();
        break;
    case IMAGE_TRANSITION_WIPE_UP:
        FBDrawWipeUp();
        break;
    case IMAGE_TRANSITION_WIPE_DOWN:
        FBDrawWipeDown();
        break;
    case IMAGE_TRANSITION_WIPE_LEFT:
        FBDrawWipeLeft();
        break;
    case IMAGE_TRANSITION_WIPE_RIGHT:
        FBDrawWipeRight();
        break;
    case IMAGE_TRANSITION_WIPE_TO_H_CENTER:
        FBDrawWipeToHCenter();
        break;
    case IMAGE_TRANSITION_WIPE_FROM_H_CENTER:
        FBDrawWipeFromHCenter();
        break;
    case IMAGE_TRANSITION_HORZ_BLINDS_OPEN:
        FBDrawHorzBlindsOpen();
        break;
    case IMAGE_TRANSITION_HORZ_BLINDS_CLOSE:
        FBDrawHorzBlindsClose();
        break;
    case IMAGE_TRANSITION_MOSAIC:
        FBDrawMosaic();
        break;
    default:
        FBDrawNormal();
        break;
    }
}
