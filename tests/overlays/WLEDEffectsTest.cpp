/*
 * Checks how WLED effects are offered as overlay effects and how they draw on a model. Metadata
 * strings are turned into argument lists; applying an effect decodes the given arguments into a
 * strip whose first segment holds speed, colours, palette and switches, and each update then
 * renders one frame into the model. The first group of tests needs no model. The fixture group
 * applies effects to models and moves a test clock forward with advance, so timing is exact and
 * needs no real waiting.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChannelOutputThread.h"
#include "OverlayTestSupport.h"
#include "overlays/WLEDEffects.h"
#include "overlays/wled/wled.h"

namespace {

std::vector<std::unique_ptr<PixelOverlayEffect>> effectSet() {
    // getWLEDEffects hands out a list and its effects as plain pointers. Both are taken over here,
    // the list for this function and the effects for the caller.
    std::unique_ptr<std::list<PixelOverlayEffect*>> list(WLEDEffect::getWLEDEffects());
    std::vector<std::unique_ptr<PixelOverlayEffect>> out;
    for (PixelOverlayEffect* e : *list)
        out.emplace_back(e);
    return out;
}

// "name:mapping" per argument.
std::vector<std::string> describeArgs(const RawWLEDEffect& e) {
    // Names and mappings are parallel, one mapping per argument at the same index. The mapping
    // number says which strip setting the argument feeds, so a skipped argument shows up as a gap
    // in the numbers.
    std::vector<std::string> out;
    for (size_t i = 0; i < e.args.size(); i++)
        out.push_back(e.args[i].name + ":" + std::to_string(static_cast<int>(e.mappings()[i])));
    return out;
}

TEST(WLEDEffectSet, NamesFollowTheEffectTable) {
    auto set = effectSet();
    std::vector<std::string> names;
    for (auto& e : set)
        names.push_back(e->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Blink", "WLED - Breathe", "WLED - Wipe", "WLED - Colorloop", "WLED - Rainbow",
                                        "WLED - Twinkle-Plus", "WLED - Fire Glow", "WLED - Scanner", "WLED - Rings",
                                        "WLED - Noise Plasma", "WLED - Scrolling Text", "WLED - Sweeping Lines",
                                        "WLED\u266A - Spectrum", "WLED\u266A - Volume Glow"}));
    // The note sign takes three bytes in UTF-8, so the prefix is 4 + 3 + 3 = 10 bytes long. Code
    // that cuts the prefix off by length depends on this.
    EXPECT_EQ(std::string("WLED\u266A - ").size(), 10u);
    auto* text = dynamic_cast<RawWLEDEffect*>(set[10].get());
    ASSERT_TRUE(text);
    EXPECT_EQ(describeArgs(*text).back(), "Text:14");
    // Solid must not appear in the full list of effects either.
    for (const std::string& n : PixelOverlayEffect::GetPixelOverlayEffects())
        EXPECT_NE(n, "WLED - Solid");
}

TEST(WLEDEffectSet, TheTableHoldsNoEffectThatNoCommandReaches) {
    // A strip of its own: another test's may be gone, and none need have been made before this one.
    WS2812FX strip;
    // Ids 0 and 1 never become commands: 0 is the engine's own Solid, 1 must stay empty.
    EXPECT_STREQ(strip.modeData[1], "RSVD");
}

TEST(WLEDEffectSet, ArgumentsFromMetadata) {
    // After the @ come slider names, then colours, then the palette, separated by semicolons. An
    // exclamation mark takes the standard name and an empty slider slot is left out: "!,,!" gives
    // Speed, no Intensity, and Custom 1 with mapping 8. In the colour part ",!" keeps only Color
    // 2, while an empty part gives all three colours. Text without an @ gets the standard set of
    // arguments.
    struct {
        const char* metadata;
        std::vector<std::string> args;
    } cases[] = {
        {"Sparkle-Plus@!,Size;!,!;!",
         {"BufferMapping:0", "Brightness:1", "Speed:2", "Size:3", "Palette:4", "Color 1:5", "Color 2:6"}},
        {"X@!,,!;;",
         {"BufferMapping:0", "Brightness:1", "Speed:2", "Custom 1:8", "Palette:4", "Color 1:5", "Color 2:6",
          "Color 3:7"}},
        {"X@a,b,c,d,e,f;,!",
         {"BufferMapping:0", "Brightness:1", "a:2", "b:3", "c:8", "d:9", "e:10", "f:11", "Palette:4", "Color 2:6"}},
        {"Glow@Level,Rate", {"BufferMapping:0", "Brightness:1", "Level:2", "Rate:3", "Palette:4", "Level:5", "Rate:6"}},
        {"Plain",
         {"BufferMapping:0", "Brightness:1", "Speed:2", "Intensity:3", "Palette:4", "Color1:5", "Color2:6",
          "Color3:7"}},
        {"",
         {"BufferMapping:0", "Brightness:1", "Speed:2", "Intensity:3", "Palette:4", "Color1:5", "Color2:6",
          "Color3:7"}},
        {"X@;", {"BufferMapping:0", "Brightness:1", "Palette:4", "Color 1:5", "Color 2:6", "Color 3:7"}},
    };
    for (const auto& c : cases) {
        RawWLEDEffect e("WLED - X", c.metadata, 5);
        EXPECT_EQ(describeArgs(e), c.args) << c.metadata;
    }
    // Indexes 0 and 1 are the buffer mapping and brightness, 2 to 7 are a to f, and 8 is the
    // palette. The fifth slider, e, has the smaller range 0 to 31, and the sixth slot is a switch.
    RawWLEDEffect six("WLED - X", "X@a,b,c,d,e,f", 5);
    EXPECT_EQ(six.args[6].min, 0);
    EXPECT_EQ(six.args[6].max, 31);
    EXPECT_EQ(six.args[6].defaultValue, "16");
    EXPECT_EQ(six.args[7].type, "bool");
    EXPECT_EQ(six.args[7].defaultValue, "0");
    EXPECT_EQ(six.args[0].contents,
              (std::vector<std::string>{"Horizontal", "Vertical", "Horizontal Flipped", "Vertical Flipped"}));
    EXPECT_EQ(six.args[0].description, "Buffer Mapping");
    ASSERT_EQ(six.args[8].contents.size(), 74u);
    EXPECT_EQ(six.args[8].contents[72], "Audio Responsive Hue \u263E");
    RawWLEDEffect glow("WLED - Glow", "Glow@Level,Rate", 5);
    EXPECT_EQ(glow.args[5].defaultValue, "#FF0000");
    EXPECT_EQ(glow.args[6].defaultValue, "#0000FF");
}

class WLEDEffects : public OverlayFixture {
protected:
    // One test raises the output rate to 30. Restoring it in the destructor also works when a
    // failed ASSERT ends that test early.
    ~WLEDEffects() override { SetChannelOutputRefreshRate(20); }
    // The strip the last application built: every strip construction names itself the instance.
    Segment& lastSegment() { return WS2812FX::instance->segments[0]; }
};

TEST_F(WLEDEffects, BufferMappingsAndBrightness) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Map"), 10, 5));
    struct {
        int mapping;
        int x, y;
    } places[] = {{0, 2, 1}, {2, 2, 3}, {1, 2, 2}, {3, 7, 2}};
    // Strip pixel 12 on a model of 10 by 5: horizontally it is 1 * 10 + 2, so (2, 1), and flipping
    // the rows gives 4 - 1 = 3. Vertically it is 2 * 5 + 2, so column 2 and row 2, and flipping
    // the columns gives 9 - 2 = 7.
    for (const auto& p : places) {
        m->clearOverlayBuffer();
        WS2812FXExt s(m, p.mapping, 128, 0, 128, 128, 0, 0, 0, 0, 128, 128, 16, 0, 0, 0, "");
        WS2812FXExt::popCurrent();
        s.bus.setPixelColor(12, 0x0A141E);
        int r, g, b;
        m->getOverlayPixelValue(p.x, p.y, r, g, b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{10, 20, 30})) << p.mapping;
        EXPECT_EQ(s.bus.getPixelColor(12), 0x0A141Eu);
    }
    struct {
        int brightness;
        int out;
    } levels[] = {{128, 200}, {64, 100}, {255, 255}, {0, 0}, {2000000000, 255}, {-5, 0}};
    // Brightness 128 leaves a colour unchanged: 200 * 64 / 128 is 100, and 200 * 255 / 128 is 398,
    // capped at 255. Two billion must not overflow on the way to the cap, and a negative value
    // counts as 0.
    for (const auto& l : levels) {
        WS2812FXExt s(m, 0, l.brightness, 0, 128, 128, 0, 0, 0, 0, 128, 128, 16, 0, 0, 0, "");
        WS2812FXExt::popCurrent();
        s.bus.setPixelColor(0, 0xC8C8C8);
        EXPECT_EQ(s.bus.getPixelColor(0), static_cast<uint32_t>(l.out * 0x010101)) << l.brightness;
    }
    // A strip without a model still has a bus of one pixel.
    WS2812FXExt bare;
    EXPECT_EQ(bare.bus.getLength(), 1);
}

TEST_F(WLEDEffects, ArgumentsDecodeWithDefaultsForMissingOnes) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Args"), 8, 4));
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Rainbow", {}));
    EXPECT_EQ(lastSegment().speed, 128);
    EXPECT_EQ(lastSegment().colors[0], 0xFF0000u);
    EXPECT_EQ(lastSegment().colors[2], 0xFF0000u) << "colour 3 defaults to colour 1";
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled);

    struct {
        const char* text;
        bool check;
    } checks[] = {{"true", true}, {"1", true}, {"True", false}, {"yes", false}, {"11", false}};
    // Only the exact texts "true" and "1" switch a check on; the comparison is case sensitive and
    // takes the whole text. Rainbow is applied first with other values, so what is read afterwards
    // has to come from the probe.
    for (const auto& c : checks) {
        ASSERT_TRUE(m->applyEffect("false", "WLED - Rainbow",
                                   {"Vertical", "128", "7", "9", "Lava", "#010203", "#040506", "#070809"}));
        RawWLEDEffect probe("WLED - X", "X@a,b,c,d,e,f,g,h;!", 5);
        // The values follow the probe's own arguments: speed 1, intensity 2, custom sliders 3, 4
        // and 5, three switches, the palette and one colour. The third colour is not offered, so
        // it falls back to the first, green.
        ASSERT_TRUE(probe.apply(
            m, "false", {"Horizontal", "128", "1", "2", "3", "4", "5", c.text, c.text, c.text, "Party", "#00FF00"}));
        EXPECT_EQ(lastSegment().check1, c.check) << c.text;
        EXPECT_EQ(lastSegment().check3, c.check) << c.text;
        EXPECT_EQ(lastSegment().custom3, 5);
        EXPECT_EQ(lastSegment().palette, 6);
        EXPECT_EQ(lastSegment().colors[2], 0x00FF00u);
    }
    // An unknown palette name falls back to palette 0, and the effect is still applied.
    ASSERT_TRUE(m->applyEffect("false", "WLED - Rainbow", {"Sideways", "128", "7", "9", "No such palette"}));
    EXPECT_EQ(lastSegment().palette, 0);
    EXPECT_EQ(lastSegment().stop, 4) << "an unknown mapping lays the strip out as Vertical: columns from the rows";
}

TEST_F(WLEDEffects, TextReachesTheSegmentName) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Text"), 20, 8));
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Scrolling Text",
                               {"Horizontal", "128", "128", "0", "Default", "#FF0000", "#FF0000", "#000000", "Hi"}));
    // The pointer is checked first because a segment name can be null.
    ASSERT_TRUE(lastSegment().name);
    EXPECT_STREQ(lastSegment().name, "Hi");
    // Two updates render with the text in place before the effect is stopped.
    advance(25);
    advance(1000);
    ASSERT_TRUE(m->applyEffect("Enabled", "Stop Effects", {}));
}

TEST_F(WLEDEffects, RendersOneFramePerOutputFrame) {
    SetChannelOutputRefreshRate(30);
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Frame"), 6, 6));
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Noise Plasma", {"Horizontal", "128"}));
    now += 25;
    // At 30 frames a second one frame lasts 1000 / 30 = 33 ms in whole numbers, and the next
    // update is due exactly that long after this one.
    EXPECT_EQ(PixelOverlayManager::INSTANCE.runDueUpdates(now) - now, 33);
    int lit = 0;
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++)
            lit += pixelAt(*m, x, y) != std::vector<int>{0, 0, 0};
    EXPECT_GT(lit, 0);
    ASSERT_TRUE(m->applyEffect("Enabled", "Stop Effects", {}));
    // Stopping takes effect through updates, so the clock is advanced before the model is expected
    // to be idle and disabled.
    advance(25);
    advance(0);
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
}

// Every effect of ours moves when a user leaves its arguments as they are offered.
TEST_F(WLEDEffects, EveryEffectChangesOverTimeWithItsDefaultArguments) {
    // The engine reads the test's clock, so its animations follow advance and not real time. The
    // function captures this fixture and is therefore removed at the end of the test.
    setEngineClock([this] { return static_cast<uint32_t>(now); });
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Moves"), 16, 8));
    for (auto& effect : effectSet()) {
        SCOPED_TRACE(effect->name);
        std::vector<std::string> args;
        // An argument with choices but no default gets its first choice, as a user would find it
        // preselected.
        for (const auto& a : effect->args)
            args.push_back(a.defaultValue.empty() && !a.contents.empty() ? a.contents[0] : a.defaultValue);
        ASSERT_TRUE(m->applyEffect("Enabled", effect->name, args));
        std::set<std::vector<int>> frames;
        // The first update comes after 25 ms and 39 more follow at 50 ms, about two seconds of
        // engine time. The set keeps distinct frames only, so a size of 2 proves that the picture
        // changed.
        for (int i = 0; i < 40; i++) {
            advance(i == 0 ? 25 : 50);
            std::vector<int> frame;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 16; x++)
                    for (int v : pixelAt(*m, x, y))
                        frame.push_back(v);
            frames.insert(frame);
        }
        EXPECT_GE(frames.size(), 2u);
    }
    ASSERT_TRUE(m->applyEffect("Enabled", "Stop Effects", {}));
    setEngineClock({});
}

// "Default" is the palette an effect declares, also when the effect comes by command.
TEST_F(WLEDEffects, DefaultIsThePaletteTheEffectDeclares) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Pal"), 6, 6));
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Noise Plasma", {"Horizontal", "128", "128", "128", "Default"}));
    // Noise Plasma declares palette 11, which Default selects; naming a palette, as with Lava
    // below, overrides it.
    EXPECT_EQ(lastSegment().palette, 11);
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Noise Plasma", {"Horizontal", "128", "128", "128", "Lava"}));
    EXPECT_EQ(lastSegment().palette, 8);
    ASSERT_TRUE(m->applyEffect("Enabled", "WLED - Rainbow", {"Horizontal", "128", "128", "128", "Default"}));
    EXPECT_EQ(lastSegment().palette, 0) << "an effect that declares none keeps Default";
    ASSERT_TRUE(m->applyEffect("Enabled", "Stop Effects", {}));
}

TEST_F(WLEDEffects, ModelsTooLargeForAStripAreRefused) {
    // 300 * 220 is 66000 pixels, more than a 16-bit length can count. The refusal must leave no
    // effect running and the model's state unchanged, although Enabled was asked for.
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Huge"), 300, 220));
    EXPECT_FALSE(m->applyEffect("Enabled", "WLED - Rings", {}));
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    PixelOverlayModel* wide = add(rectangleModel(uniqueName("Wide"), 300, 2));
    ASSERT_TRUE(wide->applyEffect("Enabled", "WLED - Colorloop", {"Horizontal", "128"}));
    advance(25);
    EXPECT_NE(pixelAt(*wide, 299, 1), (std::vector<int>{0, 0, 0})) << "a model over 255 wide is drawn to its end";
}

TEST_F(WLEDEffects, BlinkPhases) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Blink"), 2, 1));
    ASSERT_TRUE(m->applyEffect("Enabled", "Blink", {}));
    // The phase counts from the first update. Red holds for 499 ms more, turns black at exactly
    // 500 and comes back 500 ms later.
    advance(25);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{255, 0, 0}));
    advance(499);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{255, 0, 0}));
    advance(1);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{0, 0, 0}));
    advance(500);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{255, 0, 0}));

    // Intensity 0 shows colour 1 once and ends on the next update, switching the model off.
    ASSERT_TRUE(m->applyEffect("Enabled", "Blink", {"50", "1000", "0", "#C80000", "#0000C8"}));
    advance(25);
    // Brightness is a percentage for this effect: 50 percent of 0xC8, which is 200, gives 100.
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{100, 0, 0}));
    EXPECT_TRUE(m->isEffectRunning());
    advance(0);
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
}

} // namespace
