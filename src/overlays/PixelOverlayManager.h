#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "overlays/PixelOverlayModel.h"

// The registry of pixel-overlay models, laid over every frame. It holds no models until the overlay
// configuration is read; lookups then answer null and nothing is composited.
class PixelOverlayManager {
public:
    static PixelOverlayManager INSTANCE;

    void Initialize();

    PixelOverlayModel* getModel(const std::string& name);
    // Creates and registers a model from its JSON description, unless one of that name exists.
    void addModel(const Json::Value& config);
    bool hasActiveOverlays();
    void doOverlays(uint8_t* channels);

    // "#RRGGBB", "0xRRGGBB" or a decimal number as 0xRRGGBB; anything else is black.
    static int mapColor(const std::string& text);

private:
    std::mutex modelsLock;
    std::map<std::string, std::unique_ptr<PixelOverlayModel>> models;
};
