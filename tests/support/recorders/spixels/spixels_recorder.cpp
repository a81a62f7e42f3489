/*
 * Keeps clocked strips in memory: each strip registers itself with its MultiSPI and with a list of
 * live strips, SetPixel changes only the strip's own bytes, and SendBuffers stores a copy of every
 * strip on that MultiSPI. record() joins the stored sends with the present state of the live
 * strips. One lock covers the record and both lists. A strip reaches back to its MultiSPI when
 * destroyed, so strips must be deleted first.
 */
#include "spixels.h"

#include <algorithm>
#include <mutex>

#include "spixels_recorder.h"

namespace {

// A daemon may send for months on this stand-in: only the latest sends are kept.
constexpr size_t KEPT_SENDS = 64;

std::mutex recordLock;
spixelsrec::Record current;

// Declared ahead because the list and RecordingMultiSPI name the type before its definition.
class RecordingStrip;
// Every strip alive, in creation order.
std::vector<const RecordingStrip*> liveStrips;

class RecordingMultiSPI : public spixels::MultiSPI {
public:
    void SendBuffers() override;

    // Not owned: strips add themselves on construction and remove themselves on destruction.
    std::vector<RecordingStrip*> strips;
};

class RecordingStrip : public spixels::LEDStrip {
public:
    // A negative count is treated as 0, giving a strip that ignores every SetPixel. Pixels start
    // black.
    RecordingStrip(RecordingMultiSPI* spi, const char* protocol, int dataGpio, int count)
        : spi(spi), protocol(protocol), dataGpio(dataGpio), pixels(static_cast<size_t>(std::max(count, 0)) * 3) {
        std::lock_guard<std::mutex> lock(recordLock);
        spi->strips.push_back(this);
        liveStrips.push_back(this);
    }
    ~RecordingStrip() override {
        std::lock_guard<std::mutex> lock(recordLock);
        spi->strips.erase(std::find(spi->strips.begin(), spi->strips.end(), this));
        liveStrips.erase(std::find(liveStrips.begin(), liveStrips.end(), this));
    }

    void SetPixel(int position, const spixels::RGBc& colour) override {
        if (position < 0 || position >= count())
            return;
        // Three bytes per pixel: position 2 fills bytes 6 to 8.
        uint8_t* p = &pixels[static_cast<size_t>(position) * 3];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
    int count() const override { return static_cast<int>(pixels.size() / 3); }

    spixelsrec::Strip state() const { return {protocol, dataGpio, pixels}; }

private:
    RecordingMultiSPI* spi;
    const char* protocol;
    int dataGpio;
    std::vector<uint8_t> pixels;
};

// Defined after RecordingStrip because it needs state(). Strips appear in the order they
// registered, each with its own copy of the pixels.
void RecordingMultiSPI::SendBuffers() {
    std::lock_guard<std::mutex> lock(recordLock);
    std::vector<spixelsrec::Strip> sent;
    for (const RecordingStrip* s : strips)
        sent.push_back(s->state());
    if (current.sends.size() == KEPT_SENDS)
        current.sends.erase(current.sends.begin());
    current.sends.push_back(std::move(sent));
}

spixels::LEDStrip* createStrip(spixels::MultiSPI* spi, const char* protocol, int dataGpio, int count) {
    // The cast is unchecked, so spi must come from CreateDirectMultiSPI in this program.
    return new RecordingStrip(static_cast<RecordingMultiSPI*>(spi), protocol, dataGpio, count);
}

} // namespace

namespace spixels {

MultiSPI* CreateDirectMultiSPI(double speedMHz, int clockGpio) {
    std::lock_guard<std::mutex> lock(recordLock);
    current.creates++;
    // Speed and clock pin describe the latest call only, while creates counts them all.
    current.speedMHz = speedMHz;
    current.clockGpio = clockGpio;
    return new RecordingMultiSPI();
}

LEDStrip* CreateWS2801Strip(MultiSPI* spi, int dataGpio, int count) {
    return createStrip(spi, "WS2801", dataGpio, count);
}

LEDStrip* CreateAPA102Strip(MultiSPI* spi, int dataGpio, int count) {
    return createStrip(spi, "APA102", dataGpio, count);
}

LEDStrip* CreateLPD6803Strip(MultiSPI* spi, int dataGpio, int count) {
    return createStrip(spi, "LPD6803", dataGpio, count);
}

LEDStrip* CreateLPD8806Strip(MultiSPI* spi, int dataGpio, int count) {
    return createStrip(spi, "LPD8806", dataGpio, count);
}

} // namespace spixels

namespace spixelsrec {

// Live strips stay listed, so a strip made before the reset still appears in the next record.
void reset() {
    std::lock_guard<std::mutex> lock(recordLock);
    current = Record{};
}

Record record() {
    std::lock_guard<std::mutex> lock(recordLock);
    // current.strips stays empty; the live strips are added to the copy alone, so repeated calls
    // don't pile them up.
    Record r = current;
    for (const RecordingStrip* s : liveStrips)
        r.strips.push_back(s->state());
    return r;
}

} // namespace spixelsrec
