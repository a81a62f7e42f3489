#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// A desktop window that shows one image, width × height pixels of 4 bytes each (blue, green, red, 0), on the
// X server named by DISPLAY (":0" when unset). The image is drawn in memory by the caller, from any one thread,
// and put into the window whole by Show, under the display lock.
class X11Window {
public:
    // Readies Xlib for use from several threads; it must come before any other Xlib call of the process.
    X11Window();
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Connects, and makes the image, a pixmap, a graphics context and the window at (100, 100), mapped and named
    // title. False, with an error line and nothing left open, when any of it cannot be made, a side included that
    // is below 1 or past MAX_SIDE, or an image past the output buffer budget (with a user warning).
    bool Open(int64_t width, int64_t height, const std::string& title);
    // Releases the window and everything else Open made; the caller's thread must no longer draw or Show.
    void Close();
    bool IsOpen() const { return display != nullptr; }

    uint8_t* Pixels() { return image.data(); }
    int Width() const { return width; }
    int Height() const { return height; }
    // Fills the size × size square with its top-left corner at (x, y), cut off at the image's edges.
    void FillSquare(int x, int y, int size, uint8_t red, uint8_t green, uint8_t blue);
    // Puts the whole image into the window and waits until the server has it.
    void Show();

    // The largest side the X protocol carries.
    static constexpr int MAX_SIDE = 32767;

private:
    int width = 0;
    int height = 0;
    std::vector<uint8_t> image;
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    Pixmap pixmap = 0;
    XImage* ximage = nullptr;
};
