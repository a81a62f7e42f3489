/*
 * Plays media files in the background, each as a self-owning object found by name in a locked map.
 * The end of a play is handed from libvlc's thread to a new one, which either restarts the play or
 * stops and deletes the object. Stop commands clear the loops and stop the player, leaving
 * deletion to that end path.
 */
#include "mediaoutput/VLCPlayData.h"

#include <thread>

#include "common.h"
#include "log.h"

std::map<std::string, VLCPlayData*> runningCommandMedia;
std::mutex runningMediaLock;

VLCPlayData::VLCPlayData(const std::string& name, int loopsRemaining, int adjust)
    : VLCOutput(name, &status, "--hdmi--"), mediaName(name), volumeAdjust(adjust), m_loopsRemaining(loopsRemaining) {
    SetVolumeAdjustment(volumeAdjust);
    // A file that did not open never plays and never reports an end: the caller deletes it at once.
    if (!IsOpen())
        return;
    std::lock_guard<std::mutex> lock(runningMediaLock);
    runningCommandMedia[mediaName] = this;
}

VLCPlayData::~VLCPlayData() {
    std::lock_guard<std::mutex> lock(runningMediaLock);
    auto it = runningCommandMedia.find(mediaName);
    // A later play may have taken the name over; its entry must survive this object's end.
    if (it != runningCommandMedia.end() && it->second == this) {
        runningCommandMedia.erase(it);
        LogDebug(QLXLogger::INSTANCE.Command, "Removed cached VLCPlayData for file: \"%s\"\n", mediaName.c_str());
    }
}

void VLCPlayData::Stopped() {
    // Reported on libvlc's event thread, which must neither wait for locks nor release the player it reports on.
    std::thread([this] {
        SetThreadName("qlx-media-end");
        playEnded();
    }).detach();
}

void VLCPlayData::playEnded() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // With 2 loops the file plays three times: two ends restart it (2 to 1, 1 to 0), the third
        // deletes it.
        if (m_loopsRemaining > 0) {
            m_loopsRemaining--;
            Restart();
            return;
        }
        Stop();
    }
    // Must come after the guard's scope, because the mutex is a member.
    delete this;
}

void VLCPlayData::StopLoops() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_loopsRemaining = 0;
    Stop();
}

void VLCPlayData::PlayInBackground(const std::string& mediaName, int loopsRemaining, int volumeAdjust) {
    auto* media = new VLCPlayData(mediaName, loopsRemaining, volumeAdjust);
    if (!media->Start(0))
        delete media;
}

bool VLCPlayData::StopInBackground(const std::string& mediaName) {
    // Held across StopLoops so the object cannot vanish meanwhile: its destructor needs this lock
    // first.
    std::lock_guard<std::mutex> lock(runningMediaLock);
    auto it = runningCommandMedia.find(mediaName);
    if (it == runningCommandMedia.end())
        return false;
    it->second->StopLoops();
    return true;
}

void VLCPlayData::StopAllInBackground() {
    std::lock_guard<std::mutex> lock(runningMediaLock);
    for (auto& [name, media] : runningCommandMedia) {
        LogDebug(QLXLogger::INSTANCE.Command, "Stopping: \"%s\"\n", name.c_str());
        media->StopLoops();
    }
}
