/*
 * Turns a named effect and its text arguments into an animation on an overlay model. An effect's
 * apply reads the arguments, may switch the model on, draws a first frame and hands a running
 * effect to the model. The manager's update pass then drives that object: update draws a frame and
 * returns the wait in milliseconds, -1 for another pass at once, or 0 when finished. The effects
 * themselves sit in one holder, found by name, while the state of an animation lives in its
 * running effect.
 */
#include "overlays/PixelOverlayEffects.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>

#include "ImageModule.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/WLEDEffects.h"

namespace {

const std::string COLOR_FADE = "Color Fade";
const std::string BARS = "Bars";
const std::string TEXT = "Text";
const std::string STOP_EFFECTS = "Stop Effects";

// TextEffect::apply cuts larger font sizes down to this one.
constexpr int MAX_FONT_SIZE = 100;
// 4,194,304 pixels, which at three bytes a pixel is an image of 12,582,912 bytes.
constexpr int64_t MAX_TEXT_PIXELS = 4 * 1024 * 1024;

// Built on first use: the effects read other units' static tables, which are not yet built before main.
PixelOverlayEffectHolder& effectHolder() {
    // C++ builds a function's static object once, even when several threads make the first call
    // together.
    static PixelOverlayEffectHolder holder;
    return holder;
}

int64_t nowMS() {
    // Taking the time from the manager lets a clock installed with setClock drive the effects too.
    return PixelOverlayManager::INSTANCE.nowMS();
}

// Leading blanks and a sign allowed, trailing text ignored; no digits or too large throws.
int number(const std::string& text) {
    return (int)std::stol(text);
}

// The leading integer of a text, 0 when there is none.
int leadingInt(const std::string& text) {
    return (int)strtol(text.c_str(), nullptr, 10);
}

void splitColour(int colour, int& r, int& g, int& b) {
    // 0xFF8000 gives r 255, g 128 and b 0; bits above the lowest 24 are ignored.
    r = (colour >> 16) & 0xFF;
    g = (colour >> 8) & 0xFF;
    b = colour & 0xFF;
}

// Switches the model on for the effect; true when the effect is to switch it off again at its end.
bool autoEnableModel(PixelOverlayModel* model, const std::string& autoEnable) {
    // A text that names no state, "false" among them, counts as Disabled: the model is left as it
    // is and the effect will not switch it off.
    PixelOverlayState st(autoEnable);
    if (st == PixelOverlayState::Disabled)
        return false;
    // The present state of the model is not looked at, so the effect also ends by disabling a
    // model that was on before.
    model->setState(st);
    return true;
}

// Describes one argument. The apply methods read their arguments by position, so the order in
// which a constructor adds these descriptions must match the indices used in its apply.
Command::CommandArg arg(const std::string& name, const std::string& type, const std::string& description, int min = -1,
                        int max = -1, const std::string& dflt = "") {
    Command::CommandArg a(name, type, description, false);
    a.min = min;
    a.max = max;
    a.defaultValue = dflt;
    return a;
}

// Replaces whatever runs on the model with a StopRunningEffect. Here the enable text decides about
// switching off: any text that names a state other than Disabled makes the model disabled after it
// is blanked.
class StopEffect : public PixelOverlayEffect {
public:
    StopEffect() : PixelOverlayEffect(STOP_EFFECTS) {}
    bool apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>&) override {
        bool disable = PixelOverlayState(autoEnable) != PixelOverlayState::Disabled;
        model->setRunningEffect(new StopRunningEffect(model, STOP_EFFECTS, disable), 25);
        return true;
    }
};

// Ends a finished effect: shows its last frame, then (when it switched the model on) one more pass to disable.
int finish(PixelOverlayModel* model, bool autoEnabled, bool& done, const std::function<void()>& lastFrame) {
    // A model that was not switched on by the effect keeps showing the last frame, and the effect
    // ends in this pass.
    if (!autoEnabled) {
        lastFrame();
        return 0;
    }
    // The flag belongs to the running effect and tells the two passes apart. Disabling the model
    // in the first one would take it off the active list before the last frame had a pass of its
    // own.
    if (!done) {
        lastFrame();
        done = true;
        return -1;
    }
    model->setState(PixelOverlayState::Disabled);
    return 0;
}

} // namespace

// ---- framework ----

PixelOverlayState::PixelOverlayState(const std::string& text) : state(Disabled) {
    // The comparison is exact, so "enabled" or an empty text stays Disabled. Callers use this to
    // ask whether a text asks for switching on at all.
    if (text == "Enabled" || text == "true" || text == "True" || text == "1")
        state = Enabled;
    else if (text == "Transparent")
        state = Transparent;
    else if (text == "TransparentRGB" || text == "Transparent RGB")
        state = TransparentRGB;
}

std::unique_ptr<Command::Result> PixelOverlayEffect::run(const std::vector<std::string>&) {
    return std::make_unique<Command::Result>("Ignored");
}

// End of the forwarding chain: an effect that overrides neither form of apply reports that it
// could not be started.
bool PixelOverlayEffect::apply(PixelOverlayModel*, bool, const std::vector<std::string>&) {
    return false;
}

Command::CommandArg PixelOverlayEffect::makeArg(const std::string& name, const std::string& type,
                                                const std::string& description, int min, int max,
                                                const std::string& dflt) {
    return arg(name, type, description, min, max, dflt);
}

bool PixelOverlayEffect::autoEnableModel(PixelOverlayModel* model, const std::string& autoEnable) {
    // The leading :: selects the helper at the top; without it the method would call itself
    // without end.
    return ::autoEnableModel(model, autoEnable);
}

// Serves effects that override only the form with a bool. Every text except "false" becomes true
// here, even an empty one, unlike the reading by PixelOverlayState.
bool PixelOverlayEffect::apply(PixelOverlayModel* model, const std::string& autoEnable,
                               const std::vector<std::string>& args) {
    return apply(model, autoEnable != "false", args);
}

const std::vector<std::string>& PixelOverlayEffect::GetPixelOverlayEffects() {
    return effectHolder().names;
}

PixelOverlayEffect* PixelOverlayEffect::GetPixelOverlayEffect(const std::string& name) {
    // Looked up with find, because the index operator of a map would add an empty entry for an
    // unknown name.
    auto it = effectHolder().effects.find(name);
    return it == effectHolder().effects.end() ? nullptr : it->second;
}

// The holder deletes the effects left in its map, so an added effect must come from new. Its name
// goes to the end of the list, which is sorted only when the holder is built.
void PixelOverlayEffect::AddPixelOverlayEffect(PixelOverlayEffect* effect) {
    effectHolder().effects[effect->name] = effect;
    effectHolder().names.push_back(effect->name);
}

// Takes the effect out of the registry without deleting it; from here on the caller owns it again.
void PixelOverlayEffect::RemovePixelOverlayEffect(PixelOverlayEffect* effect) {
    auto it = effectHolder().effects.find(effect->name);
    // Another effect may have taken over the name since; that one stays in the map.
    if (it != effectHolder().effects.end() && it->second == effect)
        effectHolder().effects.erase(it);
    auto n = std::find(effectHolder().names.begin(), effectHolder().names.end(), effect->name);
    if (n != effectHolder().names.end())
        effectHolder().names.erase(n);
}

PixelOverlayEffectHolder::PixelOverlayEffectHolder() {
    for (PixelOverlayEffect* e : std::initializer_list<PixelOverlayEffect*>{new ColorFadeEffect(), new BarsEffect(),
                                                                            new TextEffect(), new StopEffect()}) {
        effects[e->name] = e;
        names.push_back(e->name);
    }
    // The unique_ptr frees just the list. The effects in it pass to the map and are deleted with
    // the holder.
    std::unique_ptr<std::list<PixelOverlayEffect*>> stripEffects(WLEDEffect::getWLEDEffects());
    for (PixelOverlayEffect* e : *stripEffects) {
        effects[e->name] = e;
        names.push_back(e->name);
    }
    // The two groups were appended one after the other; sorting gives one list in byte order,
    // capitals before small letters.
    std::sort(names.begin(), names.end());
}

PixelOverlayEffectHolder::~PixelOverlayEffectHolder() {
    for (auto& [name, e] : effects)
        delete e;
    effects.clear();
    WLEDEffect::cleanupWLEDEffects();
    names.clear();
}

int StopRunningEffect::update() {
    model->clearOverlayBuffer();
    model->flushOverlayBuffer();
    // The blank frame gets a pass while the model is still on. The manager leaves disabled models
    // without children out of its overlay list, so disabling at once could leave the old picture
    // in place.
    if (!firstPassDone) {
        firstPassDone = true;
        return -1;
    }
    if (disableModel)
        model->setState(PixelOverlayState::Disabled);
    return 0;
}

// ---- Color Fade ----

class ColorFadeEffect::CFRunningEffect : public RunningEffect {
public:
    using RunningEffect::RunningEffect;
    const std::string& name() const override { return COLOR_FADE; }

    // Scales the colour by a factor that follows the clock, not the number of passes, so a late
    // pass does not stretch the fade. With fadeIn 1000 and fadeOut 500, the factor is 0.25 at 250
    // ms and 0.5 at 1250 ms; after 1500 ms finish takes over.
    int update() override {
        int64_t elapsed = nowMS() - startTime;
        // With a fadeIn of 0 this branch is not entered, which also keeps the division from
        // meeting a zero.
        if (elapsed < fadeIn) {
            show((float)elapsed / fadeIn);
            return 25;
        }
        // The sum is made in 64 bits, as two large int durations could overflow.
        if (fadeOut > 0 && elapsed <= (int64_t)fadeIn + fadeOut) {
            show(1.0f - (float)(elapsed - fadeIn) / fadeOut);
            return 25;
        }
        // Without a fade-out the colour stays at full strength; with one the last frame is black.
        float last = fadeOut > 0 ? 0.0f : 1.0f;
        return finish(model, autoEnabled, done, [this, last] { show(last); });
    }

    void show(float f) {
        int r, g, b;
        splitColour(colour, r, g, b);
        // The conversion drops the fraction: 255 at factor 0.5 becomes 127.
        model->fill((int)(r * f), (int)(g * f), (int)(b * f));
    }

    uint32_t colour = 0xFFFFFF;
    int64_t startTime = 0;
    int fadeIn = 0;
    int fadeOut = 0;
    bool autoEnabled = false;
    bool done = false;
};

ColorFadeEffect::ColorFadeEffect() : PixelOverlayEffect(COLOR_FADE) {
    args.push_back(arg("Color", "color", "Color", -1, -1, "#FF0000"));
    args.push_back(arg("fadeIn", "int", "Fade In MS", 0, 10000));
    args.push_back(arg("fadeOut", "int", "Fade Out MS", 0, 10000));
}

bool ColorFadeEffect::apply(PixelOverlayModel* model, const std::string& autoEnable,
                            const std::vector<std::string>& a) {
    if (a.size() != 3) {
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "ColorFadeEffect: not enough args\n");
        return false;
    }
    // number throws on text without digits. Until release the unique_ptr owns the effect, and the
    // arguments are read before the model is switched on, so a throw leaves neither a leak nor a
    // changed model.
    auto fx = std::make_unique<CFRunningEffect>(model);
    fx->colour = (uint32_t)PixelOverlayManager::mapColor(a[0]);
    fx->fadeIn = number(a[1]);
    fx->fadeOut = number(a[2]);
    fx->autoEnabled = autoEnableModel(model, autoEnable);
    fx->startTime = nowMS();
    // Drawn here so that the model does not show older content until the first update: black
    // before a fade-in, otherwise the full colour.
    fx->show(fx->fadeIn != 0 ? 0.0f : 1.0f);
    model->setRunningEffect(fx.release(), 1);
    return true;
}

// ---- Bars ----

class BarsEffect::BarsRunningEffect : public RunningEffect {
public:
    using RunningEffect::RunningEffect;
    const std::string& name() const override { return BARS; }

    // Maps the elapsed time to a shift of the pattern between 0 and 1, where 1 is a full round.
    // With 3 iterations in 2000 ms, 1000 ms gives 1.5, which the loop brings down to 0.5.
    int update() override {
        int64_t elapsed = nowMS() - startTime;
        if (elapsed <= time) {
            float offset = (float)iterations * elapsed / time;
            while (offset > 1)
                offset -= 1;
            draw(offset);
            return 25;
        }
        // A shift of 1 looks the same as a shift of 0, so the pattern comes to rest where it
        // began.
        return finish(model, autoEnabled, done, [this] { draw(1.0f); });
    }

    void draw(float offset) {
        int w = model->getWidth();
        int h = model->getHeight();
        bool rows = direction == 0 || direction == 1;
        int n = rows ? h : w;
        int span = rows ? w : h;
        int count = (int)colours.size();
        for (int i = 0; i < n; i++) {
            float p = (float)i / n + offset;
            if (p > 1)
                p -= 1;
            int idx = (int)(count * p);
            // p can be exactly 1, which gives an index equal to count, and negative iterations can
            // give one below zero; both fall back to the first colour.
            if (idx >= count || idx < 0)
                idx = 0;
            int r, g, b;
            splitColour((int)colours[idx], r, g, b);
            for (int j = 0; j < span; j++) {
                switch (direction) {
                case 0:
                    model->setPixelValue(j, i, r, g, b);
                    break;
                case 1:
                    model->setPixelValue(j, h - 1 - i, r, g, b);
                    break;
                case 3:
                    model->setPixelValue(w - 1 - i, j, r, g, b);
                    break;
                default:
                    model->setPixelValue(i, j, r, g, b);
                    break;
                }
            }
        }
    }

    // 0 is up, 1 down, 2 left and 3 right; apply makes this choice from the text.
    int direction = 2;
    int64_t startTime = 0;
    int iterations = 1;
    int time = 1;
    std::vector<uint32_t> colours;
    bool autoEnabled = false;
    bool done = false;
};

BarsEffect::BarsEffect() : PixelOverlayEffect(BARS) {
    args.push_back(arg("Direction", "string", "Direction"));
    args.back().contents = {"Up", "Down", "Left", "Right"};
    args.push_back(arg("time", "int", "Time (ms)", 1, 60000, "2000"));
    args.push_back(arg("iterations", "int", "Iterations", 1, 30, "1"));
    args.push_back(arg("colorRep", "int", "Color Rep.", 1, 5, "1"));
    args.push_back(arg("colors", "int", "Num Colors", 1, 5, "3"));
    const char* defaults[] = {"#FF0000", "#00FF00", "#0000FF", "#FFFFFF", "#000000"};
    for (int i = 0; i < 5; i++) {
        std::string n = std::to_string(i + 1);
        args.push_back(arg("Color" + n, "color", "Color " + n, -1, -1, defaults[i]));
    }
}

// Expects five fixed arguments, then the colours from index 5 on. Only as many colours are needed
// as the fifth argument asks for, though the description lists five.
bool BarsEffect::apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& a) {
    if (a.size() < 5) {
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "Bars Effect: not enough args\n");
        return false;
    }
    auto fx = std::make_unique<BarsRunningEffect>(model);
    // Any text other than these three moves the bars left.
    fx->direction = a[0] == "Up" ? 0 : a[0] == "Down" ? 1 : a[0] == "Right" ? 3 : 2;
    // update divides by the time, so it must not be zero.
    fx->time = std::max(1, number(a[1]));
    fx->iterations = number(a[2]);
    int repeat = std::max(1, number(a[3]));
    int count = number(a[4]);
    // draw indexes the colour list without testing for an empty one, so at least one colour is
    // required. Testing count below 1 first also keeps a negative number out of the unsigned sum.
    if (count < 1 || a.size() < 5 + (size_t)count) {
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "Bars Effect: %d colours asked for, %d given\n", count,
                (int)a.size() - 5);
        return false;
    }
    // Red and green with a repeat of 2 give red, green, red, green, which halves the width of each
    // bar.
    for (int r = 0; r < repeat; r++)
        for (int c = 0; c < count; c++)
            fx->colours.push_back((uint32_t)PixelOverlayManager::mapColor(a[5 + c]));
    fx->autoEnabled = autoEnableModel(model, autoEnable);
    fx->startTime = nowMS();
    fx->draw(0.0f);
    model->setRunningEffect(fx.release(), 1);
    return true;
}

// ---- moving images and text ----

void ImageMovementEffect::draw() {
    // Copies the part of the image that lies over the model, row by row. On a model 10 wide, an
    // image 4 wide at x -1 loses its first column and copies 3; at x 8 it copies 2 columns to the
    // right edge.
    int W = model->getWidth();
    int H = model->getHeight();
    // The whole buffer is blanked first, otherwise the pixels of the previous position would
    // remain as a trail.
    model->clearOverlayBuffer();
    uint8_t* dst = model->getOverlayBuffer();
    int srcCol = x < 0 ? -x : 0;
    int dstCol = x > 0 ? x : 0;
    int count = x < 0 ? std::min(imageWidth + x, W) : x > 0 ? std::min(W - x, imageWidth) : std::min(imageWidth, W);
    // An image fully off to one side gives a count of zero or less. Testing it here matters
    // because memcpy takes an unsigned size, in which a negative count would be enormous.
    for (int k = 0; count > 0 && k < imageHeight; k++) {
        int row = y + k;
        if (row < 0 || row >= H)
            continue;
        memcpy(dst + ((size_t)row * W + dstCol) * 3, image.data() + ((size_t)k * imageWidth + srcCol) * 3,
               (size_t)count * 3);
    }
    model->flushOverlayBuffer();
}

// Moves one pixel, draws, and sets done in the step that takes the image off the model. That step
// still draws the now empty frame; the next pass ends the effect, with one further pass when the
// model must be disabled.
int ImageMovementEffect::update() {
    if (done) {
        if (!autoEnabled)
            return 0;
        if (finalPass) {
            model->setState(PixelOverlayState::Disabled);
            return 0;
        }
        finalPass = true;
        return -1;
    }
    // On a model 10 wide, an image 4 wide runs from x 10 to -4, which takes 14 steps.
    if (position == "R2L") {
        done = --x <= -imageWidth;
    } else if (position == "L2R") {
        done = ++x >= model->getWidth();
    } else if (position == "B2T") {
        done = --y <= -imageHeight;
    } else if (position == "T2B") {
        done = ++y >= model->getHeight();
    }
    if (!image.empty())
        draw();
    // Speed is in pixels a second: 10 waits 100 ms. The lower limit of 1 avoids a division by
    // zero.
    return 1000 / std::max(speed, 1);
}

const std::string& TextEffect::TextMovementEffect::name() const {
    return TEXT;
}

namespace {

Command::CommandArg listArg(const std::string& name, const std::string& description,
                            std::vector<std::string> contents) {
    Command::CommandArg a = arg(name, "string", description);
    a.contents = std::move(contents);
    return a;
}

// Takes the wording offered in the argument list as well as the short codes; anything else is
// Center.
std::string positionCode(const std::string& text) {
    if (text == "Right to Left" || text == "R2L")
        return "R2L";
    if (text == "Left to Right" || text == "L2R")
        return "L2R";
    if (text == "Bottom to Top" || text == "B2T")
        return "B2T";
    if (text == "Top to Bottom" || text == "T2B")
        return "T2B";
    return "Center";
}

// The lines of a text: split at newlines and at a backslash followed by 'n'.
std::vector<std::string> textLines(const std::string& text) {
    // Starting with one line makes an empty text a single empty line, and a break at the very end
    // adds an empty last line.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' || (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n')) {
            // Steps over the 'n' of a written-out break; a real newline is one character and needs
            // no extra step.
            i += text[i] == '\\';
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

// The lines joined by newlines, which the image library draws as separate lines; nothing else in the text has a
// meaning of its own ("@name" and "%" are drawn as written).
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

} // namespace

TextEffect::TextEffect() : PixelOverlayEffect(TEXT) {
    args.push_back(arg("Color", "color", "Color", -1, -1, "#FF0000"));
    args.push_back(arg("Font", "string", "Font"));
    args.back().contentListUrl = "api/overlays/fonts";
    args.push_back(arg("FontSize", "int", "FontSize", 4, 100, "18"));
    args.push_back(arg("FontAntiAlias", "bool", "Anti-Aliased", -1, -1, "false"));
    args.push_back(listArg("Position", "Position",
                           {"Center", "Right to Left", "Left to Right", "Bottom to Top", "Top to Bottom"}));
    args.push_back(arg("Speed", "int", "Scroll Speed", 0, 200, "10"));
    args.push_back(arg("Duration", "int", "Duration", -1, 2000, "0"));
    args.push_back(arg("Text", "string", "Text"));
    args.back().adjustable = true;
}

bool TextEffect::apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& a) {
    if (a.size() < 8)
        return false;
    int r, g, b;
    splitColour(PixelOverlayManager::mapColor(a[0]), r, g, b);
    // The font name is exchanged for the path of its file, or for a substitute when it is unknown.
    std::string font = PixelOverlayManager::INSTANCE.mapFont(a[1]);
    int fontSize = leadingInt(a[2]);
    // leadingInt gives 0 for text without a number, so a missing size, like one below 4, becomes
    // 12.
    if (fontSize < 4)
        fontSize = 12;
    fontSize = std::min(fontSize, MAX_FONT_SIZE);
    bool antiAlias = a[3] == "true" || a[3] == "1";
    int speed = leadingInt(a[5]);
    // A scroll needs a positive speed; without one the text stands still.
    std::string position = speed > 0 ? positionCode(a[4]) : "Center";
    doText(model, a[7], r, g, b, font, fontSize, antiAlias, position, speed, autoEnable, leadingInt(a[6]));
    return true;
}

// Draws in one of two ways: centred text becomes the model's data in one go, while moving text
// becomes an image that a TextMovementEffect carries across.
void TextEffect::doText(PixelOverlayModel* model, const std::string& text, int red, int green, int blue,
                        const std::string& font, int fontSize, bool antiAlias, const std::string& position, int speed,
                        const std::string& autoEnable, int duration) {
    int W = model->getWidth();
    int H = model->getHeight();
    PixelOverlayState st(autoEnable);
    bool autoEnabled = false;
    // Unlike autoEnableModel, this switches on only a model that was off, so one already in use
    // keeps its state and is not disabled by this text.
    if (st != PixelOverlayState::Disabled && model->getState() == PixelOverlayState::Disabled) {
        model->setState(st);
        autoEnabled = true;
    }
    std::vector<std::string> lines = textLines(text);
    // Measuring takes the separate lines and drawing the joined text; both come from the same
    // split, so the size fits what is drawn.
    std::string literal = joinLines(lines);

    ImageModule* images = ImageModule::Get();
    if (!images)
        throw std::runtime_error("no image library to draw text");
    TextStyle style{font, fontSize, antiAlias, red, green, blue};
    TextSize size = images->MeasureText(lines, style, W, H);
    int blockWidth = size.width;
    int blockHeight = size.height;

    // A text image is held whole while it scrolls: a size no model could show is refused.
    if ((int64_t)blockWidth * blockHeight > MAX_TEXT_PIXELS)
        throw std::runtime_error("text too large to draw");

    if (position == "Center" || position == "Centered") {
        std::vector<uint8_t> rgb = images->DrawTextCentred(literal, style, W, H);
        // setData receives a bare pointer and cannot see the length, so a short image has to be
        // refused before the call.
        if (rgb.size() < (size_t)W * H * 3)
            throw std::runtime_error("text image is smaller than the model");
        model->setData(rgb.data());
        // Duration is in seconds, so 5 blanks and disables the model after 5000 ms; zero or less
        // leaves 25 ms. A model that was on already gets no such ending.
        if (autoEnabled)
            model->setRunningEffect(new StopRunningEffect(model, TEXT, true), duration > 0 ? duration * 1000 : 25);
        return;
    }

    // An empty text can measure zero; the image still gets at least one column and one row.
    int cols = std::max(blockWidth, 1);
    int rows = std::max(blockHeight, 1);
    // Centres both axes first; a text 20 wide on a model 64 wide starts at 22. The scrolling cases
    // then replace one coordinate, and the other keeps the text centred across its path.
    int x0 = (int)(W / 2.0 - blockWidth / 2.0);
    int y0 = (int)(H / 2.0 - blockHeight / 2.0);
    // R2L, L2R and B2T start fully outside the edge they enter by. T2B starts above the top by the
    // font's ascent instead of the block's height.
    if (position == "R2L")
        x0 = W;
    else if (position == "L2R")
        x0 = -blockWidth;
    else if (position == "B2T")
        y0 = H;
    else if (position == "T2B")
        y0 = -(int)size.ascent;

    // The image is rendered before the effect lock is taken, so the lock is held only for the
    // exchange.
    std::vector<uint8_t> pixels = images->DrawTextBlock(literal, style, cols, rows);

    // Declared outside the locked block, so the memory of the replaced image is freed after the
    // lock is released.
    std::vector<uint8_t> old;
    {
        std::lock_guard<std::recursive_mutex> lock(model->getEffectLock());
        // Text that is already moving keeps its effect and its position, so new words continue
        // from where the old ones are instead of entering again.
        auto* fx = dynamic_cast<TextMovementEffect*>(model->getRunningEffect());
        if (!fx) {
            fx = new TextMovementEffect(model);
            fx->x = x0;
            fx->y = y0;
        }
        fx->autoEnabled = autoEnabled;
        fx->speed = speed;
        fx->position = position;
        old.swap(fx->image);
        fx->image = std::move(pixels);
        fx->imageWidth = cols;
        fx->imageHeight = rows;
        fx->draw();
        // Integer division gives 0 for a speed above 1000; the outer limit keeps the first wait at
        // 1 ms or more.
        model->setRunningEffect(fx, std::max(1, 1000 / std::max(speed, 1)));
    }
}
