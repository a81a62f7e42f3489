// The image library's side of ImageModule, on GraphicsMagick, loaded by the core on first use.
#include <Magick++.h>

#include <algorithm>
#include <mutex>

#include "ImageModule.h"

namespace {

// Keeps one Magick::Image that the operations change in place, so their order matters: Pixels
// after Fit gives the fitted picture, and the original size is gone.
class MagickPicture : public Picture {
public:
    // Library warnings stop throwing from here on, while errors still do.
    MagickPicture() { image.quiet(true); }
    MagickPicture(const std::vector<uint8_t>& rgb, int width, int height)
        : image(Magick::Geometry(width, height), Magick::Color("black")) {
        image.quiet(true);
        image.magick("RGB");
        image.depth(8);
        Magick::Blob blob(rgb.data(), rgb.size());
        // Raw RGB carries no header, so size, depth and format must come with the blob for the
        // bytes to be understood.
        image.read(blob, Magick::Geometry(width, height), 8, "RGB");
    }

    void Read(const std::string& path) override { image.read(path); }
    void Write(const std::string& path) override { image.write(path); }
    std::string Encode(const char* format) override {
        Magick::Blob blob;
        image.write(&blob, format);
        return std::string(static_cast<const char*>(blob.data()), blob.length());
    }
    int Columns() const override { return (int)image.columns(); }
    int Rows() const override { return (int)image.rows(); }

    void Fit(int width, int height) override {
        // One pixel more each way, then cut from (1, 1): the border added to centre the picture is black.
        image.resize(Magick::Geometry(width + 2, height + 2));
        image.borderColor(Magick::Color("black"));
        // The resize keeps the proportions, so at most one side falls short. A 100 x 50 picture
        // fitted to 64 x 64 becomes 66 x 33; the border is (64 - 33) / 2 + 1 = 16 rows above and
        // below, giving 68 x 65. The cut from (1, 1) then leaves 64 x 64 with 15 black rows above
        // the picture and 16 below.
        if ((int)image.columns() < width)
            image.border(Magick::Geometry((width - image.columns()) / 2 + 1, 1));
        else if ((int)image.rows() < height)
            image.border(Magick::Geometry(1, (height - image.rows()) / 2 + 1));
        image.crop(Magick::Geometry(width, height, 1, 1));
        image.type(Magick::TrueColorType);
    }

    // The geometry keeps the proportions, so 100 x 50 scaled to 64 x 64 comes out as 64 x 32.
    // Callers should read Columns() and Rows() afterwards.
    void Scale(int width, int height) override { image.scale(Magick::Geometry(width, height)); }

    std::vector<uint8_t> Pixels(const char* format, bool eightBit) override {
        image.type(Magick::TrueColorType);
        // Selects the encoder for the write below, which names no format itself.
        image.magick(format);
        if (eightBit)
            image.depth(8);
        Magick::Blob blob;
        image.write(&blob);
        auto* data = static_cast<const uint8_t*>(blob.data());
        return std::vector<uint8_t>(data, data + blob.length());
    }

private:
    Magick::Image image;
};

// A black canvas set up for drawing text in the style.
Magick::Image textCanvas(const TextStyle& style, int width, int height) {
    // A side of zero or less becomes 1, so 0 x 20 gives a 1 x 20 canvas.
    Magick::Image image(Magick::Geometry(std::max(width, 1), std::max(height, 1)), Magick::Color("black"));
    image.quiet(true);
    image.depth(8);
    image.font(style.font);
    image.fontPointsize(style.fontSize);
    image.antiAlias(style.antiAlias);
    return image;
}

void drawText(Magick::Image& image, const std::string& text, const TextStyle& style) {
    // ColorRGB takes fractions from 0 to 1. Dividing by 255.0 rather than 255 avoids integer
    // division, which would turn 128 into 0 instead of about 0.5.
    image.fillColor(Magick::ColorRGB(style.red / 255.0, style.green / 255.0, style.blue / 255.0));
    image.antiAlias(style.antiAlias);
    image.strokeAntiAlias(style.antiAlias);
    image.annotate(text, Magick::CenterGravity);
}

class ImageLibrary : public ImageModule {
public:
    ImageLibrary() {
        // GraphicsMagick must leave the daemon's crash handlers in place.
        MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, nullptr);
        // Must come second: the library is already initialised by then, so this call leaves the
        // option above in force.
        Magick::InitializeMagick(nullptr);
    }

    std::unique_ptr<Picture> NewPicture() override { return std::make_unique<MagickPicture>(); }
    std::unique_ptr<Picture> PictureFromRGB(const std::vector<uint8_t>& rgb, int width, int height) override {
        return std::make_unique<MagickPicture>(rgb, width, height);
    }

    TextSize MeasureText(const std::vector<std::string>& lines, const TextStyle& style, int canvasWidth,
                         int canvasHeight) override {
        Magick::Image measure = textCanvas(style, canvasWidth, canvasHeight);
        Magick::TypeMetric metrics;
        TextSize size;
        for (const auto& line : lines) {
            // Lines are measured one by one and fractions are cut off each time: widths of 40.7
            // and 55.2 with heights of 14 give 55 x 28.
            measure.fontTypeMetrics(line, &metrics);
            size.width = std::max(size.width, (int)metrics.textWidth());
            size.height += (int)metrics.textHeight();
        }
        // The metrics object is reused for each line, so this is the ascent of the last one.
        size.ascent = metrics.ascent();
        return size;
    }

    std::vector<uint8_t> DrawTextCentred(const std::string& text, const TextStyle& style, int width,
                                         int height) override {
        Magick::Image image = textCanvas(style, width, height);
        image.magick("RGB");
        drawText(image, text, style);
        Magick::Blob blob;
        image.write(&blob, "RGB", 8);
        auto* data = static_cast<const uint8_t*>(blob.data());
        return std::vector<uint8_t>(data, data + blob.length());
    }

    std::vector<uint8_t> DrawTextBlock(const std::string& text, const TextStyle& style, int width,
                                       int height) override {
        Magick::Image image = textCanvas(style, width, height);
        drawText(image, text, style);
        size_t count = image.columns() * image.rows();
        std::vector<uint8_t> pixels(count * 3);
        // The pointer refers to pixels the image owns, so the image must outlive the loop and stay
        // unchanged during it.
        const Magick::PixelPacket* src = image.getConstPixels(0, 0, image.columns(), image.rows());
        for (size_t i = 0; i < count; i++) {
            // The cast to float comes first, as dividing integers would give 0 for every sample
            // below MaxRGB. The result is cut, not rounded: half of MaxRGB gives 127, MaxRGB
            // itself 255.
            pixels[i * 3] = (uint8_t)((float)src[i].red / MaxRGB * 255);
            pixels[i * 3 + 1] = (uint8_t)((float)src[i].green / MaxRGB * 255);
            pixels[i * 3 + 2] = (uint8_t)((float)src[i].blue / MaxRGB * 255);
        }
        return pixels;
    }

    void Cleanup() override { MagickLib::DestroyMagick(); }
};

} // namespace

// C linkage keeps the symbol name plain, matching the string ImageModule.cpp gives its QLXModule.
extern "C" void* qlxImageModule() {
    static ImageLibrary library;
    // The pointer must become ImageModule* before it turns into void*, because ImageModule::Get
    // casts it back to exactly that type.
    return static_cast<ImageModule*>(&library);
}
