/*
 * Drives a display through DRM dumb buffers. Cards 0 to 9 are searched for the connector named by
 * the configured device; its set-up picks a mode, creates one or two mapped pages and shows the
 * first. Any failure ends in DestroyFrameBufferDRM, which copes with a half-finished set-up, and
 * the caller then turns to fbdev.
 */
#include "FrameBuffer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "Warnings.h"
#include "log.h"

bool FrameBuffer::InitializeFrameBufferDRM() {
    if (!dev->drmAvailable())
        return false;
    for (int card = 0; card < 10; card++) {
        std::string path = "/dev/dri/card" + std::to_string(card);
        if (!dev->exists(path))
            continue;
        fd = dev->open(path);
        if (fd < 0)
            continue;
        // Setting the CRTC needs DRM master, so it is held during the set-up and dropped again
        // below.
        dev->setMaster(fd);
        std::vector<DRMConnectorInfo> connectors;
        if (!dev->getConnectors(fd, connectors)) {
            dev->close(fd);
            fd = -1;
            continue;
        }
        int result = 0; // 1 set up, -1 failed
        for (const auto& c : connectors) {
            if (DRMConnectorName(c.type, c.typeId) == device) {
                result = SetUpDRMConnector(fd, c) ? 1 : -1;
                break;
            }
        }
        dev->dropMaster(fd);
        if (result == 1)
            return true;
        DestroyFrameBufferDRM();
        // The named connector was found but could not be used, so the other cards are not tried.
        // With result 0 the search goes on.
        if (result == -1)
            return false;
    }
    return false;
}

bool FrameBuffer::SetUpDRMConnector(int card, const DRMConnectorInfo& connector) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Using FrameBuffer for %s\n", device.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "  Modes:\n");
    std::string warning = "Could not initialize framebuffer for " + device;
    if (!dev->getEncoderCrtc(card, connector.encoderId, crtcId)) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "DRM Could not get encoder.\n");
        WarningHolder::AddWarning(warning);
        return false;
    }
    if (connector.modes.empty()) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "DRM connector %s offers no modes\n", device.c_str());
        WarningHolder::AddWarning(warning);
        return false;
    }
    size_t chosen = 0;
    for (size_t i = 0; i < connector.modes.size(); i++) {
        const drmModeModeInfo& m = connector.modes[i];
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "    %d x %d   %d   %s\n", m.hdisplay, m.vdisplay, m.vrefresh,
                 (m.type & DRM_MODE_TYPE_PREFERRED) ? "(preferred)" : "");
        // The last mode large enough wins, preferred or not: for 800x600, the list 1920x1080,
        // 1280x720, 640x480 selects 1280x720. If none is large enough, the first mode stays chosen
        // and FitsDisplay rejects it.
        if (m.hdisplay >= width && m.vdisplay >= height)
            chosen = i;
    }
    mode = connector.modes[chosen];
    if (!FitsDisplay(mode.hdisplay, mode.vdisplay)) {
        WarningHolder::AddWarning(warning);
        return false;
    }
    pages = std::min(pages, 2);
    pageBuffers.assign(pages, nullptr);
    if (!CreateDRMPage(0, false))
        return false;
    // The second page is optional. A buffer it left behind on failure keeps its handle in
    // dumbBuffers[1] and is released by DestroyFrameBufferDRM.
    if (pages == 2 && !CreateDRMPage(1, true))
        pages = 1;
    pageBuffers.resize(pages);

    rowStride = (int)dumbBuffers[0].pitch;
    // Includes the part of the mode right of the image: a width of 800 with a pitch of 5120 leaves
    // 5120 - 3200 = 1920 bytes.
    rowPadding = rowStride - 4 * width;
    pageSize = totalSize = (int)dumbBuffers[0].size;
    writePage = 0;
    displayPage = 0;
    // Replaces the configured depth, so FBInit allocates no lastFrame for DRM displays.
    bitsPerPixel = 32;
    useDRM = true;
    connectorId = connector.id;
    dev->setCrtc(card, crtcId, fbIds[0], connectorId, mode);
    return true;
}

bool FrameBuffer::CreateDRMPage(int page, bool optional) {
    const char* single = optional ? " Using single page." : "";
    DRMDumbBuffer& buffer = dumbBuffers[page];
    int err = dev->createDumb(fd, mode.hdisplay, mode.vdisplay, 32, buffer);
    // Later code indexes pages by these values and stores the size in an int. For 1280x720 the
    // pitch must be at least 5120 and the size at least 5120 * 720 = 3686400 bytes.
    if (err == 0 && (buffer.size > INT_MAX || buffer.pitch < 4u * mode.hdisplay ||
                     buffer.size < (uint64_t)buffer.pitch * mode.vdisplay))
        err = EINVAL;
    if (err == 0)
        err = dev->addFramebuffer(fd, mode.hdisplay, mode.vdisplay, buffer, fbIds[page]);
    if (err) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "DRM Create framebuffer failed (err=%d).%s\n", err, single);
        if (!optional)
            WarningHolder::AddWarning("Could not initialize framebuffer for " + device);
        return false;
    }
    uint64_t offset = 0;
    err = dev->mapDumb(fd, buffer.handle, offset);
    if (err) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                optional ? "DRM mmap framebuffer failed (err=%d).%s\n" : "DRM map framebuffer failed (err=%d)%s\n", err,
                single);
        if (!optional)
            WarningHolder::AddWarning("Could not initialize framebuffer for " + device);
        return false;
    }
    pageBuffers[page] = dev->map(fd, buffer.size, offset);
    if (!pageBuffers[page]) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "DRM mmap framebuffer failed (err=%d).%s\n", errno, single);
        return false;
    }
    return true;
}

void FrameBuffer::DestroyFrameBufferDRM() {
    // Covers both buffers even if pageBuffers is shorter, since a buffer may exist without a
    // mapping.
    for (size_t i = 0; i < 2; i++) {
        if (i < pageBuffers.size() && pageBuffers[i]) {
            // Blanks the page while it is still mapped.
            memset(pageBuffers[i], 0, dumbBuffers[i].size);
            dev->unmap(pageBuffers[i], dumbBuffers[i].size);
        }
        if (dumbBuffers[i].handle)
            dev->destroyDumb(fd, dumbBuffers[i].handle);
        dumbBuffers[i] = DRMDumbBuffer{};
        fbIds[i] = 0;
    }
    pageBuffers.clear();
    // Closed last, because destroying the buffers needs the descriptor. With handles, pages and fd
    // reset, a repeated call does nothing.
    if (fd >= 0)
        dev->close(fd);
    fd = -1;
}
