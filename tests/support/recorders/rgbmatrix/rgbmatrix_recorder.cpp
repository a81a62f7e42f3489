#include "led-matrix.h"

#include <mutex>

#include "rgbmatrix_recorder.h"

namespace {

std::mutex recordLock;
rgbmatrixrec::Record current;
bool failNextCreate = false;

} // namespace

namespace rgb_matrix {

FrameCanvas::FrameCanvas(int width, int height) : w(width), h(height), rgb((size_t)width * height * 3) {}

void FrameCanvas::SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
    if (x < 0 || y < 0 || x >= w || y >= h)
        return;
    uint8_t* p = &rgb[((size_t)y * w + x) * 3];
    p[0] = red;
    p[1] = green;
    p[2] = blue;
}

RGBMatrix::RGBMatrix(const Options& o) : options(o) {}

RGBMatrix* RGBMatrix::CreateFromOptions(const Options& options, const RuntimeOptions& runtime) {
    std::lock_guard<std::mutex> lock(recordLock);
    current.options = options;
    current.hardwareMapping = options.hardware_mapping ? options.hardware_mapping : "";
    current.options.hardware_mapping = nullptr;
    current.runtime = runtime;
    current.creates++;
    if (failNextCreate || options.rows < 1 || options.cols < 1 || options.chain_length < 1 || options.parallel < 1)
        return nullptr;
    current.alive = true;
    return new RGBMatrix(options);
}

RGBMatrix::~RGBMatrix() {
    for (FrameCanvas* c : canvases)
        delete c;
    std::lock_guard<std::mutex> lock(recordLock);
    current.alive = false;
}

FrameCanvas* RGBMatrix::CreateFrameCanvas() {
    canvases.push_back(new FrameCanvas(options.chain_length * options.cols, options.parallel * options.rows));
    return canvases.back();
}

FrameCanvas* RGBMatrix::SwapOnVSync(FrameCanvas* canvas, unsigned) {
    FrameCanvas* previous = shown;
    shown = canvas;
    std::lock_guard<std::mutex> lock(recordLock);
    current.swaps++;
    current.shownWidth = canvas->width();
    current.shownHeight = canvas->height();
    current.shown = canvas->pixels();
    return previous ? previous : canvas;
}

} // namespace rgb_matrix

namespace rgbmatrixrec {

void reset(bool failCreate) {
    std::lock_guard<std::mutex> lock(recordLock);
    current = Record{};
    failNextCreate = failCreate;
}

Record record() {
    std::lock_guard<std::mutex> lock(recordLock);
    return current;
}

} // namespace rgbmatrixrec
