/*
 * Offers a strip engine's effects, plus a two-colour blink, as overlay effects that draw into
 * pixel overlay models. getWLEDEffects() reads the engine's mode table and builds effect objects
 * whose constructors turn metadata text into an argument list. apply() then matches the caller's
 * values to those arguments by position and hands the model a running effect, whose update()
 * repeats doIteration() until it reports an end. The functions here build, render and delete
 * strips under engineMutex(). The buffer-mapping and palette name lists are shared by the strip
 * effects and must be filled by fillVectors() before settings are decoded.
 */
#include "overlays/WLEDEffects.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "ChannelOutputThread.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/wled/palettes.h"
#include "overlays/wled/wled.h"

namespace {

// Null until fillVectors() runs and again after cleanupWLEDEffects(), while decode() and
// paletteNumber() dereference the lists without a check. An entry's index is the number handed to
// the strip, so the order of entries matters.
std::unique_ptr<std::vector<std::string>> BUFFERMAPS;
std::unique_ptr<std::vector<std::string>> PALETTES;
// The strip that reads the effect table; kept apart from the strips of running effects, which come and go.
std::unique_ptr<WS2812FXExt> tableStrip;

const std::string BLINK = "Blink";
const char* const WLED_PREFIX = "WLED - ";
const char* const WLED_SOUND_PREFIX = "WLED\u266A - ";

// The largest model a strip can cover: pixel indices are 16-bit.
constexpr int64_t MAX_STRIP_PIXELS = 65535;

// Text without a leading number gives 0, and trailing characters are ignored, so "12px" gives 12.
int toInt(const std::string& text) {
    return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

// The match is exact: "True" or "yes" count as off.
bool toCheck(const std::string& text) {
    return text == "true" || text == "1";
}

// Scales the three low bytes separately and drops the top one: 0xFF0000 at 50 percent gives 255 *
// 50 / 100 = 127, so 0x7F0000. The mask keeps a channel above 255 from spilling into its
// neighbour.
uint32_t scaled(uint32_t colour, int percent) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (static_cast<uint32_t>(((colour >> shift) & 255) * percent / 100) & 255) << shift;
    return out;
}

std::string replacePlus(std::string text) {
    // The search resumes at the replaced position and the inserted text holds no plus sign, so the
    // loop ends. "A+B" becomes "A-PlusB".
    for (size_t at = text.find('+'); at != std::string::npos; at = text.find('+', at))
        text.replace(at, 1, "-Plus");
    return text;
}

} // namespace

// ---- Running effects ----

WLEDRunningEffect::WLEDRunningEffect(PixelOverlayModel* m, const std::string& n, bool enabled)
    : RunningEffect(m), effectName(n), autoEnabled(enabled) {}

int WLEDRunningEffect::update() {
    // Ending takes two calls: the one whose iteration returns 0 or less marks the effect finished
    // and returns -1, and the following one switches an auto-enabled model off and returns 0.
    if (finished) {
        if (autoEnabled)
            model->setState(PixelOverlayState::Disabled);
        return 0;
    }
    int next = doIteration();
    if (next > 0)
        return next;
    finished = true;
    return -1;
}

class BlinkEffect::BlinkEffectInternal : public WLEDRunningEffect {
public:
    // The colours come already scaled by the brightness.
    BlinkEffectInternal(PixelOverlayModel* m, bool enabled, int spd, int inten, uint32_t c1, uint32_t c2)
        : WLEDRunningEffect(m, BLINK, enabled), speed(spd), intensity(inten), colour1(c1), colour2(c2) {}

    int doIteration() override {
        uint32_t c = phase ? colour1 : colour2;
        model->fillOverlayBuffer((c >> 16) & 255, (c >> 8) & 255, c & 255);
        model->flushOverlayBuffer();
        // Any numbers the caller passed: wide arithmetic, the delay kept to what an int holds.
        int64_t onTime = static_cast<int64_t>(speed) * intensity / 100;
        // The phase flips before the delay is chosen, so a false phase on the next line means
        // colour1 was just drawn and gets the on time. Speed 1000 with intensity 30 shows colour1
        // for 300 ms and colour2 for 700 ms.
        phase = !phase;
        return static_cast<int>(std::clamp<int64_t>(phase ? speed - onTime : onTime, INT_MIN, INT_MAX));
    }

private:
    int speed;
    int intensity;
    uint32_t colour1;
    uint32_t colour2;
    bool phase = true;
};

// The settings of one application of a strip effect, as decoded from its arguments.
struct StripSettings {
    int bufferMapping = 0;
    int brightness = 128;
    int speed = 128;
    int intensity = 128;
    uint32_t colour1 = 0xFF0000;
    uint32_t colour2 = 0x0000FF;
    uint32_t colour3 = 0;
    // Stays false when the effect has no third colour argument or the caller left it off; the
    // strip then gets colour1 in place of colour3.
    bool colour3Given = false;
    std::string paletteName = "Default";
    int custom1 = 128;
    int custom2 = 128;
    int custom3 = 128;
    int check1 = 0;
    int check2 = 0;
    int check3 = 0;
    std::string text;

    void decode(ArgMapping mapping, const std::string& value);
    int paletteNumber() const;
};

void StripSettings::decode(ArgMapping mapping, const std::string& value) {
    switch (mapping) {
    case ArgMapping::BufferMapping: {
        // A name that is not in the list keeps this value, one past the last index, which is 4
        // with the four names from fillVectors().
        bufferMapping = static_cast<int>(BUFFERMAPS->size());
        for (size_t i = 0; i < BUFFERMAPS->size(); i++) {
            if ((*BUFFERMAPS)[i] == value) {
                bufferMapping = static_cast<int>(i);
                break;
            }
        }
        break;
    }
    case ArgMapping::Brightness:
        brightness = toInt(value);
        break;
    case ArgMapping::Speed:
        speed = toInt(value);
        break;
    case ArgMapping::Intensity:
        intensity = toInt(value);
        break;
    case ArgMapping::Palette:
        paletteName = value;
        break;
    case ArgMapping::Color1:
        colour1 = static_cast<uint32_t>(PixelOverlayManager::mapColor(value));
        break;
    case ArgMapping::Color2:
        colour2 = static_cast<uint32_t>(PixelOverlayManager::mapColor(value));
        break;
    case ArgMapping::Color3:
        colour3 = static_cast<uint32_t>(PixelOverlayManager::mapColor(value));
        colour3Given = true;
        break;
    case ArgMapping::Custom1:
        custom1 = toInt(value);
        break;
    case ArgMapping::Custom2:
        custom2 = toInt(value);
        break;
    case ArgMapping::Custom3:
        custom3 = toInt(value);
        break;
    case ArgMapping::Check1:
        check1 = toCheck(value);
        break;
    case ArgMapping::Check2:
        check2 = toCheck(value);
        break;
    case ArgMapping::Check3:
        check3 = toCheck(value);
        break;
    case ArgMapping::Text:
        text = value;
        break;
    default:
        printf("Don't know what to do with %d\n", static_cast<int>(mapping));
    }
}

int StripSettings::paletteNumber() const {
    // An unknown name gives 0, and since the loop runs on after a match, the last of duplicate
    // names wins.
    int number = 0;
    for (size_t i = 0; i < PALETTES->size(); i++)
        if ((*PALETTES)[i] == paletteName)
            number = static_cast<int>(i);
    return number;
}

class RawWLEDEffect::RawWLEDEffectInternal : public WLEDRunningEffect {
public:
    RawWLEDEffectInternal(PixelOverlayModel* m, const std::string& n, bool enabled, int mode, const StripSettings& s)
        : WLEDRunningEffect(m, n, enabled) {
        // The lock covers both the construction and popCurrent(), so no other strip work done
        // under it can come between them.
        std::lock_guard<std::recursive_mutex> lock(engineMutex());
        // The byte casts keep the low eight bits, so a speed of 300 reaches the strip as 44.
        strip = new WS2812FXExt(
            m, s.bufferMapping, s.brightness, static_cast<uint8_t>(mode), static_cast<uint8_t>(s.speed),
            static_cast<uint8_t>(s.intensity), static_cast<uint8_t>(s.paletteNumber()), s.colour1, s.colour2,
            s.colour3Given ? s.colour3 : s.colour1, static_cast<uint8_t>(s.custom1), static_cast<uint8_t>(s.custom2),
            static_cast<uint8_t>(s.custom3), s.check1, s.check2, s.check3, s.text);
        WS2812FXExt::popCurrent();
    }
    ~RawWLEDEffectInternal() override {
        // Deletion waits here for a frame that another effect is rendering under the same lock.
        std::lock_guard<std::recursive_mutex> lock(engineMutex());
        delete strip;
    }
    // The object owns strip through a raw pointer, so a copy would delete it twice.
    RawWLEDEffectInternal(const RawWLEDEffectInternal&) = delete;
    RawWLEDEffectInternal& operator=(const RawWLEDEffectInternal&) = delete;

    int doIteration() override {
        {
            std::lock_guard<std::recursive_mutex> lock(engineMutex());
            strip->renderFrame();
        }
        // The inner block has released the engine lock by now, so other strips need not wait for
        // the flush.
        model->flushOverlayBuffer();
        // One channel output frame in milliseconds: 25 at a refresh rate of 40.
        return static_cast<int>(1000.0f / GetChannelOutputRefreshRate());
    }

private:
    WS2812FXExt* strip = nullptr;
};

// ---- Effects ----

std::list<PixelOverlayEffect*>* WLEDEffect::getWLEDEffects() {
    auto* list = new std::list<PixelOverlayEffect*>();
    list->push_back(new BlinkEffect());
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    if (!tableStrip)
        tableStrip = std::make_unique<WS2812FXExt>();
    uint8_t n = tableStrip->modeCount;
    for (int id = 2; id < n; id++) {
        // An id without table text gets an empty string, and so a name made of the prefix alone,
        // whereas "RSVD" entries are left out.
        const char* data = id < static_cast<int>(tableStrip->modeData.size()) ? tableStrip->modeData[id] : nullptr;
        std::string text = data ? data : "";
        if (text == "RSVD")
            continue;
        // Runs over the whole metadata before the name is cut at '@', so plus signs in argument
        // labels change too. An id below 128 with the text "Glow+@!" would be listed as "WLED -
        // Glow-Plus".
        text = replacePlus(text);
        std::string name = (id < 128 ? WLED_PREFIX : WLED_SOUND_PREFIX) + text.substr(0, text.find('@'));
        list->push_back(new RawWLEDEffect(name, text, id));
    }
    return list;
}

void WLEDEffect::cleanupWLEDEffects() {
    // The lists are not gone for good: fillVectors() rebuilds them when a strip effect is next
    // constructed or applied.
    BUFFERMAPS.reset();
    PALETTES.reset();
    std::lock_guard<std::recursive_mutex> lock(engineMutex());
    tableStrip.reset();
}

// apply() reads its values by position, so the order here must match its indices 0 to 4. The
// default values are repeated there and need to be changed in both places.
BlinkEffect::BlinkEffect() : WLEDEffect(BLINK) {
    args.push_back(makeArg("Brightness", "range", "Brightness", 0, 100, "100"));
    args.push_back(makeArg("Speed", "range", "Speed", 1, 5000, "1000"));
    args.push_back(makeArg("Intensity", "range", "Intensity", 0, 100, "50"));
    args.push_back(makeArg("Color1", "color", "Color1", -1, -1, "#FF0000"));
    args.push_back(makeArg("Color2", "color", "Color2", -1, -1, "#000000"));
}

// The parameter args holds the caller's values and hides the member args, which holds the argument
// definitions.
bool BlinkEffect::apply(PixelOverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) {
    bool enabled = autoEnableModel(model, autoEnable);
    // Arguments the caller left off keep their defaults.
    auto at = [&args](size_t i, const char* dflt) { return i < args.size() ? args[i] : std::string(dflt); };
    int brightness = toInt(at(0, "100"));
    int speed = toInt(at(1, "1000"));
    int intensity = toInt(at(2, "50"));
    uint32_t c1 = scaled(static_cast<uint32_t>(PixelOverlayManager::mapColor(at(3, "#FF0000"))), brightness);
    uint32_t c2 = scaled(static_cast<uint32_t>(PixelOverlayManager::mapColor(at(4, "#000000"))), brightness);
    model->setRunningEffect(new BlinkEffectInternal(model, enabled, speed, intensity, c1, c2), 25);
    return true;
}

RawWLEDEffect::RawWLEDEffect(const std::string& name, const std::string& metadata, int m) : WLEDEffect(name), mode(m) {
    // Must come first, because the choices of the buffer-mapping and palette arguments are taken
    // from these lists.
    fillVectors();
    addArg("BufferMapping", "string", ArgMapping::BufferMapping, -1, -1, "", "Buffer Mapping");
    args.back().contents = *BUFFERMAPS;
    addArg("Brightness", "range", ArgMapping::Brightness, 0, 255, "128");
    size_t at = metadata.find('@');
    if (at == std::string::npos) {
        addArg("Speed", "range", ArgMapping::Speed, 0, 255, "128");
        addArg("Intensity", "range", ArgMapping::Intensity, 0, 255, "128");
        addArg("Palette", "string", ArgMapping::Palette, -1, -1, "Default");
        args.back().contents = *PALETTES;
        addArg("Color1", "color", ArgMapping::Color1, -1, -1, "#FF0000");
        addArg("Color2", "color", ArgMapping::Color2, -1, -1, "#0000FF");
        addArg("Color3", "color", ArgMapping::Color3, -1, -1, "#000000");
    } else {
        // The text after '@' is split at semicolons: sliders first, then colours, with later
        // sections ignored. "Wave@!,Width;!,!;!" gives the sliders "!,Width" and the colours
        // "!,!".
        std::string text = metadata.substr(at + 1);
        size_t semi = text.find(';');
        std::string sliders = text.substr(0, semi);
        if (semi != std::string::npos)
            text = text.substr(semi + 1);
        std::string colours = text.substr(0, text.find(';'));
        addSliders(sliders);
        addArg("Palette", "string", ArgMapping::Palette, -1, -1, "Default");
        args.back().contents = *PALETTES;
        addColours(colours);
    }
    if (name.find("Text") != std::string::npos)
        addArg("Text", "string", ArgMapping::Text);
}

void RawWLEDEffect::addArg(const std::string& name, const std::string& type, ArgMapping mapping, int min, int max,
                           const std::string& dflt, const std::string& description) {
    // args and argMappings grow together, so entry i of one describes entry i of the other.
    // apply() depends on that pairing; adding to args alone would shift later values onto the
    // wrong settings.
    args.push_back(makeArg(name, type, description.empty() ? name : description, min, max, dflt));
    argMappings.push_back(mapping);
}

namespace {

// Takes the next label of a section: "!" stands for `dflt`, and one "," after a label is consumed.
std::string nextLabel(std::string& section, const char* dflt) {
    // Reading the first character relies on the callers' loops, which stop once the section is
    // empty. "!,Width" returns the default and leaves "Width"; a label with no comma after it
    // takes the rest of the section.
    if (section[0] == '!') {
        section.erase(0, section.size() > 1 && section[1] == ',' ? 2 : 1);
        return dflt;
    }
    size_t comma = section.find(',');
    std::string label = section.substr(0, comma);
    section = comma == std::string::npos ? "" : section.substr(comma + 1);
    return label;
}

} // namespace

void RawWLEDEffect::addSliders(std::string section) {
    for (int position = 0; !section.empty(); position++) {
        ArgMapping mapping;
        const char* dflt = defaultSliderName(position, mapping);
        std::string label = nextLabel(section, dflt);
        // An empty label adds no argument but still uses up its position: in ",,Width" the label
        // Width falls at position 2, which is Custom1.
        if (label.empty())
            continue;
        if (mapping == ArgMapping::Check1 || mapping == ArgMapping::Check2 || mapping == ArgMapping::Check3)
            addArg(label, "bool", mapping, -1, -1, "0");
        else if (mapping == ArgMapping::Custom3)
            addArg(label, "range", mapping, 0, 31, "16");
        else
            addArg(label, "range", mapping, 0, 255, "128");
    }
}

void RawWLEDEffect::addColours(std::string section) {
    // An empty section offers all three colours, whereas a filled one offers just those it labels:
    // "!,!" leaves out Color3.
    if (section.empty()) {
        addArg("Color 1", "color", ArgMapping::Color1, -1, -1, "#FF0000");
        addArg("Color 2", "color", ArgMapping::Color2, -1, -1, "#0000FF");
        addArg("Color 3", "color", ArgMapping::Color3, -1, -1, "#000000");
        return;
    }
    for (int position = 0; !section.empty(); position++) {
        ArgMapping mapping;
        std::string value;
        const char* dflt = defaultColorName(position, mapping, value);
        std::string label = nextLabel(section, dflt);
        if (!label.empty())
            addArg(label, "color", mapping, -1, -1, value);
    }
}

// Sets mapping on both paths, which addSliders() relies on because it passes an uninitialised
// variable. Positions past the eighth label fall back to Custom1.
const char* RawWLEDEffect::defaultSliderName(int position, ArgMapping& mapping) {
    static const struct {
        const char* label;
        ArgMapping mapping;
    } sliders[] = {{"Speed", ArgMapping::Speed},      {"Intensity", ArgMapping::Intensity},
                   {"Custom 1", ArgMapping::Custom1}, {"Custom 2", ArgMapping::Custom2},
                   {"Custom 3", ArgMapping::Custom3}, {"Check 1", ArgMapping::Check1},
                   {"Check 2", ArgMapping::Check2},   {"Check 3", ArgMapping::Check3}};
    if (position >= 0 && position < 8) {
        mapping = sliders[position].mapping;
        return sliders[position].label;
    }
    mapping = ArgMapping::Custom1;
    return "Custom";
}

// Labels from the third on share Color3, so with several of them the last value decoded wins.
const char* RawWLEDEffect::defaultColorName(int position, ArgMapping& mapping, std::string& defaultValue) {
    switch (position) {
    case 0:
        mapping = ArgMapping::Color1;
        defaultValue = "#FF0000";
        return "Color 1";
    case 1:
        mapping = ArgMapping::Color2;
        defaultValue = "#0000FF";
        return "Color 2";
    default:
        mapping = ArgMapping::Color3;
        defaultValue = "#000000";
        return "Color 3";
    }
}

void RawWLEDEffect::fillVectors() {
    // Each list is built only when absent, so repeated calls leave existing entries alone.
    if (!PALETTES) {
        PALETTES = std::make_unique<std::vector<std::string>>();
        std::string names = JSON_palette_names;
        for (size_t open = names.find('"'); open != std::string::npos;) {
            // Takes the text between successive pairs of quotes, so ["A","B"] yields A and B;
            // names must not contain escaped quotes. An opening quote with no partner ends the
            // scan.
            size_t close = names.find('"', open + 1);
            if (close == std::string::npos)
                break;
            PALETTES->push_back(names.substr(open + 1, close - open - 1));
            open = names.find('"', close + 1);
        }
    }
    if (!BUFFERMAPS)
        BUFFERMAPS = std::make_unique<std::vector<std::string>>(
            std::vector<std::string>{"Horizontal", "Vertical", "Horizontal Flipped", "Vertical Flipped"});
}

bool RawWLEDEffect::apply(PixelOverlayModel* model, const std::string& autoEnable,
                          const std::vector<std::string>& args) {
    // Widened before multiplying, so large dimensions cannot overflow an int. A 256 by 256 model
    // has 65536 pixels and is refused, while 255 by 257 gives 65535 and passes. The refusal comes
    // before autoEnableModel(), so this method has not touched the model's state by then.
    int64_t pixels = static_cast<int64_t>(model->getWidth()) * model->getHeight();
    if (pixels > MAX_STRIP_PIXELS) {
        LogErr(QLXLogger::INSTANCE.Effect, "%s: model %s has %lld pixels, more than the %lld a strip effect covers\n",
               name.c_str(), model->getName().c_str(), static_cast<long long>(pixels),
               static_cast<long long>(MAX_STRIP_PIXELS));
        return false;
    }
    // cleanupWLEDEffects() may have dropped the lists since this effect was built, and decode()
    // needs them.
    fillVectors();
    StripSettings settings;
    // Arguments the caller left off keep their defaults.
    for (size_t i = 0; i < argMappings.size() && i < args.size(); i++)
        settings.decode(argMappings[i], args[i]);
    bool enabled = autoEnableModel(model, autoEnable);
    model->setRunningEffect(new RawWLEDEffectInternal(model, name, enabled, mode, settings), 25);
    return true;
}
