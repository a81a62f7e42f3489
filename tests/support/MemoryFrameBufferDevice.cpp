/*
 * Emulates fbdev and DRM in memory: open hands out descriptors tied to paths, and later fbdev
 * calls resolve them back to a device. A DRM picture reaches the screen through a chain of ids,
 * from createDumb to addFramebuffer to setCrtc, after which pageFlip swaps the framebuffer; screen
 * follows that chain backwards from connector to CRTC to framebuffer to dumb buffer. Public calls
 * guard the tables with one non-recursive mutex, and the private helpers take no lock, so they
 * must run with it already held.
 */
#include "MemoryFrameBufferDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// mapDumb turns a handle into a page-aligned offset and map shifts it back: handle 3 becomes
// 0x3000. Ids start at 1, so the lowest dumb offset is 0x1000.
constexpr uint32_t DUMB_OFFSET_SHIFT = 12;

} // namespace

MemoryFrameBufferDevice::MemoryFrameBufferDevice() = default;

MemoryFrameBufferDevice::~MemoryFrameBufferDevice() {
    // Uninstalls itself only while it is still the current device, so one installed later stays in
    // place.
    if (FrameBufferDevice::get() == this)
        FrameBufferDevice::SetDevice(nullptr);
}

void MemoryFrameBufferDevice::addFBDev(const std::string& path, int maxWidth, int maxHeight, int bitsPerPixel,
                                       size_t memory, int linePadding) {
    std::lock_guard<std::mutex> l(lock);
    FBDev& d = fbdevs[path];
    d.maxWidth = maxWidth;
    d.maxHeight = maxHeight;
    d.linePadding = linePadding;
    d.var.xres = d.var.xres_virtual = maxWidth;
    d.var.yres = d.var.yres_virtual = maxHeight;
    d.var.bits_per_pixel = bitsPerPixel;
    // With memory 0, a 100x50 device without padding gets 100 * 4 * 50 * 2 = 40000 bytes whatever
    // its starting depth, so a later switch to 32 bits with a doubled virtual height still fits.
    d.memory.assign(memory ? memory : (size_t)(maxWidth * 4 + linePadding) * maxHeight * 2, 0);
}

void MemoryFrameBufferDevice::addDRMConnector(int card, uint32_t type, uint32_t typeId, const std::vector<Mode>& modes,
                                              bool withEncoder) {
    std::lock_guard<std::mutex> l(lock);
    Connector c;
    // Connectors, encoders, CRTCs, dumb buffers and framebuffers draw their ids from this one
    // counter, so passing an id of the wrong kind finds no match.
    c.info.id = nextId++;
    c.info.type = type;
    c.info.typeId = typeId;
    c.name = DRMConnectorName(type, typeId);
    if (withEncoder) {
        c.info.encoderId = nextId++;
        c.crtc = nextId++;
    }
    for (const Mode& m : modes) {
        drmModeModeInfo info{};
        info.hdisplay = m.width;
        info.vdisplay = m.height;
        info.vrefresh = m.refresh;
        info.type = m.preferred ? DRM_MODE_TYPE_PREFERRED : 0;
        snprintf(info.name, sizeof(info.name), "%ux%u", m.width, m.height);
        c.info.modes.push_back(info);
    }
    cards[card].push_back(c);
}

void MemoryFrameBufferDevice::failNext(const std::string& request, int times, int skip) {
    std::lock_guard<std::mutex> l(lock);
    // Replaces whatever was still pending for this name; the counts do not add up.
    failures[request] = {skip, times};
}

// Uses up skip first and then times: after failNext("map", 1, 2) two maps pass, the third fails
// and later ones pass again. Each call consumes one step, so a request must ask exactly once.
bool MemoryFrameBufferDevice::failing(const std::string& request) {
    auto it = failures.find(request);
    if (it == failures.end())
        return false;
    auto& [skip, times] = it->second;
    if (skip > 0) {
        skip--;
        return false;
    }
    if (times == 0)
        return false;
    times--;
    return true;
}

void MemoryFrameBufferDevice::record(const std::string& call) {
    record_.push_back(call);
}

std::vector<std::string> MemoryFrameBufferDevice::calls() {
    std::lock_guard<std::mutex> l(lock);
    return record_;
}

int MemoryFrameBufferDevice::count(const std::string& call) {
    std::lock_guard<std::mutex> l(lock);
    // Compares whole entries, so counting "flip 7" leaves out "flip 70".
    return (int)std::count(record_.begin(), record_.end(), call);
}

void MemoryFrameBufferDevice::clearCalls() {
    std::lock_guard<std::mutex> l(lock);
    record_.clear();
}

int MemoryFrameBufferDevice::openCount() {
    std::lock_guard<std::mutex> l(lock);
    return (int)files.size();
}

int MemoryFrameBufferDevice::liveDumbBuffers() {
    std::lock_guard<std::mutex> l(lock);
    return (int)dumbs.size();
}

// Follows the current mode, not the largest one: 100 pixels at 16 bits with 8 bytes of padding
// give 208.
uint32_t MemoryFrameBufferDevice::fbLineLength(const FBDev& d) const {
    return d.var.xres * d.var.bits_per_pixel / 8 + d.linePadding;
}

// Null for a closed descriptor and for one opened on a DRM card or the console. The pointer refers
// into the map, so it is used only under the lock.
MemoryFrameBufferDevice::FBDev* MemoryFrameBufferDevice::fbdevOf(int fd) {
    auto f = files.find(fd);
    if (f == files.end())
        return nullptr;
    auto d = fbdevs.find(f->second);
    return d == fbdevs.end() ? nullptr : &d->second;
}

std::vector<uint8_t> MemoryFrameBufferDevice::screen(const std::string& display) {
    std::lock_guard<std::mutex> l(lock);
    if (auto d = fbdevs.find(display); d != fbdevs.end()) {
        size_t stride = fbLineLength(d->second);
        // The visible page begins yoffset rows into memory: with yoffset 480 and a stride of 1280
        // it starts at byte 614400.
        size_t start = d->second.var.yoffset * stride;
        size_t end = start + d->second.var.yres * stride;
        // addFBDev accepts less memory than the starting mode needs, so the range is checked
        // before it is copied.
        if (end > d->second.memory.size())
            return {};
        return std::vector<uint8_t>(d->second.memory.begin() + start, d->second.memory.begin() + end);
    }
    for (auto& [card, connectors] : cards) {
        for (auto& c : connectors) {
            // count() comes before scanout[] because indexing would insert an entry for a CRTC
            // that was never set, and pageFlip would then accept it.
            if (c.name != display || !scanout.count(c.crtc))
                continue;
            auto fb = framebuffers.find(scanout[c.crtc]);
            if (fb == framebuffers.end() || !dumbs.count(fb->second))
                return {};
            // The whole buffer with its row padding, so rows are screenStride bytes apart, not
            // width times pixel size.
            return dumbs[fb->second].memory;
        }
    }
    return {};
}

int MemoryFrameBufferDevice::screenStride(const std::string& display) {
    std::lock_guard<std::mutex> l(lock);
    if (auto d = fbdevs.find(display); d != fbdevs.end())
        return (int)fbLineLength(d->second);
    for (auto& [card, connectors] : cards)
        for (auto& c : connectors)
            if (c.name == display && scanout.count(c.crtc) && framebuffers.count(scanout[c.crtc]))
                return (int)dumbs[framebuffers[scanout[c.crtc]]].pitch;
    return 0;
}

fb_var_screeninfo MemoryFrameBufferDevice::varInfo(const std::string& path) {
    std::lock_guard<std::mutex> l(lock);
    // count() keeps operator[] from creating a device for an unknown path, which answers with a
    // zeroed struct instead.
    return fbdevs.count(path) ? fbdevs[path].var : fb_var_screeninfo{};
}

bool MemoryFrameBufferDevice::exists(const std::string& path) {
    std::lock_guard<std::mutex> l(lock);
    if (fbdevs.count(path) || (path == "/dev/console" && consolePresent))
        return true;
    for (const auto& [card, connectors] : cards)
        if (path == "/dev/dri/card" + std::to_string(card))
            return true;
    return false;
}

int MemoryFrameBufferDevice::open(const std::string& path) {
    // exists() takes the lock itself, so it has to finish before this function locks the same
    // non-recursive mutex.
    if (!exists(path))
        return -1;
    std::lock_guard<std::mutex> l(lock);
    if (failing("open " + path))
        return -1;
    // Only successful opens are recorded; a missing path or a planned failure leaves no entry.
    record("open " + path);
    files[nextFd] = path;
    return nextFd++;
}

void MemoryFrameBufferDevice::close(int fd) {
    std::lock_guard<std::mutex> l(lock);
    // The path is looked up before the erase below removes it; an unknown descriptor records
    // nothing.
    if (files.count(fd))
        record("close " + files[fd]);
    files.erase(fd);
}

// Hands out a pointer into the device's own vector, valid until destroyDumb drops the buffer or
// addFBDev reassigns the memory. An fbdev descriptor maps from offset 0 only; for other
// descriptors the offset alone picks the dumb buffer.
uint8_t* MemoryFrameBufferDevice::map(int fd, size_t length, uint64_t offset) {
    std::lock_guard<std::mutex> l(lock);
    if (failing("map"))
        return nullptr;
    if (FBDev* d = fbdevOf(fd))
        return offset == 0 && length <= d->memory.size() ? d->memory.data() : nullptr;
    auto dumb = dumbs.find((uint32_t)(offset >> DUMB_OFFSET_SHIFT));
    if (dumb == dumbs.end() || length > dumb->second.memory.size())
        return nullptr;
    return dumb->second.memory.data();
}

void MemoryFrameBufferDevice::unmap(uint8_t*, size_t) {
    std::lock_guard<std::mutex> l(lock);
    // Nothing is freed, since the mapped memory still belongs to the device.
    record("unmap");
}

bool MemoryFrameBufferDevice::getVarInfo(int fd, fb_var_screeninfo& info) {
    std::lock_guard<std::mutex> l(lock);
    FBDev* d = fbdevOf(fd);
    // An unknown descriptor returns before failing() runs, so it uses up no planned failure.
    if (!d || failing("getVarInfo"))
        return false;
    info = d->var;
    return true;
}

bool MemoryFrameBufferDevice::putVarInfo(int fd, fb_var_screeninfo& info) {
    std::lock_guard<std::mutex> l(lock);
    FBDev* d = fbdevOf(fd);
    if (!d || failing("putVarInfo"))
        return false;
    // Recorded before the mode is checked, so a mode rejected below still shows in calls(), while
    // a planned failure does not.
    record("put " + std::to_string(info.xres) + "x" + std::to_string(info.yres) + "x" +
           std::to_string(info.yres_virtual) + " " + std::to_string(info.bits_per_pixel));
    // The size covers the virtual height, not just the visible rows: 640 pixels at 32 bits with
    // 960 virtual rows and no padding need 2560 * 960 = 2457600 bytes. A mode that does not fit
    // leaves the old one in force.
    uint64_t bytes = ((uint64_t)info.xres * info.bits_per_pixel / 8 + d->linePadding) * info.yres_virtual;
    bool depthOk = info.bits_per_pixel == 16 || info.bits_per_pixel == 24 || info.bits_per_pixel == 32;
    if (!depthOk || info.xres == 0 || info.yres == 0 || info.xres > (uint32_t)d->maxWidth ||
        info.yres > (uint32_t)d->maxHeight || info.yres_virtual < info.yres || bytes > d->memory.size())
        return false;
    d->var = info;
    return true;
}

bool MemoryFrameBufferDevice::getFixInfo(int fd, fb_fix_screeninfo& info) {
    std::lock_guard<std::mutex> l(lock);
    FBDev* d = fbdevOf(fd);
    if (!d || failing("getFixInfo"))
        return false;
    info = fb_fix_screeninfo{};
    info.line_length = fbLineLength(*d);
    info.smem_len = (uint32_t)d->memory.size();
    return true;
}

bool MemoryFrameBufferDevice::panDisplay(int fd, const fb_var_screeninfo& info) {
    std::lock_guard<std::mutex> l(lock);
    FBDev* d = fbdevOf(fd);
    if (!d)
        return false;
    record("pan " + std::to_string(info.yoffset));
    // The last visible row must stay inside the virtual height: with yres 480 and yres_virtual
    // 960, yoffset 480 passes and 481 is refused. Only yoffset is taken from the caller's struct.
    if (info.yoffset + d->var.yres > d->var.yres_virtual)
        return false;
    d->var.yoffset = info.yoffset;
    return true;
}

bool MemoryFrameBufferDevice::waitForVSync(int) {
    std::lock_guard<std::mutex> l(lock);
    record("vsync");
    // Returns at once with false, as waitVBlank does, because no display timing is simulated.
    return false;
}

bool MemoryFrameBufferDevice::setConsoleGraphics(int, bool graphics) {
    std::lock_guard<std::mutex> l(lock);
    record(graphics ? "console graphics" : "console text");
    return true;
}

bool MemoryFrameBufferDevice::drmAvailable() {
    std::lock_guard<std::mutex> l(lock);
    return !cards.empty();
}

bool MemoryFrameBufferDevice::setMaster(int) {
    return true;
}

void MemoryFrameBufferDevice::dropMaster(int) {}

bool MemoryFrameBufferDevice::getConnectors(int fd, std::vector<DRMConnectorInfo>& connectors) {
    std::lock_guard<std::mutex> l(lock);
    // Cleared before any check, so a failed call leaves the caller an empty list and not stale
    // connectors.
    connectors.clear();
    if (!files.count(fd))
        return false;
    for (const auto& [card, list] : cards) {
        if (files[fd] != "/dev/dri/card" + std::to_string(card))
            continue;
        for (const auto& c : list)
            connectors.push_back(c.info);
        return true;
    }
    return false;
}

bool MemoryFrameBufferDevice::getEncoderCrtc(int, uint32_t encoderId, uint32_t& crtcId) {
    std::lock_guard<std::mutex> l(lock);
    for (const auto& [card, list] : cards) {
        for (const auto& c : list) {
            // Id 0 is never handed out, and refusing it here keeps connectors without an encoder
            // from matching.
            if (encoderId && c.info.encoderId == encoderId) {
                crtcId = c.crtc;
                return true;
            }
        }
    }
    return false;
}

int MemoryFrameBufferDevice::createDumb(int, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                        DRMDumbBuffer& buffer) {
    std::lock_guard<std::mutex> l(lock);
    // The dumb buffer and framebuffer calls answer 0 for success and an errno value for failure,
    // unlike the bool calls.
    if (failing("createDumb"))
        return ENOMEM;
    record("createDumb " + std::to_string(width) + "x" + std::to_string(height));
    uint32_t handle = nextId++;
    Dumb& d = dumbs[handle];
    // Rounds the row up to a multiple of 64: 100 pixels at 32 bits take 400 bytes, and (400 + 63)
    // / 64 * 64 gives 448.
    d.pitch = (width * bitsPerPixel / 8 + 63) / 64 * 64;
    d.height = height;
    d.memory.assign((size_t)d.pitch * height, 0xEE); // never-written memory is visible in a test
    buffer = DRMDumbBuffer{handle, d.pitch, d.memory.size()};
    return 0;
}

int MemoryFrameBufferDevice::addFramebuffer(int, uint32_t, uint32_t, const DRMDumbBuffer& buffer, uint32_t& fbId) {
    std::lock_guard<std::mutex> l(lock);
    if (failing("addFramebuffer") || !dumbs.count(buffer.handle))
        return EINVAL;
    fbId = nextId++;
    framebuffers[fbId] = buffer.handle;
    return 0;
}

int MemoryFrameBufferDevice::mapDumb(int, uint32_t handle, uint64_t& offset) {
    std::lock_guard<std::mutex> l(lock);
    if (failing("mapDumb") || !dumbs.count(handle))
        return EINVAL;
    offset = (uint64_t)handle << DUMB_OFFSET_SHIFT;
    return 0;
}

void MemoryFrameBufferDevice::destroyDumb(int, uint32_t handle) {
    std::lock_guard<std::mutex> l(lock);
    record("destroyDumb " + std::to_string(handle));
    // Framebuffers made on this buffer go with it, so a CRTC still pointing at one shows nothing
    // and later flips to it are refused. Taking the iterator from erase() keeps the loop valid.
    for (auto it = framebuffers.begin(); it != framebuffers.end();)
        it = it->second == handle ? framebuffers.erase(it) : std::next(it);
    dumbs.erase(handle);
}

bool MemoryFrameBufferDevice::setCrtc(int, uint32_t crtcId, uint32_t fbId, uint32_t, const drmModeModeInfo& mode) {
    std::lock_guard<std::mutex> l(lock);
    record("setCrtc " + std::to_string(fbId) + " " + std::to_string(mode.hdisplay) + "x" +
           std::to_string(mode.vdisplay));
    if (!framebuffers.count(fbId))
        return false;
    // This entry is what lights the CRTC; until it exists pageFlip refuses the CRTC and screen
    // finds nothing to show.
    scanout[crtcId] = fbId;
    return true;
}

bool MemoryFrameBufferDevice::pageFlip(int, uint32_t crtcId, uint32_t fbId) {
    std::lock_guard<std::mutex> l(lock);
    record("flip " + std::to_string(fbId));
    if (!framebuffers.count(fbId) || !scanout.count(crtcId))
        return false;
    scanout[crtcId] = fbId;
    return true;
}

bool MemoryFrameBufferDevice::waitVBlank(int) {
    std::lock_guard<std::mutex> l(lock);
    record("vblank");
    return false;
}
