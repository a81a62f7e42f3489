#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One picture of the image library. Failures throw std::exception, as the library does.
class Picture {
public:
    virtual ~Picture() = default;

    virtual void Read(const std::string& path) = 0;
    // The file name may carry a format prefix ("PNG:").
    virtual void Write(const std::string& path) = 0;
    // The bytes a file of the format ("PNG") would hold.
    virtual std::string Encode(const char* format) = 0;
    virtual int Columns() const = 0;
    virtual int Rows() const = 0;
    // Resized to fit width x height whole, then centred on black of exactly that size.
    virtual void Fit(int width, int height) = 0;
    virtual void Scale(int width, int height) = 0;
    // The pixels in true colour as the format ("RGB", "RGBA") lays them out; eightBit sets 8 bits a sample, else the
    // picture keeps the depth it was read with.
    virtual std::vector<uint8_t> Pixels(const char* format, bool eightBit) = 0;
};

// How a text is drawn: font name, size in points, anti-aliasing and colour.
struct TextStyle {
    std::string font;
    int fontSize = 12;
    bool antiAlias = false;
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The size lines of text take in a style: the widest line, the heights summed, and the last line's ascent.
struct TextSize {
    int width = 0;
    int height = 0;
    double ascent = 0;
};

// What the core asks of the image library "libqlx-image.so" (GraphicsMagick): reading, scaling and writing
// pictures and drawing text. The library is loaded when a picture or a text is first needed.
class ImageModule {
public:
    virtual ~ImageModule() = default;

    // The library's interface, loaded on first use; null when it cannot be loaded.
    static ImageModule* Get();
    // The interface when the library is loaded already, else null.
    static ImageModule* Loaded();

    virtual std::unique_ptr<Picture> NewPicture() = 0;
    // A picture of width x height read from packed 8-bit RGB pixels.
    virtual std::unique_ptr<Picture> PictureFromRGB(const std::vector<uint8_t>& rgb, int width, int height) = 0;

    // Text measured on a black canvas of the given size.
    virtual TextSize MeasureText(const std::vector<std::string>& lines, const TextStyle& style, int canvasWidth,
                                 int canvasHeight) = 0;
    // The text drawn centred on black of width x height: packed 8-bit RGB, width x height x 3 bytes, or fewer when
    // the library gave fewer.
    virtual std::vector<uint8_t> DrawTextCentred(const std::string& text, const TextStyle& style, int width,
                                                 int height) = 0;
    // The text drawn centred on black of width x height, each sample cut to 8 bits: width x height x 3 bytes.
    virtual std::vector<uint8_t> DrawTextBlock(const std::string& text, const TextStyle& style, int width,
                                               int height) = 0;

    // Releases the library's resources at shutdown; nothing is drawn after it.
    virtual void Cleanup() = 0;
};
