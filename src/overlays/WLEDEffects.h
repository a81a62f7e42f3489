// The strip engine's effects offered as overlay effects: one per usable effect id, with arguments read from its
// metadata text, plus "Blink".
#pragma once

#include <list>
#include <string>
#include <vector>

#include "overlays/PixelOverlayEffects.h"

class WS2812FXExt;

class WLEDEffect : public PixelOverlayEffect {
public:
    explicit WLEDEffect(const std::string& name) : PixelOverlayEffect(name) {}

    // New effect objects, owned by the caller: "Blink" first, then one per effect id from 2.
    static std::list<PixelOverlayEffect*>* getWLEDEffects();
    // Frees the shared name lists and the strip kept for reading the effect table.
    static void cleanupWLEDEffects();
};

// What one argument of a strip effect sets.
enum class ArgMapping : int {
    BufferMapping = 0,
    Brightness = 1,
    Speed = 2,
    Intensity = 3,
    Palette = 4,
    Color1 = 5,
    Color2 = 6,
    Color3 = 7,
    Custom1 = 8,
    Custom2 = 9,
    Custom3 = 10,
    Check1 = 11,
    Check2 = 12,
    Check3 = 13,
    Text = 14,
};

// Runs until its iteration says it has ended; switches the model off then when it switched it on.
class WLEDRunningEffect : public RunningEffect {
public:
    WLEDRunningEffect(PixelOverlayModel* m, const std::string& n, bool autoEnabled);
    int update() override;
    const std::string& name() const override { return effectName; }
    // Milliseconds to the next iteration; 0 or less when the effect has ended.
    virtual int doIteration() = 0;

private:
    bool finished = false;
    std::string effectName;
    bool autoEnabled = false;
};

class BlinkEffect : public WLEDEffect {
public:
    BlinkEffect();
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) override;

    class BlinkEffectInternal;
};

class RawWLEDEffect : public WLEDEffect {
public:
    RawWLEDEffect(const std::string& name, const std::string& metadata, int mode);
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) override;

    static void fillVectors();
    static const char* defaultSliderName(int position, ArgMapping& mapping);
    static const char* defaultColorName(int position, ArgMapping& mapping, std::string& defaultValue);
    const std::vector<ArgMapping>& mappings() const { return argMappings; }

    class RawWLEDEffectInternal;

private:
    void addSliders(std::string section);
    void addColours(std::string section);
    void addArg(const std::string& name, const std::string& type, ArgMapping mapping, int min = -1, int max = -1,
                const std::string& dflt = "", const std::string& description = "");

    int mode;
    std::vector<ArgMapping> argMappings;
};
