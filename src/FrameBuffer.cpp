#include "FrameBuffer.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "SafeJson.h"
#include "Warnings.h"
#include "log.h"
#include "settings.h"

namespace {

QLXLoggerInstance& log() {
    return QLXLogger::INSTANCE.ChannelOut;
}

bool boolOf(const Json::Value& v) {
    return v.isBool() ? v.asBool() : intOf(v, 0) != 0;
}

void logBitfields(const fb_var_screeninfo& v) {
    LogExcess(log(), " R: %d (%d bits)\n", v.red.offset, v.red.length);
    LogExcess(log(), " G: %d (%d bits)\n", v.green.offset, v.green.length);
    LogExcess(log(), " B: %d (%d bits)\n", v.blue.offset, v.blue.length);
}

// Rows (or columns) a transition walks in steps, always ending exactly at `last` so the whole image is shown
// whatever the size's parity.
template <typename Step> void walk(int first, int last, int step, Step draw) {
    if (step > 0) {
        for (int v = first;; v += step) {
            v = std::min(v, last);
            draw(v);
            if (v >= last)
                break;
        }
    } else {
        for (int v = first;; v += step) {
            v = std::max(v, last);
            draw(v);
            if (v <= last)
                break;
        }
    }
}

} // namespace

FrameBuffer::FrameBuffer() : randomSeed((unsigned)time(nullptr)) {
    LogDebug(log(), "FrameBuffer::FrameBuffer()\n");
}

FrameBuffer::~FrameBuffer() {
    if (drawThread) {
        {
            std::lock_guard<std::mutex> lock(wakeLock);
            running = false;
        }
        drawCondition.notify_all();
        drawThread->join();
    }
    DestroyFrameBuffer();
}

bool FrameBuffer::FBInit(const Json::Value& config) {
    dev = FrameBufferDevice::get();
    name = textOf(memberOf(config, "Name"));
    device = textOf(memberOf(config, "Device"));
    x = intOf(memberOf(config, "X"), x);
    y = intOf(memberOf(config, "Y"), y);
    width = std::max(0, intOf(memberOf(config, "Width"), width));
    height = std::max(0, intOf(memberOf(config, "Height"), height));
    pixelSize = intOf(memberOf(config, "PixelSize"), pixelSize);
    pages = intOf(memberOf(config, "Pages"), pages);
    bitsPerPixel = intOf(memberOf(config, "BitsPerPixel"), bitsPerPixel);
    if (config.isObject() && config.isMember("TransitionType"))
        transitionType = (int)strtol(textOf(config["TransitionType"]).c_str(), nullptr, 10);
    autoSync = boolOf(memberOf(config, "AutoSync"));

    if (pixelSize < 1) {
        LogErr(log(), "FrameBuffer %s: PixelSize of %d is not allowed, using 1\n", name.c_str(), pixelSize);
        pixelSize = 1;
    }
    pages = std::max(1, pages);
    pixelsWide = width / pixelSize;
    width = pixelSize * pixelsWide;
    pixelsHigh = height / pixelSize;
    height = pixelSize * pixelsHigh;

    if (device == "x11") {
        const char* msg = "X11 FrameBuffer configured, but QLX is not compiled with X11 support";
        WarningHolder::AddWarning(msg);
        LogErr(log(), "%s\n", msg);
        return false;
    }
    if (!dev || !InitializeFrameBuffer())
        return false;

    if (autoSync) {
        pageReady = std::make_unique<std::atomic<bool>[]>(pages);
        for (int i = 0; i < pages; i++)
            pageReady[i] = false;
    }
    try {
        outputBuffer.assign(pageSize, 0);
        if (bitsPerPixel == 16)
            lastFrame.assign((size_t)pixelsWide * pixelsHigh * 3, 0);
    } catch (const std::bad_alloc&) {
        LogErr(log(), "Error, unable to allocate outputBuffer buffer\n");
        DestroyFrameBuffer();
        return false;
    }

    LogDebug(log(), "Initialized %s frame buffer at %dx%d resolution.\n", device.c_str(), width, height);
    Dump();

    running = true;
    drawThread = std::make_unique<std::thread>([this] { DrawLoop(); });
    return true;
}

bool FrameBuffer::InitializeFrameBuffer() {
    LogDebug(log(), "Using FrameBuffer device %s\n", device.c_str());
    return InitializeFrameBufferDRM() || InitializeFrameBufferIOCTL();
}

bool FrameBuffer::FitsDisplay(int displayWidth, int displayHeight) {
    if (width <= displayWidth && height <= displayHeight)
        return true;
    // Drawing a larger image would run past the display's memory.
    LogErr(log(), "FrameBuffer %s: %dx%d does not fit the %dx%d display of %s\n", name.c_str(), width, height,
           displayWidth, displayHeight, device.c_str());
    return false;
}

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
        if (result == -1)
            return false;
    }
    return false;
}

bool FrameBuffer::SetUpDRMConnector(int card, const DRMConnectorInfo& connector) {
    LogDebug(log(), "Using FrameBuffer for %s\n", device.c_str());
    LogDebug(log(), "  Modes:\n");
    std::string warning = "Could not initialize framebuffer for " + device;
    if (!dev->getEncoderCrtc(card, connector.encoderId, crtcId)) {
        LogWarn(log(), "DRM Could not get encoder.\n");
        WarningHolder::AddWarning(warning);
        return false;
    }
    if (connector.modes.empty()) {
        LogWarn(log(), "DRM connector %s offers no modes\n", device.c_str());
        WarningHolder::AddWarning(warning);
        return false;
    }
    size_t chosen = 0;
    for (size_t i = 0; i < connector.modes.size(); i++) {
        const drmModeModeInfo& m = connector.modes[i];
        LogDebug(log(), "    %d x %d   %d   %s\n", m.hdisplay, m.vdisplay, m.vrefresh,
                 (m.type & DRM_MODE_TYPE_PREFERRED) ? "(preferred)" : "");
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
    if (pages == 2 && !CreateDRMPage(1, true))
        pages = 1;
    pageBuffers.resize(pages);

    rowStride = (int)dumbBuffers[0].pitch;
    rowPadding = rowStride - 4 * width;
    pageSize = totalSize = (int)dumbBuffers[0].size;
    writePage = 0;
    displayPage = 0;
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
    if (err == 0 && (buffer.size > INT_MAX || buffer.pitch < 4u * mode.hdisplay ||
                     buffer.size < (uint64_t)buffer.pitch * mode.vdisplay))
        err = EINVAL;
    if (err == 0)
        err = dev->addFramebuffer(fd, mode.hdisplay, mode.vdisplay, buffer, fbIds[page]);
    if (err) {
        LogWarn(log(), "DRM Create framebuffer failed (err=%d).%s\n", err, single);
        if (!optional)
            WarningHolder::AddWarning("Could not initialize framebuffer for " + device);
        return false;
    }
    uint64_t offset = 0;
    err = dev->mapDumb(fd, buffer.handle, offset);
    if (err) {
        LogWarn(log(),
                optional ? "DRM mmap framebuffer failed (err=%d).%s\n" : "DRM map framebuffer failed (err=%d)%s\n", err,
                single);
        if (!optional)
            WarningHolder::AddWarning("Could not initialize framebuffer for " + device);
        return false;
    }
    pageBuffers[page] = dev->map(fd, buffer.size, offset);
    if (!pageBuffers[page]) {
        LogWarn(log(), "DRM mmap framebuffer failed (err=%d).%s\n", errno, single);
        return false;
    }
    return true;
}

bool FrameBuffer::InitializeFrameBufferIOCTL() {
    std::string path = getSetting("framebufferControlSocketPath", "/dev") + "/" + device;
    // The device is a name inside the devices folder, never a path of its own.
    bool plainName = !device.empty() && device.find('/') == std::string::npos && device.find("..") == std::string::npos;
    fd = plainName ? dev->open(path) : -1;
    if (fd < 0) {
        LogErr(log(), "Error opening FrameBuffer device: %s\n", path.c_str());
        return false;
    }
    if (!dev->getVarInfo(fd, vInfo)) {
        LogErr(log(), "Error getting FrameBuffer info for device: %s\n", path.c_str());
        DestroyFrameBufferIOCTL();
        return false;
    }
    int depth = bitsPerPixel;
    if (depth == -1)
        depth = vInfo.bits_per_pixel == 32 ? 24 : (int)vInfo.bits_per_pixel;
    if (depth != 16 && depth != 24) {
        LogErr(log(), "Do not know how to handle %d BPP\n", depth);
        DestroyFrameBufferIOCTL();
        return false;
    }
    vInfo.bits_per_pixel = depth;
    if (depth == 16) {
        LogExcess(log(), "Current Bitfield offset info:\n");
        logBitfields(vInfo);
        vInfo.red = {11, 5, 0};
        vInfo.green = {5, 6, 0};
        vInfo.blue = {0, 5, 0};
        vInfo.transp = {0, 0, 0};
        LogExcess(log(), "New Bitfield offset info should be:\n");
        logBitfields(vInfo);
    }
    if (width && height) {
        vInfo.xres = width;
        vInfo.yres = height;
    } else {
        // The device's size, with no image on it: the image size came from a configuration that gave none.
        width = (int)std::min<uint32_t>(vInfo.xres, INT_MAX);
        height = (int)std::min<uint32_t>(vInfo.yres, INT_MAX);
        pixelsWide = pixelsHigh = 0;
    }
    vInfo.xres_virtual = width;
    vInfo.yres_virtual = (uint32_t)std::min<int64_t>((int64_t)height * pages, UINT32_MAX);
    vInfo.yoffset = 0;
    if (autoSync && pages > 1)
        writePage = displayPage = 1;
    if (!dev->putVarInfo(fd, vInfo)) {
        pages = 1;
        writePage = displayPage = 0;
        vInfo.yres_virtual = height;
        if (!dev->putVarInfo(fd, vInfo)) {
            LogErr(log(), "Error setting FrameBuffer info\n");
            DestroyFrameBufferIOCTL();
            return false;
        }
        LogWarn(log(), "Unable to allocate enough memory for double buffering, using single buffered framebuffer\n");
    }
    if (!dev->getFixInfo(fd, fInfo)) {
        LogErr(log(), "Error getting fixed FrameBuffer info\n");
        DestroyFrameBufferIOCTL();
        return false;
    }
    bitsPerPixel = (int)vInfo.bits_per_pixel;
    // The conversion writes 2, 3 or 4 bytes per pixel; rows it writes must lie inside what the device granted.
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        LogErr(log(), "Do not know how to handle %d BPP\n", bitsPerPixel);
        DestroyFrameBufferIOCTL();
        return false;
    }
    if (!FitsDisplay((int)std::min<uint32_t>(vInfo.xres, INT_MAX), (int)std::min<uint32_t>(vInfo.yres, INT_MAX)) ||
        (int64_t)fInfo.line_length < (int64_t)width * bitsPerPixel / 8 ||
        (int64_t)fInfo.line_length * vInfo.yres * pages > INT_MAX) {
        LogErr(log(), "Error setting FrameBuffer info\n");
        DestroyFrameBufferIOCTL();
        return false;
    }

    if (path == "/dev/fb0") {
        consoleFd = dev->open("/dev/console");
        if (consoleFd < 0) {
            LogErr(log(), "Error, unable to open /dev/console\n");
            DestroyFrameBufferIOCTL();
            return false;
        }
        dev->setConsoleGraphics(consoleFd, true);
    }

    rowStride = (int)fInfo.line_length;
    pageSize = rowStride * (int)vInfo.yres;
    rowPadding = rowStride - bitsPerPixel * width / 8;
    totalSize = pageSize * pages;
    mapping = dev->map(fd, totalSize, 0);
    if (!mapping) {
        LogErr(log(), "Error, unable to map framebuffer device %s\n", path.c_str());
        DestroyFrameBufferIOCTL();
        return false;
    }
    memset(mapping, 0, totalSize);
    pageBuffers.resize(pages);
    for (int i = 0; i < pages; i++)
        pageBuffers[i] = mapping + (size_t)i * pageSize;

    if (bitsPerPixel == 16) {
        LogExcess(log(), "Generating RGB565Map for Bitfield offset info:\n");
        logBitfields(vInfo);
        BuildRGB565Map();
    }
    return true;
}

void FrameBuffer::BuildRGB565Map() {
    RGB565Map.resize(32 * 64 * 32);
    auto field = [](uint32_t index, const fb_bitfield& f) -> uint16_t {
        uint32_t mask = f.length >= 16 ? 0xFFFF : (1u << f.length) - 1;
        return f.offset < 16 ? (uint16_t)((index & mask) << f.offset) : 0;
    };
    for (uint32_t r = 0; r < 32; r++)
        for (uint32_t g = 0; g < 64; g++)
            for (uint32_t b = 0; b < 32; b++)
                RGB565Map[(r * 64 + g) * 32 + b] = field(r, vInfo.red) | field(g, vInfo.green) | field(b, vInfo.blue);
}

void FrameBuffer::DestroyFrameBuffer() {
    if (useDRM)
        DestroyFrameBufferDRM();
    else
        DestroyFrameBufferIOCTL();
    RGB565Map.clear();
    lastFrame.clear();
}

void FrameBuffer::DestroyFrameBufferDRM() {
    for (size_t i = 0; i < 2; i++) {
        if (i < pageBuffers.size() && pageBuffers[i]) {
            memset(pageBuffers[i], 0, dumbBuffers[i].size);
            dev->unmap(pageBuffers[i], dumbBuffers[i].size);
        }
        if (dumbBuffers[i].handle)
            dev->destroyDumb(fd, dumbBuffers[i].handle);
        dumbBuffers[i] = DRMDumbBuffer{};
        fbIds[i] = 0;
    }
    pageBuffers.clear();
    if (fd >= 0)
        dev->close(fd);
    fd = -1;
}

void FrameBuffer::DestroyFrameBufferIOCTL() {
    if (mapping) {
        memset(mapping, 0, totalSize);
        dev->unmap(mapping, totalSize);
        mapping = nullptr;
    }
    pageBuffers.clear();
    if (fd >= 0)
        dev->close(fd);
    fd = -1;
    if (consoleFd >= 0) {
        dev->setConsoleGraphics(consoleFd, false);
        dev->close(consoleFd);
        consoleFd = -1;
    }
}

void FrameBuffer::Dump() {
    LogDebug(log(), "Device         : %s\n", device.c_str());
    LogDebug(log(), "Width          : %d\n", width);
    LogDebug(log(), "Height         : %d\n", height);
    LogDebug(log(), "PixelSize      : %d\n", pixelSize);
    LogDebug(log(), "Pixels Wide    : %d\n", pixelsWide);
    LogDebug(log(), "Pixels High    : %d\n", pixelsHigh);
    LogDebug(log(), "bpp            : %d\n", bitsPerPixel);
    LogDebug(log(), "Transition Type: %d\n", transitionType);
}

namespace {

// B, G, R of each image pixel into `bytes`-wide display pixels, each repeated `repeat` times; a fourth byte is left
// as it is.
template <int bytes> void convertRGB(const uint8_t* src, uint8_t* dst, int pixels, int repeat) {
    if (repeat == 1) {
        for (int i = 0; i < pixels; i++, src += 3, dst += bytes) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    }
    for (int i = 0; i < pixels; i++, src += 3) {
        for (int k = 0; k < repeat; k++, dst += bytes) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

// Pixels unchanged since `last` are skipped. Everything is passed in: byte stores could alias any member.
void convertRGB565(const uint8_t* src, uint8_t* dst, const uint8_t* last, int pixels, int repeat, const uint16_t* map) {
    for (int i = 0; i < pixels; i++, src += 3, last += 3, dst += 2 * repeat) {
        if (src[0] == last[0] && src[1] == last[1] && src[2] == last[2])
            continue;
        uint16_t v = map[((src[0] >> 3) * 64 + (src[1] >> 2)) * 32 + (src[2] >> 3)];
        for (int k = 0; k < repeat; k++)
            memcpy(dst + 2 * k, &v, 2);
    }
}

} // namespace

void FrameBuffer::ConvertRow(const uint8_t* src, uint8_t* dst, const uint8_t* last) {
    if (bitsPerPixel == 32) {
        convertRGB<4>(src, dst, pixelsWide, pixelSize);
    } else if (bitsPerPixel == 24) {
        convertRGB<3>(src, dst, pixelsWide, pixelSize);
    } else {
        convertRGB565(src, dst, last, pixelsWide, pixelSize, RGB565Map.data());
    }
}

void FrameBuffer::FBCopyData(const uint8_t* image, int draw) {
    bool direct = draw && pixelSize == 1;
    std::unique_lock<std::mutex> lock(bufferLock, std::defer_lock);
    if (direct)
        lock.lock();
    uint8_t* target = direct ? (pageBuffers.empty() ? nullptr : WritePageBuffer()) : outputBuffer.data();
    if (!target || outputBuffer.empty())
        return;
    size_t srcRow = (size_t)pixelsWide * 3;
    for (int iy = 0; iy < pixelsHigh; iy++) {
        uint8_t* row = target + (size_t)iy * pixelSize * rowStride;
        ConvertRow(image + iy * srcRow, row, lastFrame.empty() ? nullptr : lastFrame.data() + iy * srcRow);
        for (int k = 1; k < pixelSize; k++)
            memcpy(row + (size_t)k * rowStride, row, rowStride);
    }
    if (!lastFrame.empty())
        memcpy(lastFrame.data(), image, lastFrame.size());
    if (!draw)
        newData = true;
}

int FrameBuffer::Random() {
    std::lock_guard<std::mutex> lock(randomLock);
    return rand_r(&randomSeed);
}

void FrameBuffer::FBStartDraw(int transition) {
    if (transition == IMAGE_TRANSITION_CONFIGURED)
        transition = transitionType;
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

void FrameBuffer::NextPage(bool display) {
    if (pages == 1)
        return;
    std::atomic<int>& page = display ? displayPage : writePage;
    page = (page.load() + 1) % pages;
}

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

void FrameBuffer::DrawLoop() {
    pthread_setname_np(pthread_self(), "qlx-framebuffer");
    if (autoSync) {
        SyncLoopFB();
        return;
    }
    while (true) {
        {
            std::unique_lock<std::mutex> lock(wakeLock);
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

void FrameBuffer::Draw(int transition) {
    if (width == 0 || height == 0)
        transition = IMAGE_TRANSITION_NORMAL;
    std::lock_guard<std::mutex> lock(bufferLock);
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

void FrameBuffer::Pause(int microseconds) {
    stepDeadline.tv_nsec += (long)(microseconds % 1000000) * 1000;
    stepDeadline.tv_sec += microseconds / 1000000 + stepDeadline.tv_nsec / 1000000000;
    stepDeadline.tv_nsec %= 1000000000;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stepDeadline, nullptr);
}

void FrameBuffer::CopyRows(int first, int count, int target) {
    int to = target < 0 ? first : target;
    uint8_t* page = WritePageBuffer();
    for (int i = 0; i < count; i++) {
        int s = first + i;
        int t = to + i;
        if (s >= 0 && s < height && t >= 0 && t < height)
            memcpy(page + (size_t)t * rowStride, outputBuffer.data() + (size_t)s * rowStride, rowStride);
    }
}

void FrameBuffer::DrawSquare(int dx, int dy, int w, int h, int srcX, int srcY) {
    if (srcX == -1)
        srcX = dx;
    if (srcY == -1)
        srcY = dy;
    // Clip so that both the source and the target columns lie inside the image.
    int skip = std::max({0, -dx, -srcX});
    w = std::min({w, width - dx, width - srcX});
    if (w <= skip)
        return;
    int bytes = bitsPerPixel / 8;
    uint8_t* page = WritePageBuffer();
    for (int j = 0; j < h; j++) {
        int s = srcY + j;
        int t = dy + j;
        if (s < 0 || s >= height || t < 0 || t >= height)
            continue;
        memcpy(page + (size_t)t * rowStride + (size_t)(dx + skip) * bytes,
               outputBuffer.data() + (size_t)s * rowStride + (size_t)(srcX + skip) * bytes, (size_t)(w - skip) * bytes);
    }
}

int FrameBuffer::RowStep() const {
    return height % 4 == 0 ? 4 : 2;
}

void FrameBuffer::FBDrawNormal() {
    NextPage(false);
    memcpy(WritePageBuffer(), outputBuffer.data(), pageSize);
    SyncDisplay(true);
}

void FrameBuffer::FBDrawSlideUp() {
    int s = RowStep();
    walk(height - s, 0, -s, [&](int r) {
        CopyRows(0, height - r, r);
        Pause(1600000 / height);
    });
}

void FrameBuffer::FBDrawSlideDown() {
    int s = RowStep();
    walk(s, height, s, [&](int r) {
        CopyRows(height - r, r, 0);
        Pause(1600000 / height);
    });
}

void FrameBuffer::FBDrawSlideLeft() {
    walk(width - 2, 0, -2, [&](int c) {
        DrawSquare(c, 0, width - c, height, 0, 0);
        Pause(1600000 / width);
    });
}

void FrameBuffer::FBDrawSlideRight() {
    walk(2, width, 2, [&](int w) {
        DrawSquare(0, 0, w, height, width - w, 0);
        Pause(1600000 / width);
    });
}

int FrameBuffer::WipePause() const {
    return height % 4 == 0 ? 3200000 / height : 1600000 / height;
}

void FrameBuffer::FBDrawWipeUp() {
    int s = RowStep();
    walk(height - s, 0, -s, [&](int r) {
        CopyRows(r, s);
        Pause(WipePause());
    });
}

void FrameBuffer::FBDrawWipeDown() {
    int s = RowStep();
    for (int r = 0; r < height; r += s) {
        CopyRows(r, s);
        Pause(WipePause());
    }
}

void FrameBuffer::FBDrawWipeLeft() {
    for (int c = width - 1; c >= 0; c--)
        DrawSquare(c, 0, 1, height);
}

void FrameBuffer::FBDrawWipeRight() {
    for (int c = 0; c < width; c++)
        DrawSquare(c, 0, 1, height);
}

void FrameBuffer::FBDrawWipeToHCenter() {
    int s = RowStep();
    // Up to the middle row, rounded up, so an odd height leaves no row behind.
    for (int r = 0; r < (height + 1) / 2; r += s) {
        CopyRows(r, s);
        CopyRows(height - r - s, s);
        Pause(2 * WipePause());
    }
}

void FrameBuffer::FBDrawWipeFromHCenter() {
    // The upper band may start one row above the image: its remaining row is still drawn.
    for (int l = height / 2, u = height / 2 - 2; l < height; l += 2, u -= 2) {
        CopyRows(l, 2);
        if (u + 1 >= 0)
            CopyRows(u, 2);
        Pause(2 * 1600000 / height);
    }
}

void FrameBuffer::FBDrawHorzBlindsOpen() {
    for (int k = 31; k >= 1; k -= 2) {
        for (int r = k; r < height; r += 32)
            CopyRows(r, 2);
        // The bands start one row down; the top row joins the last step.
        if (k == 1)
            CopyRows(0, 1);
        Pause(50000);
    }
}

void FrameBuffer::FBDrawHorzBlindsClose() {
    for (int k = 0; k <= 30; k += 2) {
        for (int r = k; r < height; r += 32)
            CopyRows(r, 2);
        Pause(50000);
    }
}

void FrameBuffer::FBDrawMosaic() {
    constexpr int SQUARE = 32;
    int cols = width / SQUARE + 1;
    int rows = height / SQUARE + 1;
    int n = cols * rows;
    std::vector<bool> drawn(n, false);
    auto square = [&](int q) {
        if (drawn[q])
            return;
        drawn[q] = true;
        DrawSquare((q % cols) * SQUARE, (q / cols) * SQUARE, SQUARE, SQUARE);
        Pause(800000 / n);
    };
    if (n > 1)
        for (int i = 0; i < 10 * n; i++)
            square(Random() % (n - 1));
    for (int q = 0; q < n; q++)
        square(q);
}
