#pragma once

// The part of the HUB75 panel library the RGB matrix output uses: a matrix made from options, off-screen canvases
// and a swap at the panels' next vertical sync. Here nothing scans real panels; rgbmatrix_recorder.h shows what
// they would display.

#include <cstdint>
#include <vector>

namespace rgb_matrix {

struct RuntimeOptions;

class FrameCanvas {
public:
    FrameCanvas(int width, int height);

    int width() const { return w; }
    int height() const { return h; }
    // Pixels outside the canvas are ignored.
    void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
    // RGB, row after row.
    const std::vector<uint8_t>& pixels() const { return rgb; }

private:
    int w;
    int h;
    std::vector<uint8_t> rgb;
};

class RGBMatrix {
public:
    struct Options {
        const char* hardware_mapping = "regular";
        int rows = 32;
        int cols = 32;
        int chain_length = 1;
        int parallel = 1;
        int pwm_bits = 11;
        int brightness = 100;
        int multiplexing = 0;
        bool disable_hardware_pulsing = false;
    };

    // Null when the options or the hardware are not usable.
    static RGBMatrix* CreateFromOptions(const Options& options, const RuntimeOptions& runtime);
    // Stops showing anything.
    ~RGBMatrix();

    // A canvas of chain_length × cols by parallel × rows pixels, owned by the matrix.
    FrameCanvas* CreateFrameCanvas();
    // Shows canvas from the next vertical sync on; returns the canvas that was on show.
    FrameCanvas* SwapOnVSync(FrameCanvas* canvas, unsigned frameFraction = 1);

private:
    explicit RGBMatrix(const Options& options);

    Options options;
    std::vector<FrameCanvas*> canvases;
    FrameCanvas* shown = nullptr;
};

struct RuntimeOptions {
    int gpio_slowdown = 1;
    int daemon = 0;
    bool drop_privileges = true;
    bool do_gpio_init = true;
};

} // namespace rgb_matrix
