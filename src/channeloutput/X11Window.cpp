/*
 * Keeps an image in memory and copies it to an X11 window on request. After a successful Open, the
 * caller draws through Pixels or FillSquare and calls Show for each frame; Close releases the X
 * resources. The XImage points straight at the image vector, so the vector must not be resized
 * while the window is open.
 */
#include "channeloutput/X11Window.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "channeloutput/BufferBudget.h"
#include "log.h"

X11Window::X11Window() {
    XInitThreads();
}

X11Window::~X11Window() {
    Close();
}

bool X11Window::Open(int64_t w64, int64_t h64, const std::string& title) {
    if (w64 < 1 || h64 < 1 || w64 > MAX_SIDE || h64 > MAX_SIDE) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to create a window of %lldx%lld pixels\n", (long long)w64,
               (long long)h64);
        return false;
    }
    // Checked before the image is allocated, so an oversized window costs no memory.
    if (!FitsBufferBudget("X11 window of " + std::to_string(w64) + "x" + std::to_string(h64) + " pixels",
                          BufferBytes({w64, h64, 4})))
        return false;
    int w = (int)w64, h = (int)h64;
    width = w;
    height = h;
    image.assign((size_t)w * h * 4, 0);

    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        name = ":0";
    display = XOpenDisplay(name);
    if (!display) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to connect to X Server: %s\n", name);
        return false;
    }
    screen = DefaultScreen(display);
    ximage = XCreateImage(display, nullptr, 24, ZPixmap, 0, reinterpret_cast<char*>(image.data()), w, h, 32, w * 4);
    pixmap = XCreatePixmap(display, RootWindow(display, screen), w, h, 24);
    // The pixmap serves only to create this context, which also works for the window because both
    // share the root and the depth of 24.
    gc = XCreateGC(display, pixmap, 0, nullptr);
    if (!gc) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to create GC\n");
        Close();
        return false;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    window = XCreateWindow(display, RootWindow(display, screen), 100, 100, w, h, 5, 24, InputOutput,
                           DefaultVisual(display, screen), CWBackPixel, &attributes);
    XMapWindow(display, window);
    XStoreName(display, window, title.c_str());
    XSetIconName(display, window, title.c_str());
    XFlush(display);
    return true;
}

void X11Window::Close() {
    if (!display)
        return;
    XLockDisplay(display);
    if (window)
        XDestroyWindow(display, window);
    if (pixmap)
        XFreePixmap(display, pixmap);
    if (gc)
        XFreeGC(display, gc);
    if (ximage) {
        // The pixels belong to this object, not to the image.
        ximage->data = nullptr;
        XDestroyImage(ximage);
    }
    XUnlockDisplay(display);
    // The display lock belongs to the connection, so it is released before the connection is
    // closed.
    XCloseDisplay(display);
    display = nullptr;
    window = 0;
    pixmap = 0;
    gc = nullptr;
    ximage = nullptr;
}

void X11Window::FillSquare(int x, int y, int size, uint8_t red, uint8_t green, uint8_t blue) {
    int x0 = std::max(x, 0), x1 = std::min(x + size, width);
    int y0 = std::max(y, 0), y1 = std::min(y + size, height);
    // Without this return, a square wholly beyond the right edge would index past its row. An
    // empty row range needs no test, since the loop does not run. With width 320, a square of 10
    // at x = 315 fills 5 columns.
    if (x0 >= x1)
        return;
    for (int row = y0; row < y1; row++) {
        uint8_t* p = &image[((size_t)row * width + x0) * 4];
        for (int col = x0; col < x1; col++, p += 4) {
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
}

void X11Window::Show() {
    XLockDisplay(display);
    XPutImage(display, window, gc, ximage, 0, 0, 0, 0, width, height);
    // Passing True also discards queued events, which would otherwise pile up because this class
    // reads none.
    XSync(display, True);
    XFlush(display);
    XUnlockDisplay(display);
}
