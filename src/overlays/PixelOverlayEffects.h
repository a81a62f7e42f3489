#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/Command.h"
#include "overlays/PixelOverlayModel.h"

// A named animation that can be applied to an overlay model. Effects are described like commands (name and
// argument list) but live in a registry of their own; running one as a command does nothing.
class PixelOverlayEffect : public Command {
public:
    explicit PixelOverlayEffect(const std::string& name) : Command(name) {}
    ~PixelOverlayEffect() override = default;

    std::unique_ptr<Command::Result> run(const std::vector<std::string>& args) override;
    virtual bool apply(PixelOverlayModel* model, bool autoEnable, const std::vector<std::string>& args);
    virtual bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args);

    static const std::vector<std::string>& GetPixelOverlayEffects();
    static PixelOverlayEffect* GetPixelOverlayEffect(const std::string& name);
    static void AddPixelOverlayEffect(PixelOverlayEffect* effect);
    static void RemovePixelOverlayEffect(PixelOverlayEffect* effect);

protected:
    // A required argument of the effect's argument list.
    static Command::CommandArg makeArg(const std::string& name, const std::string& type, const std::string& description,
                                       int min = -1, int max = -1, const std::string& dflt = "");
    // Switches the model to the state the text names; true when the effect is to switch it off again at its end.
    static bool autoEnableModel(PixelOverlayModel* model, const std::string& autoEnable);
};

// Clears the model's overlay buffer into its channel data, then, one update later, disables the model when asked.
class StopRunningEffect : public RunningEffect {
public:
    StopRunningEffect(PixelOverlayModel* m, const std::string& n, bool disable)
        : RunningEffect(m), effectName(n), disableModel(disable) {}
    int update() override;
    const std::string& name() const override { return effectName; }

private:
    bool firstPassDone = false;
    std::string effectName;
    bool disableModel;
};

// Moves a prepared RGB image across a model one pixel per step.
class ImageMovementEffect : public RunningEffect {
public:
    explicit ImageMovementEffect(PixelOverlayModel* m) : RunningEffect(m) {}
    int update() override;
    void draw();

    bool done = false;
    bool finalPass = false;
    std::vector<uint8_t> image;
    int imageHeight = 0;
    int imageWidth = 0;
    std::string position;
    int x = 0;
    int y = 0;
    int speed = 10;
    bool autoEnabled = false;
};

class ColorFadeEffect : public PixelOverlayEffect {
public:
    ColorFadeEffect();
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) override;

    class CFRunningEffect;
};

class BarsEffect : public PixelOverlayEffect {
public:
    BarsEffect();
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) override;

    class BarsRunningEffect;
};

class TextEffect : public PixelOverlayEffect {
public:
    TextEffect();
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) override;
    // Renders the text and shows it still ("Center") or scrolling ("R2L", "L2R", "B2T", "T2B"). Image-library
    // errors are thrown to the caller.
    static void doText(PixelOverlayModel* model, const std::string& text, int red, int green, int blue,
                       const std::string& font, int fontSize, bool antiAlias, const std::string& position, int speed,
                       const std::string& autoEnable, int duration);

    class TextMovementEffect : public ImageMovementEffect {
    public:
        using ImageMovementEffect::ImageMovementEffect;
        const std::string& name() const override;
    };
};

// Owns every overlay effect for the life of the process.
class PixelOverlayEffectHolder {
public:
    PixelOverlayEffectHolder();
    ~PixelOverlayEffectHolder();

    std::map<std::string, PixelOverlayEffect*> effects;
    std::vector<std::string> names;
};
