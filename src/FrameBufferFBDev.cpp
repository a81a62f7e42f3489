/*
 * Sets up and tears down an fbdev frame buffer. InitializeFrameBufferIOCTL opens the device,
 * negotiates depth, size and pages, checks what was granted, then maps the memory and splits it
 * into pages. From the granted layout it derives the strides and sizes, and for 16 bits the colour
 * table. A failure after the device is open goes through DestroyFrameBufferIOCTL, which undoes
 * whatever had been done so far.
 */
#include "FrameBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "log.h"
#include "settings.h"

namespace {

void logBitfields(const fb_var_screeninfo& v) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, " R: %d (%d bits)\n", v.red.offset, v.red.length);
    LogExcess(QLXLogger::INSTANCE.ChannelOut, " G: %d (%d bits)\n", v.green.offset, v.green.length);
    LogExcess(QLXLogger::INSTANCE.ChannelOut, " B: %d (%d bits)\n", v.blue.offset, v.blue.length);
}

} // namespace

bool FrameBuffer::InitializeFrameBufferIOCTL() {
    std::string path = getSetting("framebufferControlSocketPath", "/dev") + "/" + device;
    // The device is a name inside the devices folder, never a path of its own.
    bool plainName = !device.empty() && device.find('/') == std::string::npos && device.find("..") == std::string::npos;
    fd = plainName ? dev->open(path) : -1;
    if (fd < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error opening FrameBuffer device: %s\n", path.c_str());
        return false;
    }
    if (!dev->getVarInfo(fd, vInfo)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error getting FrameBuffer info for device: %s\n", path.c_str());
        DestroyFrameBufferIOCTL();
        return false;
    }
    // A depth of -1 takes the device's own. 32 is asked for as 24, but the device may still grant
    // 32, which the check after the request accepts.
    int depth = bitsPerPixel;
    if (depth == -1)
        depth = vInfo.bits_per_pixel == 32 ? 24 : (int)vInfo.bits_per_pixel;
    if (depth != 16 && depth != 24) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Do not know how to handle %d BPP\n", depth);
        DestroyFrameBufferIOCTL();
        return false;
    }
    vInfo.bits_per_pixel = depth;
    if (depth == 16) {
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "Current Bitfield offset info:\n");
        logBitfields(vInfo);
        // Each field is offset, length and bit order: red takes bits 11 to 15, green 5 to 10 and
        // blue 0 to 4.
        vInfo.red = {11, 5, 0};
        vInfo.green = {5, 6, 0};
        vInfo.blue = {0, 5, 0};
        vInfo.transp = {0, 0, 0};
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "New Bitfield offset info should be:\n");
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
    // The pages lie below one another in one tall virtual screen: 480 rows and 2 pages ask for
    // 960. The product is taken in 64 bits before it is capped.
    vInfo.xres_virtual = width;
    vInfo.yres_virtual = (uint32_t)std::min<int64_t>((int64_t)height * pages, UINT32_MAX);
    vInfo.yoffset = 0;
    // Offset 0 shows page 0, so with autoSync writing starts on page 1, out of sight.
    if (autoSync && pages > 1)
        writePage = displayPage = 1;
    // When the tall screen is refused, one page is tried. The page indexes go back to 0 with it,
    // since page 1 no longer exists.
    if (!dev->putVarInfo(fd, vInfo)) {
        pages = 1;
        writePage = displayPage = 0;
        vInfo.yres_virtual = height;
        if (!dev->putVarInfo(fd, vInfo)) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Error setting FrameBuffer info\n");
            DestroyFrameBufferIOCTL();
            return false;
        }
        LogWarn(QLXLogger::INSTANCE.ChannelOut,
                "Unable to allocate enough memory for double buffering, using single buffered framebuffer\n");
    }
    if (!dev->getFixInfo(fd, fInfo)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error getting fixed FrameBuffer info\n");
        DestroyFrameBufferIOCTL();
        return false;
    }
    // From here on the granted depth counts, not the requested one: strides, padding and the pixel
    // conversion depend on it.
    bitsPerPixel = (int)vInfo.bits_per_pixel;
    // The conversion writes 2, 3 or 4 bytes per pixel; rows it writes must lie inside what the device granted.
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Do not know how to handle %d BPP\n", bitsPerPixel);
        DestroyFrameBufferIOCTL();
        return false;
    }
    // A row must hold the whole image width: 1920 pixels at 32 bits need a line of at least 7680
    // bytes. All pages together must fit an int, because pageSize and totalSize are computed as
    // int.
    if (!FitsDisplay((int)std::min<uint32_t>(vInfo.xres, INT_MAX), (int)std::min<uint32_t>(vInfo.yres, INT_MAX)) ||
        (int64_t)fInfo.line_length < (int64_t)width * bitsPerPixel / 8 ||
        (int64_t)fInfo.line_length * vInfo.yres * pages > INT_MAX) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error setting FrameBuffer info\n");
        DestroyFrameBufferIOCTL();
        return false;
    }

    // Only this exact path touches the console; other frame buffers leave it in text mode.
    if (path == "/dev/fb0") {
        consoleFd = dev->open("/dev/console");
        if (consoleFd < 0) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Error, unable to open /dev/console\n");
            DestroyFrameBufferIOCTL();
            return false;
        }
        dev->setConsoleGraphics(consoleFd, true);
    }

    // The device may make lines longer than the image: 1366 pixels at 16 bits take 2732 bytes, so
    // a line of 2752 leaves a rowPadding of 20. Pages are spaced by the granted rows, which also
    // fits the pan offset in ShowPage.
    rowStride = (int)fInfo.line_length;
    pageSize = rowStride * (int)vInfo.yres;
    rowPadding = rowStride - bitsPerPixel * width / 8;
    totalSize = pageSize * pages;
    mapping = dev->map(fd, totalSize, 0);
    if (!mapping) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error, unable to map framebuffer device %s\n", path.c_str());
        DestroyFrameBufferIOCTL();
        return false;
    }
    memset(mapping, 0, totalSize);
    pageBuffers.resize(pages);
    for (int i = 0; i < pages; i++)
        pageBuffers[i] = mapping + (size_t)i * pageSize;

    if (bitsPerPixel == 16) {
        LogExcess(QLXLogger::INSTANCE.ChannelOut, "Generating RGB565Map for Bitfield offset info:\n");
        logBitfields(vInfo);
        BuildRGB565Map();
    }
    return true;
}

// Maps a 5-6-5 colour index to the pixel value of the granted layout. Red 1, green 2, blue 3 is
// entry (1 * 64 + 2) * 32 + 3 = 2115; with offsets 11, 5 and 0 its value is 2048 + 64 + 3, again
// 2115. Other offsets give other values, so the table must be built after the device has answered.
void FrameBuffer::BuildRGB565Map() {
    RGB565Map.resize(32 * 64 * 32);
    auto field = [](uint32_t index, const fb_bitfield& f) -> uint16_t {
        // The mask is capped at 16 bits, which keeps the shift in range for long fields. A field
        // that starts at bit 16 or higher adds nothing.
        uint32_t mask = f.length >= 16 ? 0xFFFF : (1u << f.length) - 1;
        return f.offset < 16 ? (uint16_t)((index & mask) << f.offset) : 0;
    };
    for (uint32_t r = 0; r < 32; r++)
        for (uint32_t g = 0; g < 64; g++)
            for (uint32_t b = 0; b < 32; b++)
                RGB565Map[(r * 64 + g) * 32 + b] = field(r, vInfo.red) | field(g, vInfo.green) | field(b, vInfo.blue);
}

// Works after a partly finished setup and when called twice, since each resource is tested first
// and reset afterwards. The screen is blanked while still mapped, so totalSize must keep the value
// used for mapping.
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
