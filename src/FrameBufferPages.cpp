/*
 * Decides which page is written and which is shown, and clears pages. SyncDisplay shows the write
 * page on request; SyncLoopFB instead shows pages marked in pageReady, one per vertical blank.
 * Both go through ShowPage, each with its own flag for the first showing.
 */
#include "FrameBuffer.h"

#include <cstring>
#include <ctime>

void FrameBuffer::NextPage(bool display) {
    if (pages == 1)
        return;
    std::atomic<int>& page = display ? displayPage : writePage;
    page = (page.load() + 1) % pages;
}

// The first DRM showing must set the mode along with the buffer; later ones only flip. Master is
// held just for the call.
void FrameBuffer::ShowPage(int page, bool& shownBefore) {
    if (useDRM) {
        dev->setMaster(fd);
        if (!shownBefore)
            dev->setCrtc(fd, crtcId, fbIds[page], connectorId, mode);
        else
            dev->pageFlip(fd, crtcId, fbIds[page]);
        shownBefore = true;
        dev->dropMaster(fd);
    } else {
        fb_var_screeninfo v = vInfo;
        // With 480 rows, page 1 starts at row 480. A copy is changed, so vInfo keeps offset 0.
        v.yoffset = page * vInfo.yres;
        dev->panDisplay(fd, v);
    }
}

void FrameBuffer::SyncDisplay(bool force) {
    if (fd < 0 || !force || pages == 1)
        return;
    ShowPage(writePage, syncShown);
}

void FrameBuffer::Clear() {
    if (!pageBuffers.empty())
        memset(WritePageBuffer(), 0, pageSize);
}

void FrameBuffer::ClearAllPages() {
    for (uint8_t* page : pageBuffers)
        memset(page, 0, pageSize);
}

void FrameBuffer::WaitForVSync() {
    bool waited = useDRM ? dev->waitVBlank(fd) : dev->waitForVSync(fd);
    if (waited)
        return;
    // Without a vertical blank to wait for, look again in a millisecond rather than spin.
    if (!syncDeadline.tv_sec)
        clock_gettime(CLOCK_MONOTONIC, &syncDeadline);
    syncDeadline.tv_nsec += 1000000;
    if (syncDeadline.tv_nsec >= 1000000000) {
        syncDeadline.tv_nsec -= 1000000000;
        syncDeadline.tv_sec++;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &syncDeadline, nullptr);
}

void FrameBuffer::SyncLoopFB() {
    if (pages == 1)
        return;
    while (running) {
        WaitForVSync();
        int p = writePage;
        // If the write page is not ready but the next one is, the loop moves on to it, so a
        // skipped page does not stall the display.
        int next = (p + 1) % pages;
        if (!pageReady[p] && pageReady[next]) {
            p = next;
            writePage = p;
        }
        if (pageReady[p]) {
            ShowPage(p, syncLoopShown);
            pageReady[p] = false;
            writePage = (p + 1) % pages;
        }
    }
}
