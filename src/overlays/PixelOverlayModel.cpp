/*
 * Holds one overlay's pixels as a block of output channels and lays that block into the frame. The
 * constructor turns the configuration into a size and a channel map with three entries per pixel;
 * reads and writes of pixels in the channel data go through that map, and doOverlay copies the
 * channels out under the current state's rule. Drawing code can use a separate RGB overlay buffer
 * instead, whose contents reach the channels only when flushed. Child regions and a running effect
 * hang on the same model, each behind its own lock, and state changes and effect timing are passed
 * to the manager.
 */
#include "overlays/PixelOverlayModel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "ImageModule.h"
#include "PluginManager.h"
#include "Sequence.h"
#include "channeloutput/BufferBudget.h"
#include "common.h"
#include "effects.h"
#include "log.h"
#include "overlays/PixelOverlayEffects.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

constexpr int64_t MAX_MODEL_CHANNELS = QLXD_MAX_CHANNELS;
constexpr long CUSTOM_NODE_LIMIT = 0x800008;

// Accepts an int, a number within int range (the fraction is cut, so 2.9 gives 2) or text. Text
// goes through strtol, so "12px" gives 12 and text without digits gives 0, not the fallback; the
// fallback is for a missing key or another kind of value.
int intKey(const Json::Value& config, const char* key, int fallback = 0) {
    const Json::Value& v = config[key];
    if (v.isInt())
        return v.asInt();
    // The range is tested before the cast because converting a double that does not fit into an
    // int is undefined.
    if (v.isNumeric() && v.asDouble() >= INT_MIN && v.asDouble() <= INT_MAX)
        return (int)v.asDouble();
    if (v.isString())
        return (int)strtol(v.asCString(), nullptr, 10);
    return fallback;
}

// A value that is not a string counts as missing: a "Name" of 5 without quotes gives an empty
// text, not "5".
std::string textKey(const Json::Value& config, const char* key) {
    const Json::Value& v = config[key];
    return v.isString() ? v.asString() : std::string();
}

// A "StrandsPerString" or "PixelSize" below 1 cannot divide anything; it counts as 1.
int atLeastOne(const Json::Value& config, const char* key, const std::string& model) {
    int v = intKey(config, key, 1);
    if (v >= 1)
        return v;
    LogErr(QLXLogger::INSTANCE.ChannelOut, "Model %s: %s of %d is not allowed, using 1\n", model.c_str(), key, v);
    return 1;
}

// A custom-layout cell: the node number, -1 for none; throws for text that is no number.
int64_t customCell(const std::string& cell) {
    // Empty cells and cells of more than 10 characters are gaps in the layout, not errors. The
    // length test comes first, so long text never reaches the throw below.
    if (cell.empty() || cell.size() > 10)
        return -1;
    errno = 0;
    char* end = nullptr;
    long n = strtol(cell.c_str(), &end, 10);
    // Only text that does not begin with a number, or a number outside the int range, is refused.
    // strtol stops at the first foreign character, so "12a" is node 12.
    if (end == cell.c_str() || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        throw std::invalid_argument("custom layout cell '" + cell + "' is not a number");
    if (n == -1 || n > CUSTOM_NODE_LIMIT)
        return -1;
    return n;
}

} // namespace

// Reads the geometry first, then builds the map, then allocates the data, because mapPixel needs
// channelCount and channelsPerNode to decide which entries are valid. Any throw means that no
// model comes into being, so a finished model has both a map and open channel data.
PixelOverlayModel::PixelOverlayModel(const Json::Value& cfg, bool shareData) : config(cfg) {
    if (!config.isObject())
        throw std::invalid_argument("model configuration is not an object");
    name = textKey(config, "Name");
    // The name becomes part of the names of the data blocks and of the default image file, where a
    // slash would act as a separator; saveOverlayAsImage refuses names that contain one.
    std::replace(name.begin(), name.end(), '/', '_');
    type = textKey(config, "Type");

    // The configuration counts channels from 1, the code from 0. A missing StartChannel becomes -1
    // here, which the branches below raise to 0.
    startChannel = intKey(config, "StartChannel") - 1;
    channelCount = intKey(config, "ChannelCount");
    int stringCount = intKey(config, "StringCount");
    int strandsPerString = config.isMember("StrandsPerString") ? atLeastOne(config, "StrandsPerString", name) : 1;
    std::string orientation = textKey(config, "Orientation");
    std::string corner = textKey(config, "StartCorner");
    // The first letter picks top, the second left; any other letter, or none, means bottom or
    // right.
    bool top = !corner.empty() && corner[0] == 'T';
    bool left = corner.size() > 1 && corner[1] == 'L';

    if (config.isMember("ChannelCountPerNode")) {
        channelsPerNode = intKey(config, "ChannelCountPerNode");
        // This value is a divisor below, so 0 cannot be kept. Without the key the member keeps the
        // default it has in the class.
        if (channelsPerNode == 0)
            channelsPerNode = 1;
        if (channelsPerNode < 0)
            throw std::invalid_argument("negative ChannelCountPerNode");
    }

    if (type == "Channel") {
        // Channels past the end of the channel buffer belong to no model.
        startChannel = std::clamp(startChannel, 0, (int)MAX_MODEL_CHANNELS);
        // Limited to what remains after startChannel, so startChannel has to be clamped first.
        // doOverlay copies channelCount bytes from that offset without a check of its own.
        channelCount = std::clamp(channelCount, 0, (int)MAX_MODEL_CHANNELS - startChannel);
        // One row per strand; the product is taken in 64 bits and cut to INT_MAX so that large
        // settings cannot wrap. With 300 channels, 3 per node, 2 strings and 1 strand the height
        // is 2 and the width 300 / 3 / 2 = 50. Channels left over by the division belong to no
        // pixel but are still part of the data block.
        height = std::max(1, (int)std::min<int64_t>((int64_t)strandsPerString * std::max(stringCount, 0), INT_MAX));
        width = std::max(1, channelCount / channelsPerNode / height);
        // More strings than channels would still give every row a pixel in the map.
        if (BufferBytes({width, height}) > (uint64_t)MAX_MODEL_CHANNELS)
            throw std::invalid_argument("model has more pixels than the channel buffer has channels");
    } else {
        // Such a model has its size given directly: 64 x 32 with a PixelSize of 2 becomes 32 x 16.
        int pixelSize = config.isMember("PixelSize") ? atLeastOne(config, "PixelSize", name) : 1;
        width = std::max(0, intKey(config, "Width") / pixelSize);
        height = std::max(0, intKey(config, "Height") / pixelSize);
        if (BufferBytes({width, height, channelsPerNode}) > (uint64_t)MAX_MODEL_CHANNELS)
            throw std::invalid_argument("model is larger than the channel buffer");
        channelCount = width * height * channelsPerNode;
        startChannel = 0;
        stringCount = height;
        strandsPerString = 1;
        orientation = "horizontal";
        top = left = true;
        // The derived layout is written back so that the stored configuration agrees with the
        // members. Width, Height and PixelSize stay as given, so building a model from this
        // configuration again divides only once and gives the same size.
        config["ChannelCount"] = channelCount;
        config["StringCount"] = height;
        config["StrandsPerString"] = 1;
        config["StartChannel"] = 0;
        config["Orientation"] = "horizontal";
        config["StartCorner"] = "TL";
    }

    // A custom layout replaces the width and height worked out above. Only "Channel" models can
    // get here with one, since the other branch forces a horizontal layout.
    if (orientation == "C" || orientation == "custom")
        buildCustomMap(config.isMember("data") ? textKey(config, "data") : ",;,");
    else
        buildChannelMap(orientation, stringCount, strandsPerString, top, left);

    if (shareData)
        dataBlock.create("/QLX-Model-Data-" + name, channelCount, 8);
    else
        dataBlock.createPrivate(channelCount, 8);
    if (!dataBlock.isOpen())
        throw std::runtime_error("no memory for the model's channel data");
    channelData = dataBlock.data();
}

// A running effect is held by a plain pointer and is not deleted here, so stopRunningEffect has to
// come before the model is destroyed.
PixelOverlayModel::~PixelOverlayModel() = default;

// Works on its own copy, so the caller's configuration keeps its value. A configuration without
// the key comes back unchanged.
Json::Value PixelOverlayModel::withThreeChannelsPerNode(Json::Value config, const char* kind) {
    if (config.isObject() && config.isMember("ChannelCountPerNode") && intKey(config, "ChannelCountPerNode") != 3) {
        LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s %s: only 3 channels per node are supported, using 3\n", kind,
                textKey(config, "Name").c_str());
        config["ChannelCountPerNode"] = 3;
    }
    return config;
}

// Fills the three map entries of one pixel with channel offsets relative to the model's start.
// Node 4 gives 12, 13, 14 at three channels per node; at one channel per node it gives 4 and two
// unmapped entries; at four per node it gives 16, 17, 18, and channel 19 has no entry. The map
// must already have its full size, filled with UNMAPPED.
void PixelOverlayModel::mapPixel(int pixel, int64_t node) {
    for (int j = 0; j < 3; j++) {
        int64_t ch = node * channelsPerNode + j;
        // Entries past the model's own channels (or past a short node) stay unmapped.
        if (j < channelsPerNode && node >= 0 && ch < channelCount)
            channelMap[pixel * 3 + j] = (uint32_t)ch;
    }
}

void PixelOverlayModel::buildChannelMap(const std::string& orientation, int, int strandsPerString, bool top,
                                        bool left) {
    bool vertical = orientation == "V" || orientation == "vertical";
    // The constructor computed width as the length of a strand and height as the number of
    // strands. For vertical strands the two trade places, so 50 x 2 becomes 2 x 50.
    if (vertical)
        std::swap(width, height);
    channelMap.assign((size_t)width * height * 3, UNMAPPED);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int64_t node;
            if (vertical) {
                bool odd = (x % strandsPerString) % 2;
                int64_t string = left ? x : width - 1 - x;
                // The vertical twin of the horizontal case below: columns are the strands, and pos
                // runs down or up. On a 2 x 50 model starting top left with 2 strands per string,
                // the top of column 1 is odd, so pos is 49 and the node is 1 * 50 + 49 = 99.
                int pos = odd != top ? y : height - 1 - y;
                node = string * height + pos;
            } else {
                // Every second strand within a string runs backwards, as a string folded back and
                // forth does. With a width of 50, 2 strands per string and a top left start, row 0
                // holds nodes 0 to 49 from left to right, while row 1 begins with node 99 and ends
                // with node 50. With 1 strand per string no row is odd and all run the same way.
                bool odd = (y % strandsPerString) % 2;
                int64_t string = top ? y : height - 1 - y;
                int pos = odd != left ? x : width - 1 - x;
                node = string * width + pos;
            }
            mapPixel(y * width + x, node);
        }
    }
}

// Cells are separated by ',', rows by ';' and blocks by '|'; the rows of later blocks are simply
// stacked below the earlier ones. "0,1;3,2" makes a 2 x 2 model whose lower left pixel is node 3.
// Rows shorter than the widest leave their remaining pixels unmapped, and several pixels may name
// the same node and then share its channels.
void PixelOverlayModel::buildCustomMap(const std::string& layout) {
    std::vector<std::vector<std::string>> rows;
    size_t widest = 0;
    for (const auto& block : split(layout, '|')) {
        for (const auto& row : split(block, ';')) {
            rows.push_back(split(row, ','));
            widest = std::max(widest, rows.back().size());
        }
    }
    height = std::max<int>(1, (int)rows.size());
    width = std::max<int>(1, (int)widest);
    if ((int64_t)width * height * 3 > MAX_MODEL_CHANNELS)
        throw std::invalid_argument("custom layout is larger than the channel buffer");
    channelMap.assign((size_t)width * height * 3, UNMAPPED);
    for (int y = 0; y < (int)rows.size(); y++) {
        for (int x = 0; x < (int)rows[y].size(); x++) {
            int64_t node = customCell(rows[y][x]);
            if (node >= 0)
                mapPixel(y * width + x, node);
        }
    }
}

// Expects width * height * 3 bytes, row by row, and cannot check that. Where pixels share a
// channel, the last one in map order wins.
void PixelOverlayModel::setData(const uint8_t* data) {
    size_t n = channelMap.size();
    for (size_t i = 0; i < n; i++) {
        uint32_t ch = channelMap[i];
        if (ch != UNMAPPED)
            channelData[ch] = data[i];
    }
    setBufferIsDirty(true);
}

// Writes a tightly packed w x h block of RGB pixels at x, y under the given rule, which is
// independent of this model's own state. A region that sticks out is refused as a whole, not
// clipped.
void PixelOverlayModel::setData(const uint8_t* data, int x, int y, int w, int h, const PixelOverlayState& compositing) {
    int rule = compositing.getState();
    if (rule == PixelOverlayState::Disabled)
        return;
    // The sums are made in 64 bits so that a huge x or w cannot wrap around and pass the test.
    if (x < 0 || y < 0 || w < 0 || h < 0 || (int64_t)x + w > width || (int64_t)y + h > height) {
        LogErr(QLXLogger::INSTANCE.ChannelOut,
               "Error: region is out of bounds, model is %dx%d, region is %dx%d @ %d,%d\n", width, height, w, h, x, y);
        return;
    }
    if (rule == PixelOverlayState::Enabled && x == 0 && y == 0 && w == width && h == height) {
        setData(data);
        return;
    }
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            const uint8_t* src = data + ((size_t)j * w + i) * 3;
            const uint32_t* entry = &channelMap[((size_t)(y + j) * width + x + i) * 3];
            bool anyLit = src[0] || src[1] || src[2];
            for (int c = 0; c < 3; c++) {
                if (entry[c] == UNMAPPED)
                    continue;
                // Enabled copies black too, Transparent decides per channel and TransparentRGB per
                // pixel. Source 255,0,0 over 0,0,9 gives 255,0,9 with Transparent and 255,0,0 with
                // TransparentRGB.
                if (rule == PixelOverlayState::Enabled || (rule == PixelOverlayState::Transparent && src[c]) ||
                    (rule == PixelOverlayState::TransparentRGB && anyLit))
                    channelData[entry[c]] = src[c];
            }
        }
    }
    setBufferIsDirty(true);
}

// The position is not checked, so callers must stay within width and height. Colours are cut to
// their low 8 bits: 256 is stored as 0.
void PixelOverlayModel::setPixelValue(int x, int y, int r, int g, int b) {
    const uint32_t* entry = &channelMap[((size_t)y * width + x) * 3];
    // mapPixel fills entries in rising channel order, so when the first is unmapped the other two
    // are as well.
    if (entry[0] == UNMAPPED)
        return;
    channelData[entry[0]] = (uint8_t)r;
    if (channelsPerNode > 1 && entry[1] != UNMAPPED)
        channelData[entry[1]] = (uint8_t)g;
    if (channelsPerNode > 2 && entry[2] != UNMAPPED)
        channelData[entry[2]] = (uint8_t)b;
    setBufferIsDirty(true);
}

// Components without a channel leave the caller's variable untouched, so callers should set r, g
// and b beforehand. The position is not checked.
void PixelOverlayModel::getPixelValue(int x, int y, int& r, int& g, int& b) const {
    const uint32_t* entry = &channelMap[((size_t)y * width + x) * 3];
    if (entry[0] == UNMAPPED)
        return;
    r = channelData[entry[0]];
    if (channelsPerNode > 1 && entry[1] != UNMAPPED)
        g = channelData[entry[1]];
    if (channelsPerNode > 2 && entry[2] != UNMAPPED)
        b = channelData[entry[2]];
}

namespace {

// Nearest-neighbour sampling: calls put(x, y, sourcePixel) for every model pixel.
template <typename Put> void sampleScaled(const uint8_t* data, int srcW, int srcH, int width, int height, Put put) {
    if (srcW <= 0 || srcH <= 0 || width <= 0 || height <= 0)
        return;
    // Each step is the source distance per model pixel: 4 source columns on 8 model columns give
    // 0.5 and the columns 0,0,1,1,2,2,3,3. The sums are floats and may round up to the source
    // size, hence the limit to the last row and column.
    float xStep = (float)srcW / width;
    float yStep = (float)srcH / height;
    float sy = 0;
    for (int y = 0; y < height; y++, sy += yStep) {
        int row = std::min((int)sy, srcH - 1);
        float sx = 0;
        for (int x = 0; x < width; x++, sx += xStep) {
            int col = std::min((int)sx, srcW - 1);
            put(x, y, data + ((size_t)row * srcW + col) * 3);
        }
    }
}

} // namespace

void PixelOverlayModel::setScaledData(const uint8_t* data, int srcW, int srcH) {
    sampleScaled(data, srcW, srcH, width, height,
                 [this](int x, int y, const uint8_t* p) { setPixelValue(x, y, p[0], p[1], p[2]); });
}

// Zeroes the whole data block, including channels that no pixel maps to; fillData reaches only the
// mapped ones.
void PixelOverlayModel::clearData() {
    memset(channelData, 0, channelCount);
    setBufferIsDirty(true);
}

void PixelOverlayModel::fillData(int r, int g, int b) {
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            setPixelValue(x, y, r, g, b);
}

// startCh and endCh are inclusive and count in the same 0-based channels as startChannel; -1
// stands for the model's own first or last. For a model of 30 channels starting at 100, 110 to 112
// becomes the offsets 10 to 12. A range that begins before the model is applied from its first
// channel on, and channels without a pixel keep their value.
void PixelOverlayModel::setValue(uint8_t value, int startCh, int endCh) {
    int64_t first = startCh == -1 ? 0 : (int64_t)startCh - startChannel;
    int64_t last = endCh == -1 ? channelCount - 1 : std::min<int64_t>(endCh - startChannel, channelCount - 1);
    if (first > channelCount)
        return;
    for (uint32_t ch : channelMap)
        if (ch != UNMAPPED && (int64_t)ch >= first && (int64_t)ch <= last)
            channelData[ch] = value;
    setBufferIsDirty(true);
}

// Without rle the result has one number per map entry, with 0 for the unmapped. With rle it is a
// flat list of groups of four: run length, then the three colour values.
void PixelOverlayModel::getDataJson(Json::Value& out, bool rle) const {
    if (!rle) {
        for (uint32_t ch : channelMap)
            out.append(ch == UNMAPPED ? 0 : channelData[ch]);
        return;
    }
    int last[3] = {0, 0, 0};
    int run = 0;
    int runColour[3] = {0, 0, 0};
    size_t pixels = channelMap.size() / 3;
    for (size_t p = 0; p < pixels; p++) {
        int cur[3];
        for (int c = 0; c < 3; c++) {
            uint32_t ch = channelMap[p * 3 + c];
            // An unmapped entry repeats the value of the pixel before it, so gaps do not break a
            // run. Pixels 5,6,7, then a gap, then 1,2,3 come out as 2,5,6,7,1,1,2,3.
            cur[c] = ch == UNMAPPED ? last[c] : channelData[ch];
            last[c] = cur[c];
        }
        if (run && std::equal(cur, cur + 3, runColour)) {
            run++;
            continue;
        }
        if (run) {
            out.append(run);
            for (int v : runColour)
                out.append(v);
        }
        std::copy(cur, cur + 3, runColour);
        run = 1;
    }
    // The loop writes a run only when the colour changes, so the last one is still pending here.
    if (run) {
        out.append(run);
        for (int v : runColour)
            out.append(v);
    }
}

// Creates the buffer on first use and throws when there is no memory for it. The unlocked load
// serves later calls; a thread that waited for the lock while another created the block finds it
// open and just takes its address.
uint8_t* PixelOverlayModel::getOverlayBuffer() {
    uint8_t* pixels = overlayBuffer.load(std::memory_order_acquire);
    if (pixels)
        return pixels;
    std::lock_guard<std::mutex> lock(overlayCreateLock);
    if (!overlayBlock.isOpen()) {
        // The extra 16 bytes are for the header, which begins with width and height; overlayFlags
        // finds its word in the 4 bytes right before the pixels.
        size_t bytes = (size_t)width * height * 3 + 16;
        if (!overlayBlock.create("/QLX-Model-Overlay-Buffer-" + name, bytes, bytes))
            throw std::runtime_error("no memory for the overlay buffer of " + name);
        uint8_t* base = overlayBlock.data();
        memset(base, 0, bytes);
        int32_t size[2] = {width, height};
        memcpy(base, size, sizeof(size));
    }
    // Published with release only after the header and the zeroed pixels are written, so a thread
    // that sees the pointer also sees them.
    overlayBuffer.store(overlayBlock.data() + OVERLAY_HEADER, std::memory_order_release);
    return overlayBlock.data() + OVERLAY_HEADER;
}

// Null until the buffer exists, and never creates it. That lets overlayBufferIsDirty answer false
// for a model without a buffer.
uint32_t* PixelOverlayModel::overlayFlags() const {
    uint8_t* pixels = overlayBuffer.load(std::memory_order_acquire);
    return pixels ? reinterpret_cast<uint32_t*>(pixels - 4) : nullptr;
}

// Like the other overlay buffer writers, this neither sets the dirty bit nor touches the channel
// data; the change shows only after a flush.
void PixelOverlayModel::clearOverlayBuffer() {
    memset(getOverlayBuffer(), 0, (size_t)width * height * 3);
}

void PixelOverlayModel::fillOverlayBuffer(int r, int g, int b) {
    uint8_t* p = getOverlayBuffer();
    size_t pixels = (size_t)width * height;
    for (size_t i = 0; i < pixels; i++, p += 3) {
        p[0] = (uint8_t)r;
        p[1] = (uint8_t)g;
        p[2] = (uint8_t)b;
    }
}

// Ignores positions outside the model, unlike setPixelValue, so shapes may be drawn partly off the
// edge.
void PixelOverlayModel::setOverlayPixelValue(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    uint8_t* p = getOverlayBuffer() + ((size_t)y * width + x) * 3;
    p[0] = (uint8_t)r;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)b;
}

void PixelOverlayModel::getOverlayPixelValue(int x, int y, int& r, int& g, int& b) {
    r = g = b = 0;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    const uint8_t* p = getOverlayBuffer() + ((size_t)y * width + x) * 3;
    r = p[0];
    g = p[1];
    b = p[2];
}

void PixelOverlayModel::setOverlayBufferScaledData(const uint8_t* data, int srcW, int srcH) {
    uint8_t* pixels = getOverlayBuffer();
    sampleScaled(data, srcW, srcH, width, height, [this, pixels](int x, int y, const uint8_t* p) {
        memcpy(pixels + ((size_t)y * width + x) * 3, p, 3);
    });
}

void PixelOverlayModel::setOverlayBufferDirty(bool dirty) {
    getOverlayBuffer();
    // Other processes set the bit in the same word: one atomic read-modify-write each.
    std::atomic_ref<uint32_t> flags(*overlayFlags());
    if (dirty)
        flags.fetch_or(1u);
    else
        flags.fetch_and(~1u);
}

bool PixelOverlayModel::overlayBufferIsDirty() const {
    uint32_t* flags = overlayFlags();
    return flags && (std::atomic_ref<uint32_t>(*flags).load() & 1u);
}

void PixelOverlayModel::flushOverlayBuffer() {
    // Clear first: a writer that marks new pixels while they are copied gets another flush.
    setOverlayBufferDirty(false);
    setData(getOverlayBuffer());
}

// An existing overlay buffer has to be cleared along with the channels, or the next flush would
// bring its old pixels back. Without one, the channels are written directly and no buffer is
// created; fill follows the same scheme.
void PixelOverlayModel::clear() {
    if (overlayBuffer.load()) {
        clearOverlayBuffer();
        flushOverlayBuffer();
    } else {
        clearData();
    }
}

void PixelOverlayModel::fill(int r, int g, int b) {
    if (overlayBuffer.load()) {
        fillOverlayBuffer(r, g, b);
        flushOverlayBuffer();
    } else {
        fillData(r, g, b);
    }
}

void PixelOverlayModel::setState(const PixelOverlayState& newState) {
    PixelOverlayState oldState = getState();
    if (oldState == newState)
        return;
    if (newState == PixelOverlayState::Disabled) {
        // Give the output thread up to 100 ms to take the last changes out.
        for (int i = 0; i < 10 && needRefresh(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.store(newState.getState());
    PixelOverlayManager::INSTANCE.modelStateChanged(this, oldState, newState);
}

// Children are known by name: Disabled removes the entry, any other state replaces it in place or
// appends it. The order matters because flushChildren goes through the list from front to back.
void PixelOverlayModel::setChildState(const std::string& childName, const PixelOverlayState& childState, int x, int y,
                                      int w, int h) {
    bool hadChildren;
    bool hasNow;
    {
        std::lock_guard<std::mutex> lock(childrenLock);
        hadChildren = !children.empty();
        auto it = std::find_if(children.begin(), children.end(), [&](const Child& c) { return c.name == childName; });
        if (it != children.end()) {
            if (childState == PixelOverlayState::Disabled)
                children.erase(it);
            else
                *it = Child{childName, childState, x, y, w, h};
        } else if (childState != PixelOverlayState::Disabled) {
            children.push_back(Child{childName, childState, x, y, w, h});
        }
        hasNow = !children.empty();
        childCount.store((int)children.size());
    }
    // The first child makes the model count as Enabled for the manager even when its own state is
    // Disabled, and the last one to leave gives it back its own state. childrenLock is already
    // released here, so the manager's code runs without it.
    if (hadChildren && !hasNow)
        PixelOverlayManager::INSTANCE.modelStateChanged(this, PixelOverlayState::Enabled, getState());
    else if (!hadChildren && hasNow)
        PixelOverlayManager::INSTANCE.modelStateChanged(this, getState(), PixelOverlayState::Enabled);
}

// Takes the pixels from this model's own channel data, at each child's rectangle, and writes them
// to the frame at the same offsets. Parts of a rectangle outside the model are skipped. Returns
// whether there are children.
bool PixelOverlayModel::flushChildren(uint8_t* dst) {
    if (!hasChildren())
        return false;
    std::lock_guard<std::mutex> lock(childrenLock);
    for (const Child& child : children) {
        int rule = child.state.getState();
        for (int j = 0; j < child.height; j++) {
            for (int i = 0; i < child.width; i++) {
                int px = child.x + i;
                int py = child.y + j;
                if (px < 0 || py < 0 || px >= width || py >= height)
                    continue;
                const uint32_t* entry = &channelMap[((size_t)py * width + px) * 3];
                bool anyLit = false;
                for (int c = 0; c < 3; c++)
                    anyLit |= entry[c] != UNMAPPED && channelData[entry[c]];
                for (int c = 0; c < 3; c++) {
                    if (entry[c] == UNMAPPED)
                        continue;
                    uint8_t v = channelData[entry[c]];
                    if (rule == PixelOverlayState::Enabled ||
                        ((rule == PixelOverlayState::Transparent || rule == PixelOverlayState::TransparentRGB) &&
                         anyLit && v))
                        dst[entry[c]] = v;
                }
            }
        }
    }
    return !children.empty();
}

// channels is the whole frame; the model writes only its own channelCount bytes from startChannel
// on. The rule may be changed for this one frame, in the local s, while the stored state stays.
void PixelOverlayModel::doOverlay(uint8_t* channels) {
    uint8_t* dst = channels + startChannel;
    int s = state.load();
    if (s == PixelOverlayState::Transparent || s == PixelOverlayState::TransparentRGB) {
        // Nothing else writes the frame: zeros are as good as the frame's own.
        if (!IsEffectRunning() && !(sequence && sequence->IsSequenceRunning()) && !PluginManager::INSTANCE.hasPlugins())
            s = PixelOverlayState::Enabled;
    }
    switch (s) {
    case PixelOverlayState::Disabled:
        // The model itself shows nothing, but the regions of its children still do. The other
        // states work on the whole data block, which already contains those regions.
        flushChildren(dst);
        break;
    case PixelOverlayState::Enabled:
        memcpy(dst, channelData, channelCount);
        break;
    case PixelOverlayState::Transparent:
        for (int i = 0; i < channelCount; i++)
            if (channelData[i])
                dst[i] = channelData[i];
        break;
    case PixelOverlayState::TransparentRGB:
        // The last group may be short; it never reaches past the model.
        for (int i = 0; i < channelCount; i += 3) {
            // With 8 channels the groups are 0-2, 3-5 and 6-7, the last with n = 2.
            int n = std::min(3, channelCount - i);
            const uint8_t* src = channelData + i;
            if (src[0] || (n > 1 && src[1]) || (n > 2 && src[2]))
                memcpy(dst + i, src, n);
        }
        break;
    default:
        break;
    }
    setBufferIsDirty(false);
}

// Takes ownership of the effect and deletes the one it replaces. Passing the effect that is
// already running keeps it and only renews its schedule, which is why the pointers are compared
// before the delete.
void PixelOverlayModel::setRunningEffect(RunningEffect* effect, int firstUpdateMs) {
    std::lock_guard<std::recursive_mutex> lock(effectLock);
    if (runningEffect) {
        if (runningEffect != effect)
            delete runningEffect;
        PixelOverlayManager::INSTANCE.removePeriodicUpdate(this);
    }
    runningEffect = effect;
    PixelOverlayManager::INSTANCE.addPeriodicUpdate(firstUpdateMs, this);
}

void PixelOverlayModel::stopRunningEffect() {
    std::lock_guard<std::recursive_mutex> lock(effectLock);
    delete runningEffect;
    runningEffect = nullptr;
    PixelOverlayManager::INSTANCE.removePeriodicUpdate(this);
}

// effectLock is held throughout update(), so no other thread can replace or delete the effect
// meanwhile. A result of 0 means the effect has finished and is deleted; any other value is handed
// to the caller. The periodic update is not removed here, so the caller learns of the end from the
// 0.
int PixelOverlayModel::updateRunningEffects() {
    std::lock_guard<std::recursive_mutex> lock(effectLock);
    if (!runningEffect)
        return 0;
    int next = runningEffect->update();
    if (next == 0) {
        delete runningEffect;
        runningEffect = nullptr;
    }
    return next;
}

bool PixelOverlayModel::isEffectRunning() {
    std::lock_guard<std::recursive_mutex> lock(effectLock);
    return runningEffect != nullptr;
}

std::string PixelOverlayModel::runningEffectName() {
    std::lock_guard<std::recursive_mutex> lock(effectLock);
    return runningEffect ? runningEffect->name() : std::string();
}

// False can mean an unknown effect name, an effect that reported failure, or an exception, and
// only the last is logged here.
bool PixelOverlayModel::applyEffect(const std::string& autoEnable, const std::string& effectName,
                                    const std::vector<std::string>& args) {
    PixelOverlayEffect* effect = PixelOverlayEffect::GetPixelOverlayEffect(effectName);
    if (!effect)
        return false;
    try {
        return effect->apply(this, autoEnable, args);
    } catch (const std::exception& e) {
        // Bad numbers and image-library failures end here, never in the caller's thread.
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Effect %s on model %s failed: %s\n", effectName.c_str(), name.c_str(),
               e.what());
        return false;
    }
}

// rgb must have room for channelMap.size() bytes. Nodes with a single channel show up in red only,
// since their other two entries are unmapped.
void PixelOverlayModel::fillRGB(uint8_t* rgb) const {
    for (size_t i = 0; i < channelMap.size(); i++)
        rgb[i] = channelMap[i] == UNMAPPED ? 0 : channelData[channelMap[i]];
}

// Saves the channel data, not the overlay buffer, so pixels that were drawn but not flushed are
// missing from the picture. An empty fileName becomes the model name plus the local date and time
// to the second; two such saves within one second get the same name.
bool PixelOverlayModel::saveOverlayAsImage(std::string fileName) {
    if (fileName.empty()) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "%4d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
        fileName = name + "-" + stamp + ".png";
    }
    // Keeps the file directly inside the images directory. Generated names are tested as well, so
    // a model with ".." in its name needs an explicit file name.
    if (fileName.find('/') != std::string::npos || fileName.find("..") != std::string::npos) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Refusing to save model image as '%s'\n", fileName.c_str());
        return false;
    }
    std::string path = getQLXMediaDir("/images/") + fileName;
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "Saving %dx%d PixelOverlayModel image to: %s\n", width, height,
             path.c_str());
    std::vector<uint8_t> rgb(channelMap.size());
    fillRGB(rgb.data());
    ImageModule* images = ImageModule::Get();
    if (!images)
        return false;
    try {
        images->PictureFromRGB(rgb, width, height)->Write(path);
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not save model image %s: %s\n", path.c_str(), e.what());
        return false;
    }
    SetFilePerms(path, false);
    return true;
}
