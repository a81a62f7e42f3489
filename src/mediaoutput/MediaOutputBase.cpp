/*
 * Gives outputs do-nothing defaults to override and keeps the process ID and pipe ends of a child
 * that plays the media.
 */
#include "MediaOutputBase.h"

#include <sys/wait.h>
#include <unistd.h>

#include "log.h"

MediaOutputBase::MediaOutputBase() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "MediaOutputBase::MediaOutputBase()\n");
}

MediaOutputBase::~MediaOutputBase() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "MediaOutputBase::~MediaOutputBase()\n");
    // During destruction this class's own Close is the one that can still run.
    MediaOutputBase::Close();
}

int MediaOutputBase::Start(int) {
    return 0;
}

int MediaOutputBase::Stop() {
    return 0;
}

int MediaOutputBase::Process() {
    return 0;
}

int MediaOutputBase::AdjustSpeed(float) {
    return 1;
}

void MediaOutputBase::SetVolume(int) {}

int MediaOutputBase::Close() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "MediaOutputBase::Close\n");
    std::lock_guard<std::mutex> lock(m_outputLock);
    for (int& fd : m_childPipe) {
        // Zero marks an end as closed, so a repeated Close cannot close a descriptor number reused
        // elsewhere.
        if (fd) {
            close(fd);
            fd = 0;
        }
    }
    return 1;
}

int MediaOutputBase::IsPlaying() {
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_childPID > 0;
}

int MediaOutputBase::ChildPID() {
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_childPID;
}

void MediaOutputBase::ForgetChild() {
    std::lock_guard<std::mutex> lock(m_outputLock);
    m_childPID = 0;
}

bool MediaOutputBase::isChildRunning() {
    if (m_childPID <= 0)
        return false;
    int status = 0;
    // Zero means still running; an ended child is reaped here, and later calls return false too.
    return waitpid(m_childPID, &status, WNOHANG) == 0;
}
