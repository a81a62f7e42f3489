#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"

// One mapped pixel of the virtual display map: its layout position, where it lands on the canvas and how its
// channels become a colour.
struct virtualDisplayPixel {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    int32_t channel = 0;
    int32_t rOffset = 0;
    int32_t gOffset = 0;
    int32_t bOffset = 0;
    int32_t channelCount = 0;
    uint8_t fixedRed = 0;
    uint8_t fixedGreen = 0;
    uint8_t fixedBlue = 0;
    int32_t colorType = 0;
};

// The shared base of the outputs that draw the whole light layout on a two-dimensional canvas: it reads the
// canvas settings, loads the layout from "config/virtualdisplaymap", scales it onto the canvas, draws the
// background image and turns a mapped pixel's channels into a colour. Subclasses set width and height (or -1 to
// take the layout's size) after Init and then call InitializePixelMap.
class VirtualDisplayBaseOutput : public ChannelOutput {
public:
    VirtualDisplayBaseOutput(unsigned int startChannel, unsigned int channelCount);
    ~VirtualDisplayBaseOutput() override;

    int Init(Json::Value config) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) override;
    void DumpConfig() override;

    virtual void DrawPixels(unsigned char* channelData);

    bool InitializePixelMap();
    void LoadBackgroundImage();
    void DrawPixel(int rOffset, int gOffset, int bOffset, uint8_t r, uint8_t g, uint8_t b);

    // The colour of one mapped pixel from the channel buffer; black where its channel count does not suit its type.
    static void GetPixelRGB(const virtualDisplayPixel& pixel, const unsigned char* channelData, uint8_t& r, uint8_t& g,
                            uint8_t& b);

    const std::vector<virtualDisplayPixel>& GetPixels() const { return pixels; }
    const unsigned char* GetCanvas() const { return virtualDisplay; }
    float GetScale() const { return scale; }

protected:
    // Calls draw(x, y, factor) for the pixel's centre (factor 1) and, for a pixel size of 2 or more, for each of its
    // four neighbours that lies inside the canvas, with the factor of the neighbours' colour (3/4 for size 2).
    template <class Draw> void ForEachPlusPoint(const virtualDisplayPixel& p, Draw&& draw) const {
        draw(p.screenX, p.screenY, false);
        if (pixelSize < 2)
            return;
        bool dim = pixelSize == 2;
        if (p.screenX + 1 < width)
            draw(p.screenX + 1, p.screenY, dim);
        if (p.screenX > 0)
            draw(p.screenX - 1, p.screenY, dim);
        if (p.screenY + 1 < height)
            draw(p.screenX, p.screenY + 1, dim);
        if (p.screenY > 0)
            draw(p.screenX, p.screenY - 1, dim);
    }
    static uint8_t Dimmed(uint8_t v) { return (uint8_t)((v / 4) * 3); }

    std::string backgroundFilename = "virtualdisplaybackground.jpg";
    float backgroundBrightness = 0.5f;
    int width = 1280;
    int height = 1024;
    int bytesPerPixel = 3;
    int bitsPerPixel = 24;
    float scale = 1.0f;
    int previewWidth = 800;
    int previewHeight = 600;
    std::string colorOrder = "RGB";
    unsigned char* virtualDisplay = nullptr;
    int pixelSize = 2;
    std::vector<virtualDisplayPixel> pixels;

private:
    bool ReadSizeLine(const std::vector<std::string>& fields, int& xOffset, int& yOffset);
    bool ReadPixelLine(const std::vector<std::string>& fields, int xOffset, int yOffset);
    void ColorOrderOffsets(int& r, int& g, int& b) const;
    void CopyBackground(const unsigned char* rgba, int columns, int rows);
};
