#include "overlays/PixelOverlayManager.h"

#include <cstdlib>

PixelOverlayManager PixelOverlayManager::INSTANCE;

void PixelOverlayManager::Initialize() {}

PixelOverlayModel* PixelOverlayManager::getModel(const std::string& name) {
    std::lock_guard<std::mutex> lock(modelsLock);
    auto it = models.find(name);
    return it == models.end() ? nullptr : it->second.get();
}

void PixelOverlayManager::addModel(const Json::Value& config) {
    auto model = std::make_unique<PixelOverlayModel>(config);
    std::lock_guard<std::mutex> lock(modelsLock);
    models.try_emplace(model->getName(), std::move(model));
}

bool PixelOverlayManager::hasActiveOverlays() {
    return false;
}

void PixelOverlayManager::doOverlays(uint8_t*) {}

int PixelOverlayManager::mapColor(const std::string& text) {
    const char* digits = text.c_str();
    int base = 10;
    if (text.size() > 1 && text[0] == '#') {
        digits++;
        base = 16;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits += 2;
        base = 16;
    }
    char* end = nullptr;
    unsigned long v = strtoul(digits, &end, base);
    if (end == digits || *end != '\0')
        return 0;
    return (int)(v & 0xFFFFFF);
}
