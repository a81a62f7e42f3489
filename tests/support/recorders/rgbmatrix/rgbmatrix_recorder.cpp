// The HUB75 panel library's interface as its header declares it, answered from memory: a matrix holds canvases of
// pixels, and a swap records the canvas that would be on the panels.
#include <led-matrix.h>

#include <mutex>

#include "rgbmatrix_recorder.h"

namespace {

// Held by each function here that reads or writes current or failNextCreate, so record() never
// sees a half-written swap.
std::mutex recordLock;
rgbmatrixrec::Record current;
// CreateFromOptions reads this without clearing it, so it holds until the next reset() sets it
// again.
bool failNextCreate = false;

} // namespace

namespace rgb_matrix {

namespace internal {

// RGB pixels, row after row.
class Framebuffer {
public:
    // The cast comes first so the whole product is computed as size_t. The vector zero-fills its
    // bytes, so a new canvas starts black; 64 x 32 takes 6144 bytes.
    Framebuffer(int width, int height) : w(width), h(height), rgb(static_cast<size_t>(width) * height * 3) {}

    void Set(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
        // Pixels outside the canvas are dropped, so callers may draw shapes that hang over an
        // edge.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        // With w = 64, pixel (2, 1) starts at byte (1 * 64 + 2) * 3 = 198.
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = red;
        p[1] = green;
        p[2] = blue;
    }
    void Fill(uint8_t red, uint8_t green, uint8_t blue) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                Set(x, y, red, green, blue);
    }

    int w;
    int h;
    std::vector<uint8_t> rgb;
};

} // namespace internal

// State behind one matrix. It owns the canvases in its list until the matrix is destroyed; shown
// only points at one of them.
class RGBMatrix::Impl {
public:
    explicit Impl(const Options& o) : options(o) {}

    Options options;
    std::vector<FrameCanvas*> canvases;
    // Null until the first swap, which SwapOnVSync relies on to choose its return value.
    FrameCanvas* shown = nullptr;
};

// The library's defaults, where the output relies on replacing them.
RGBMatrix::Options::Options()
    : hardware_mapping("regular"), rows(32), cols(32), chain_length(1), parallel(1), pwm_bits(11),
      pwm_lsb_nanoseconds(130), pwm_dither_bits(0), brightness(100), scan_mode(0), row_address_type(0), multiplexing(0),
      disable_hardware_pulsing(false), show_refresh_rate(false), inverse_colors(false), led_rgb_sequence("RGB"),
      pixel_mapper_config(nullptr), panel_type(nullptr), limit_refresh_rate_hz(0), disable_busy_waiting(false) {}

// Writes err only on failure, so err must point to a string whenever a size may be below 1.
bool RGBMatrix::Options::Validate(std::string* err) const {
    if (rows >= 1 && cols >= 1 && chain_length >= 1 && parallel >= 1)
        return true;
    *err = "rows, cols, chain_length and parallel must be at least 1";
    return false;
}

RuntimeOptions::RuntimeOptions()
    : gpio_slowdown(1), daemon(0), drop_privileges(1), do_gpio_init(true), drop_priv_user("daemon"),
      drop_priv_group("daemon") {}

RGBMatrix* RGBMatrix::CreateFromOptions(const Options& options, const RuntimeOptions& runtime) {
    std::lock_guard<std::mutex> lock(recordLock);
    // Options and the create count are recorded before the outcome is decided, so a refused call
    // shows up in the record too.
    current.options = options;
    // The name is copied into a string because the record can outlive the caller's text. A null
    // name becomes an empty string, and the recorded pointer is cleared so that nobody follows it
    // later.
    current.hardwareMapping = options.hardware_mapping ? options.hardware_mapping : "";
    current.options.hardware_mapping = nullptr;
    current.runtime = runtime;
    current.creates++;
    std::string ignored;
    if (failNextCreate || !options.Validate(&ignored))
        return nullptr;
    current.alive = true;
    return new RGBMatrix(new Impl(options));
}

// The canvases go first because their list lives in impl_. Pointers handed out by
// CreateFrameCanvas are invalid from here on, so callers must not delete or use them.
RGBMatrix::~RGBMatrix() {
    for (FrameCanvas* c : impl_->canvases)
        delete c;
    delete impl_;
    std::lock_guard<std::mutex> lock(recordLock);
    current.alive = false;
}

int RGBMatrix::width() const {
    // Chained panels extend the width and parallel chains the height: a chain of 2 with 64 columns
    // is 128 wide. Pixel mappers are not taken into account.
    return impl_->options.chain_length * impl_->options.cols;
}

int RGBMatrix::height() const {
    return impl_->options.parallel * impl_->options.rows;
}

// Drawing straight onto the panels: the output never does, so nothing is recorded.
void RGBMatrix::SetPixel(int, int, uint8_t, uint8_t, uint8_t) {}
void RGBMatrix::Clear() {}
void RGBMatrix::Fill(uint8_t, uint8_t, uint8_t) {}

FrameCanvas* RGBMatrix::CreateFrameCanvas() {
    // The canvas takes over the framebuffer and frees it in its destructor, while the matrix keeps
    // the canvas in its list for its own destructor.
    impl_->canvases.push_back(new FrameCanvas(new internal::Framebuffer(width(), height())));
    return impl_->canvases.back();
}

// Hands back the canvas that was on show so the caller can draw the next frame on it. On the first
// swap there is none, so the caller gets its own canvas back. canvas must not be null, as its size
// and pixels are read.
FrameCanvas* RGBMatrix::SwapOnVSync(FrameCanvas* canvas, unsigned) {
    FrameCanvas* previous = impl_->shown;
    impl_->shown = canvas;
    std::lock_guard<std::mutex> lock(recordLock);
    current.swaps++;
    current.shownWidth = canvas->width();
    current.shownHeight = canvas->height();
    // The pixels are copied, so drawing on the canvas after the swap leaves the recorded picture
    // unchanged.
    current.shown = canvas->framebuffer()->rgb;
    return previous ? previous : canvas;
}

FrameCanvas::~FrameCanvas() {
    delete frame_;
}

int FrameCanvas::width() const {
    return frame_->w;
}

int FrameCanvas::height() const {
    return frame_->h;
}

void FrameCanvas::SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
    frame_->Set(x, y, red, green, blue);
}

// colors holds width * height entries, row after row. The pointer advances for clipped pixels too,
// which keeps the remaining ones aligned with their source.
void FrameCanvas::SetPixels(int x, int y, int width, int height, Color* colors) {
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++, colors++)
            frame_->Set(x + c, y + r, colors->r, colors->g, colors->b);
}

void FrameCanvas::Clear() {
    frame_->Fill(0, 0, 0);
}

void FrameCanvas::Fill(uint8_t red, uint8_t green, uint8_t blue) {
    frame_->Fill(red, green, blue);
}

} // namespace rgb_matrix

namespace rgbmatrixrec {

void reset(bool failCreate) {
    std::lock_guard<std::mutex> lock(recordLock);
    current = Record{};
    failNextCreate = failCreate;
}

// Returns a copy made under the lock, so the caller can inspect it while other threads go on
// swapping.
Record record() {
    std::lock_guard<std::mutex> lock(recordLock);
    return current;
}

} // namespace rgbmatrixrec
