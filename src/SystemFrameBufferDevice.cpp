// The system's frame-buffer devices: the kernel's fbdev and DRM interfaces, the latter through libdrm. A library of
// its own ("libqlx-framebuffer.so"), loaded when the first frame buffer is set up.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <xf86drm.h>

#include "FrameBufferDevice.h"

namespace {

// Gives 0 or a positive errno value. A failure that left errno at 0 becomes EIO, so it cannot read
// as success. Call it straight on the ioctl's result, before another call changes errno.
int ioctlResult(int r) {
    return r == 0 ? 0 : (errno ? errno : EIO);
}

// The kernel's fbdev and DRM interfaces, reached directly.
class SystemFrameBufferDevice : public FrameBufferDevice {
public:
    bool exists(const std::string& path) override { return access(path.c_str(), F_OK) == 0; }
    // Returns -1 on failure. O_CLOEXEC keeps the descriptor out of programs the process starts.
    int open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
    void close(int fd) override { ::close(fd); }

    uint8_t* map(int fd, size_t length, uint64_t offset) override {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers
        // that test the pointer.
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    void unmap(uint8_t* address, size_t length) override { munmap(address, length); }

    bool getVarInfo(int fd, fb_var_screeninfo& info) override { return ioctl(fd, FBIOGET_VSCREENINFO, &info) == 0; }
    bool putVarInfo(int fd, fb_var_screeninfo& info) override { return ioctl(fd, FBIOPUT_VSCREENINFO, &info) == 0; }
    bool getFixInfo(int fd, fb_fix_screeninfo& info) override { return ioctl(fd, FBIOGET_FSCREENINFO, &info) == 0; }
    bool panDisplay(int fd, const fb_var_screeninfo& info) override {
        // The ioctl takes a writable structure and the driver may change it; the copy keeps the
        // caller's const one intact.
        fb_var_screeninfo copy = info;
        return ioctl(fd, FBIOPAN_DISPLAY, &copy) == 0;
    }
    bool waitForVSync(int fd) override {
        uint32_t arg = 0;
        return ioctl(fd, FBIO_WAITFORVSYNC, &arg) == 0;
    }
    // The descriptor must be a console's. Graphics mode stops the kernel drawing text over the
    // picture, until text mode is set again.
    bool setConsoleGraphics(int fd, bool graphics) override {
        return ioctl(fd, KDSETMODE, graphics ? KD_GRAPHICS : KD_TEXT) == 0;
    }

    // The leading :: picks libdrm's function; without it the method would call itself.
    bool drmAvailable() override { return ::drmAvailable() != 0; }
    bool setMaster(int fd) override { return drmSetMaster(fd) == 0; }
    void dropMaster(int fd) override { drmDropMaster(fd); }

    // False means the resources could not be read, and the caller's list is then untouched. A
    // connector that cannot be read is skipped, so true can come with an empty list.
    bool getConnectors(int fd, std::vector<DRMConnectorInfo>& connectors) override {
        drmModeResPtr res = drmModeGetResources(fd);
        if (!res)
            return false;
        connectors.clear();
        for (int i = 0; i < res->count_connectors; i++) {
            drmModeConnectorPtr c = drmModeGetConnectorCurrent(fd, res->connectors[i]);
            if (!c)
                continue;
            DRMConnectorInfo info;
            info.id = c->connector_id;
            info.type = c->connector_type;
            info.typeId = c->connector_type_id;
            info.encoderId = c->encoder_id;
            // The modes are copied because drmModeFreeConnector releases the array they come from.
            info.modes.assign(c->modes, c->modes + c->count_modes);
            connectors.push_back(std::move(info));
            drmModeFreeConnector(c);
        }
        drmModeFreeResources(res);
        return true;
    }

    // Encoder id 0 means that none is attached and gives false without asking the kernel. crtcId
    // is written only on success.
    bool getEncoderCrtc(int fd, uint32_t encoderId, uint32_t& crtcId) override {
        drmModeEncoderPtr e = encoderId ? drmModeGetEncoder(fd, encoderId) : nullptr;
        if (!e)
            return false;
        crtcId = e->crtc_id;
        drmModeFreeEncoder(e);
        return true;
    }

    int createDumb(int fd, uint32_t width, uint32_t height, uint32_t bitsPerPixel, DRMDumbBuffer& buffer) override {
        drm_mode_create_dumb req{};
        req.width = width;
        req.height = height;
        req.bpp = bitsPerPixel;
        int r = ioctlResult(drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &req));
        // The driver chooses the pitch, which can exceed width times bytes per pixel: 1366 pixels
        // of 32 bits need 5464 bytes, but 64-byte alignment makes it 5504. Rows must be stepped by
        // pitch.
        if (r == 0)
            buffer = DRMDumbBuffer{req.handle, req.pitch, req.size};
        return r;
    }

    int addFramebuffer(int fd, uint32_t width, uint32_t height, const DRMDumbBuffer& buffer, uint32_t& fbId) override {
        // Depth 24 in 32 bits per pixel, so the buffer must have been created with 32 bits per
        // pixel.
        return ioctlResult(drmModeAddFB(fd, width, height, 24, 32, buffer.pitch, buffer.handle, &fbId));
    }

    // The offset is no address: it is the value to pass to map() on the same descriptor. It is
    // assigned on failure too, so check the result first.
    int mapDumb(int fd, uint32_t handle, uint64_t& offset) override {
        drm_mode_map_dumb req{};
        req.handle = handle;
        int r = ioctlResult(drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &req));
        offset = req.offset;
        return r;
    }

    void destroyDumb(int fd, uint32_t handle) override {
        drm_mode_destroy_dumb req{};
        req.handle = handle;
        drmIoctl(fd, DRM_IOCTL_MODE_DESTROY_DUMB, &req);
    }

    bool setCrtc(int fd, uint32_t crtcId, uint32_t fbId, uint32_t connectorId, const drmModeModeInfo& mode) override {
        drmModeModeInfo copy = mode;
        // Drives one connector, showing the frame buffer from its top left corner.
        return drmModeSetCrtc(fd, crtcId, fbId, 0, 0, &connectorId, 1, &copy) == 0;
    }

    // Queues the flip for the next vertical blank and returns at once. No completion event is
    // asked for, and a further flip while one is pending fails.
    bool pageFlip(int fd, uint32_t crtcId, uint32_t fbId) override {
        return drmModePageFlip(fd, crtcId, fbId, 0, nullptr) == 0;
    }

    bool waitVBlank(int fd) override {
        drmVBlank vbl{};
        // Relative with sequence 1 blocks until the next vertical blank.
        vbl.request.type = DRM_VBLANK_RELATIVE;
        vbl.request.sequence = 1;
        return drmWaitVBlank(fd, &vbl) == 0;
    }
};

} // namespace

// C linkage keeps the name findable by a plain symbol lookup. The pointer must be cast back to
// FrameBufferDevice, the type it had before it became void. The device is static, so the caller
// must not delete it.
extern "C" void* qlxFrameBufferModule() {
    static SystemFrameBufferDevice device;
    return static_cast<FrameBufferDevice*>(&device);
}
