/*
 * Loads a light layout from the map file, scales it onto a canvas and turns channel values into
 * pixel colours. The first usable line of the map gives the layout size, from which scale and
 * offsets follow; each later line becomes a pixel with its canvas position and byte offsets worked
 * out in advance. The background image comes last, as it needs the canvas and the layout size.
 * Drawing then uses the stored offsets without further checks, so width, height, bytesPerPixel and
 * the colour order must not change once the map is loaded.
 */
#include "channeloutput/VirtualDisplayBaseOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ImageModule.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "channeloutput/BufferBudget.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

// A map number: leading blanks and a sign, digits up to the first other character, 0 without digits; values past
// the int range are held at its ends.
int MapNumber(const std::string& s) {
    // Numbers too long even for long long are held at its limits by strtoll, so the clamp still
    // works: "99999999999" gives INT_MAX.
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    return (int)std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// The position in this list is the stored colorType. The first six must keep the order of the
// CHANNEL_ORDER rows, and 7 to 10 are the single colours in the switch of GetPixelRGB. A new entry
// would collide with FIXED_COLOR, which is one past the end.
const char* const COLOR_TYPES[] = {"RGB", "RBG", "GRB", "GBR", "BRG", "BGR", "RGBW", "Red", "White", "Blue", "Green"};
constexpr int FIXED_COLOR = 11;

// Which of the three colour channels (0 = c, 1 = c+1, 2 = c+2) feeds red, green and blue, by colour type 0-5.
const int CHANNEL_ORDER[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};

// The colour text's type; unknown texts read as "RGB". False for a "#" text that is not six hexadecimal digits.
bool ParseColor(const std::string& text, virtualDisplayPixel& p) {
    if (!text.empty() && text[0] == '#') {
        // Checking the digits first matters because strtoul would also take a sign, blanks or an
        // "0x" prefix and would stop silently at a wrong character.
        if (text.size() != 7 || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            return false;
        unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
        // The casts keep the lowest byte of each shift: "#FF8000" gives red 255, green 128 and
        // blue 0.
        p.fixedRed = (uint8_t)(v >> 16);
        p.fixedGreen = (uint8_t)(v >> 8);
        p.fixedBlue = (uint8_t)v;
        p.colorType = FIXED_COLOR;
        return true;
    }
    p.colorType = 0;
    for (int t = 0; t < (int)(sizeof(COLOR_TYPES) / sizeof(COLOR_TYPES[0])); t++) {
        if (text == COLOR_TYPES[t])
            p.colorType = t;
    }
    return true;
}

} // namespace

VirtualDisplayBaseOutput::VirtualDisplayBaseOutput(unsigned int start, unsigned int count)
    : ChannelOutput(start, count) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayBaseOutput::VirtualDisplayBaseOutput(%u, %u)\n", start,
             count);
}

VirtualDisplayBaseOutput::~VirtualDisplayBaseOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayBaseOutput::~VirtualDisplayBaseOutput()\n");
    // The canvas comes from calloc, so it is released with free. A subclass that frees it earlier
    // must set the pointer to null, or it would be freed twice.
    free(virtualDisplay);
}

int VirtualDisplayBaseOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayBaseOutput::Init()\n");
    // A width or height of 0 selects the default, while -1 passes through, as ReadSizeLine takes
    // it as a request for the layout's own size.
    width = intOf(memberOf(config, "width"), 0);
    if (width == 0)
        width = 1280;
    height = intOf(memberOf(config, "height"), 0);
    if (height == 0)
        height = 1024;
    // The spelling "pixelSize" wins when both keys exist. A size of 0 turns into 2, so it takes a
    // size of 1 to draw points without neighbours.
    const Json::Value& size =
        config.isMember("pixelSize") ? memberOf(config, "pixelSize") : memberOf(config, "PixelSize");
    pixelSize = intOf(size, pixelSize);
    if (pixelSize == 0)
        pixelSize = 2;
    colorOrder = textOf(memberOf(config, "colorOrder"), colorOrder);
    backgroundFilename = textOf(memberOf(config, "backgroundFilename"), backgroundFilename);
    // The setting is a percentage: 30 becomes a factor of 0.3. Without the key the factor keeps
    // its present value.
    if (config.isMember("backgroundBrightness"))
        backgroundBrightness = intOf(memberOf(config, "backgroundBrightness"), 50) / 100.0f;
    return ChannelOutput::Init(config);
}

void VirtualDisplayBaseOutput::ColorOrderOffsets(int& r, int& g, int& b) const {
    static const char* const ORDERS[] = {"RGB", "RBG", "GRB", "GBR", "BRG", "BGR"};
    // Byte index of red, green and blue within a canvas pixel, by order; an unknown order is taken as "RGB".
    static const int OFFSETS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
    int o = 0;
    for (int i = 0; i < 6; i++) {
        if (colorOrder == ORDERS[i])
            o = i;
    }
    r = OFFSETS[o][0];
    g = OFFSETS[o][1];
    b = OFFSETS[o][2];
}

// Sets scale, offsets and layout size from the size line. False means that no canvas could be had
// and ends the loading; a malformed line answers true and leaves scale and offsets as they were.
bool VirtualDisplayBaseOutput::ReadSizeLine(const std::vector<std::string>& fields, int& xOffset, int& yOffset) {
    if (fields.size() != 2)
        return true;
    int pw = MapNumber(fields[0]);
    int ph = MapNumber(fields[1]);
    // A layout without area cannot be scaled onto the canvas: the line counts as malformed.
    if (pw <= 0 || ph <= 0)
        return true;
    previewWidth = pw;
    previewHeight = ph;
    // Only here does the base class allocate the canvas itself, zeroed and therefore black. With a
    // size already set, virtualDisplay is left to the subclass.
    if (width == -1 || height == -1) {
        width = previewWidth;
        height = previewHeight;
        std::string what = "Virtual display of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        if (!FitsBufferBudget(what, BufferBytes({width, height, bytesPerPixel})))
            return false;
        virtualDisplay = (unsigned char*)calloc((size_t)width * height * bytesPerPixel, 1);
        if (!virtualDisplay) {
            LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to malloc buffer\n");
            return false;
        }
    }
    // The smaller ratio wins, so the whole layout fits, and the spare space is split evenly. An
    // 800x600 layout on 1280x1024 has ratios 1.6 and about 1.71: the scale is 1.6, the layout
    // takes 960 rows and yOffset is (1024 - 960) / 2 = 32.
    double xScale = (double)width / previewWidth;
    double yScale = (double)height / previewHeight;
    if (xScale <= yScale) {
        scale = (float)xScale;
        xOffset = 0;
        yOffset = (int)((height - previewHeight * scale) * 0.5);
    } else {
        scale = (float)yScale;
        xOffset = (int)((width - previewWidth * scale) * 0.5);
        yOffset = 0;
    }
    return true;
}

// Adds one pixel, or answers false and leaves the list unchanged. Six fields carry a z value, five
// do not; the fields after it move up by one, which is why f counts along.
bool VirtualDisplayBaseOutput::ReadPixelLine(const std::vector<std::string>& fields, int xOffset, int yOffset) {
    if (fields.size() != 5 && fields.size() != 6)
        return false;
    size_t f = 0;
    virtualDisplayPixel p;
    p.x = MapNumber(fields[f++]);
    p.y = MapNumber(fields[f++]);
    p.z = fields.size() == 6 ? MapNumber(fields[f++]) : 0;
    p.channel = MapNumber(fields[f++]);
    p.channelCount = MapNumber(fields[f++]);
    if (!ParseColor(fields[f], p))
        return false;
    // The pixel's whole channel span must lie in the channel buffer.
    if (p.channel < 0 || p.channel >= QLXD_MAX_CHANNELS - (p.channelCount == 4 ? 3 : 2))
        return false;
    // The layout's y axis points up and canvas rows count down, so y is mirrored. With scale 1.6
    // and yOffset 32 on 1280x1024, the point (400, 300) lands at x 640 and y 1024 - (32 + 480) - 1
    // = 511.
    float sx = xOffset + p.x * scale;
    float sy = height - (yOffset + p.y * scale) - 1;
    if (!(sx >= 0 && sx < width && sy >= 0 && sy < height))
        return false;
    p.screenX = (int)sx;
    p.screenY = (int)sy;
    // Duplicates are judged by layout position, so the first line for a position wins. Different
    // positions may still share a canvas point after scaling.
    for (const virtualDisplayPixel& q : pixels) {
        if (q.x == p.x && q.y == p.y && q.z == p.z)
            return false;
    }
    int r, g, b;
    ColorOrderOffsets(r, g, b);
    // Pixels lie row after row: at 3 bytes each and a width of 1280, the point (640, 511) starts
    // at byte 3 * (1280 * 511 + 640) = 1964160. The colour order then places red, green and blue
    // within those bytes.
    int first = bytesPerPixel * (width * p.screenY + p.screenX);
    p.rOffset = first + r;
    p.gOffset = first + g;
    p.bOffset = first + b;
    pixels.push_back(p);
    return true;
}

bool VirtualDisplayBaseOutput::InitializePixelMap() {
    std::string path = getQLXMediaDir("/config") + "/virtualdisplaymap";
    if (!FileExists(path)) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error: %s does not exist\n", path.c_str());
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error: unable to open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool sizeRead = false;
    int xOffset = 0, yOffset = 0;
    std::string line;
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        // Strips the carriage return of a Windows line end, which would otherwise stay on the
        // colour text and keep it from matching.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        fields.clear();
        split(line, ',', fields);
        // The first line that is neither empty nor a comment is used up as the size line, even if
        // it is malformed.
        if (!sizeRead) {
            sizeRead = true;
            if (!ReadSizeLine(fields, xOffset, yOffset))
                return false;
            continue;
        }
        // The result is not used: a rejected line is skipped and the rest of the map still loads.
        ReadPixelLine(fields, xOffset, yOffset);
    }
    LoadBackgroundImage();
    return true;
}

// A missing or unreadable image costs only the background; the method reports nothing back and the
// map stays usable.
void VirtualDisplayBaseOutput::LoadBackgroundImage() {
    if (!virtualDisplay || width <= 0 || height <= 0)
        return;
    // The name comes from the configuration: it may only name a file inside the images folder.
    if (backgroundFilename.find('/') != std::string::npos || backgroundFilename.find("..") != std::string::npos) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Background image name refused: %s\n", backgroundFilename.c_str());
        return;
    }
    std::string path = getQLXMediaDir("/images/") + backgroundFilename;
    if (!FileExists(path)) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "Background image does not exist: %s\n", path.c_str());
        return;
    }
    ImageModule* images = ImageModule::Get();
    if (!images)
        return;
    try {
        std::unique_ptr<Picture> image = images->NewPicture();
        image->Read(path);
        image->Scale(width, height);
        std::vector<uint8_t> rgba = image->Pixels("RGBA", true);
        int columns = image->Columns();
        int rows = image->Rows();
        // CopyBackground reads four bytes per image pixel without checking, so a shorter buffer is
        // not passed on.
        if (rgba.size() >= (size_t)columns * rows * 4)
            CopyBackground(rgba.data(), columns, rows);
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "GraphicsMagick exception reading %s: %s\n", path.c_str(), e.what());
    }
}

void VirtualDisplayBaseOutput::CopyBackground(const unsigned char* rgba, int columns, int rows) {
    columns = std::min(columns, width);
    rows = std::min(rows, height);
    auto put = [&](unsigned char* dst, const unsigned char* src) {
        dst[0] = (uint8_t)(src[0] * backgroundBrightness);
        dst[1] = (uint8_t)(src[1] * backgroundBrightness);
        dst[2] = (uint8_t)(src[2] * backgroundBrightness);
    };
    // The same comparison as in ReadSizeLine tells on which side the spare space lies. For an
    // 800x600 layout on a 1920x1080 canvas, 2.4 > 1.8, and an image of 1440x1080 starts at column
    // 240 of each row.
    if ((double)width / previewWidth > (double)height / previewHeight) {
        int column = (width - columns) / 2;
        for (int r = 0; r < rows; r++) {
            unsigned char* dst = virtualDisplay + ((size_t)r * width + column) * bytesPerPixel;
            for (int c = 0; c < columns; c++)
                put(dst + (size_t)c * bytesPerPixel, rgba + ((size_t)r * columns + c) * 4);
        }
        return;
    }
    // Here the spare rows are split above and below: a 1280x960 image on 1280x1024 starts 32 rows
    // down, at pixel 40960. The count is capped so that the copy ends with the canvas.
    size_t start = (size_t)((height - rows) / 2) * width;
    size_t count = std::min((size_t)columns * rows, (size_t)width * height - start);
    for (size_t i = 0; i < count; i++)
        put(virtualDisplay + (start + i) * bytesPerPixel, rgba + i * 4);
}

// The order of the tests matters. A fixed colour ignores the channels, and a non-zero fourth
// channel then shows as white and overrides the other three. Only after that does the colour type
// decide.
void VirtualDisplayBaseOutput::GetPixelRGB(const virtualDisplayPixel& p, const unsigned char* channelData, uint8_t& r,
                                           uint8_t& g, uint8_t& b) {
    r = g = b = 0;
    const unsigned char* c = channelData + p.channel;
    if (p.colorType == FIXED_COLOR) {
        r = p.fixedRed;
        g = p.fixedGreen;
        b = p.fixedBlue;
    } else if (p.channelCount == 4 && c[3]) {
        r = g = b = c[3];
    } else if ((p.channelCount == 4 && p.colorType <= 6) || (p.channelCount == 3 && p.colorType <= 5)) {
        // "RGBW" has no row of its own and takes its three colours in plain RGB order. For "GRB"
        // the values 10, 20, 30 give red 20, green 10 and blue 30.
        const int* order = CHANNEL_ORDER[p.colorType == 6 ? 0 : p.colorType];
        r = c[order[0]];
        g = c[order[1]];
        b = c[order[2]];
    } else if (p.channelCount == 1) {
        switch (p.colorType) {
        case 7:
            r = c[0];
            break;
        case 8:
            r = g = b = c[0];
            break;
        case 9:
            b = c[0];
            break;
        case 10:
            g = c[0];
            break;
        default:
            break;
        }
    }
}

// The offsets are used unchecked; they must come from a mapped pixel or from a neighbour inside
// the canvas.
void VirtualDisplayBaseOutput::DrawPixel(int rOffset, int gOffset, int bOffset, uint8_t r, uint8_t g, uint8_t b) {
    virtualDisplay[rOffset] = r;
    virtualDisplay[gOffset] = g;
    virtualDisplay[bOffset] = b;
}

void VirtualDisplayBaseOutput::DrawPixels(unsigned char* channelData) {
    for (const virtualDisplayPixel& p : pixels) {
        uint8_t r, g, b;
        GetPixelRGB(p, channelData, r, g, b);
        // At 3 bytes a pixel and a width of 1280, the right neighbour is 3 bytes on and the one
        // below 3840. Dimmed divides before it multiplies: 255 becomes 63 * 3 = 189, and values
        // under 4 become 0.
        ForEachPlusPoint(p, [&](int x, int y, bool dim) {
            // The neighbours keep the pixel's colour-order byte positions, shifted to their own place.
            int shift = bytesPerPixel * ((x - p.screenX) + width * (y - p.screenY));
            if (dim)
                DrawPixel(p.rOffset + shift, p.gOffset + shift, p.bOffset + shift, Dimmed(r), Dimmed(g), Dimmed(b));
            else
                DrawPixel(p.rOffset + shift, p.gOffset + shift, p.bOffset + shift, r, g, b);
        });
    }
}

void VirtualDisplayBaseOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    // The start values are reversed on purpose of the search, so the first pixel replaces both. A
    // map without pixels reports them as they are, with the first channel above the last.
    int lo = QLXD_MAX_CHANNELS, hi = 0;
    for (const virtualDisplayPixel& p : pixels) {
        lo = std::min(lo, p.channel);
        // Counts three channels even for a single-colour pixel, the same span that ReadPixelLine
        // checked.
        hi = std::max(hi, p.channel + (p.channelCount == 4 ? 3 : 2));
    }
    addRange(lo, hi);
}

void VirtualDisplayBaseOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "VirtualDisplayBaseOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    width         : %d\n", width);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    height        : %d\n", height);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    scale         : %0.3f\n", scale);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    preview width : %d\n", previewWidth);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    preview height: %d\n", previewHeight);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    color Order   : %s\n", colorOrder.c_str());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    pixel count   : %d\n", (int)pixels.size());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    pixel size    : %d\n", pixelSize);
}
