/*
 * Checks the built-in overlay effects two ways: through the registry, for their names and argument
 * descriptions, and through applyEffect on small rectangle models, whose pixels and state are read
 * back. Time is the fixture's clock, and no update thread is started here, so an effect only moves
 * on inside advance(). An auto-enabled effect needs two passes to end: one shows the last frame or
 * clears the model, and the next, triggered by advance(0), disables the model and drops the
 * effect. Without auto-enable the effect is already gone after the pass that draws its last frame.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayEffects.h"

namespace {

using Effects = OverlayFixture;

TEST(PixelOverlayEffect, RegistryListsNamesSortedAndLaterOnesLast) {
    // A reference to the registry's own list, not a copy: the add and remove further down show
    // through it, while the size kept in before stays fixed.
    const auto& names = PixelOverlayEffect::GetPixelOverlayEffects();
    ASSERT_GE(names.size(), 4u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* n : {"Bars", "Color Fade", "Stop Effects", "Text"})
        EXPECT_NE(PixelOverlayEffect::GetPixelOverlayEffect(n), nullptr) << n;
    EXPECT_EQ(PixelOverlayEffect::GetPixelOverlayEffect("Nope"), nullptr);
    // Asked twice on purpose: a look-up that left an empty entry behind for an unknown name could
    // behave differently the second time.
    EXPECT_EQ(PixelOverlayEffect::GetPixelOverlayEffect("Nope"), nullptr);
    size_t before = names.size();

    // The name would sort first, so finding it at the back shows that later effects are appended
    // and the list is not sorted again.
    struct Later : PixelOverlayEffect {
        Later() : PixelOverlayEffect("AAA Later") {}
    } later;
    PixelOverlayEffect::AddPixelOverlayEffect(&later);
    EXPECT_EQ(names.back(), "AAA Later");
    EXPECT_EQ(PixelOverlayEffect::GetPixelOverlayEffect("AAA Later"), &later);
    // The registry holds a plain pointer to this local object, so it has to be taken out before
    // the test returns. A leftover entry would also break the sorted check if the test were
    // repeated in the same process.
    PixelOverlayEffect::RemovePixelOverlayEffect(&later);
    EXPECT_EQ(PixelOverlayEffect::GetPixelOverlayEffect("AAA Later"), nullptr);
    EXPECT_EQ(names.size(), before);
}

TEST(PixelOverlayEffect, RunningAsACommandIsIgnoredAndTheBaseApplyReadsOnlyFalse) {
    auto result = PixelOverlayEffect::GetPixelOverlayEffect("Color Fade")->run({"#FF0000", "0", "0"});
    EXPECT_EQ(result->get(), "Ignored");
    EXPECT_FALSE(result->isError());
    EXPECT_EQ(result->contentType(), "text/plain");

    // Overriding the bool overload of apply hides the string one, and the using declaration brings
    // it back. The calls below go through the base's string version, which turns the text into the
    // bool recorded here.
    struct Recorder : PixelOverlayEffect {
        Recorder() : PixelOverlayEffect("Recorder") {}
        bool apply(PixelOverlayModel*, bool autoEnable, const std::vector<std::string>&) override {
            seen.push_back(autoEnable);
            return true;
        }
        using PixelOverlayEffect::apply;
        std::vector<bool> seen;
    } r;
    // Only the exact lower-case word turns auto-enable off; "False", "0" and the empty string all
    // count as true.
    for (const char* t : {"false", "False", "0", ""})
        r.apply(nullptr, std::string(t), {});
    EXPECT_EQ(r.seen, (std::vector<bool>{false, true, true, true}));
}

TEST(PixelOverlayEffect, DescriptionsDescribeTheArguments) {
    // Written without indentation so that one string compare covers the whole description. JsonCpp
    // keeps object keys in alphabetical order, which makes the text stable, while the args array
    // keeps the order in which applyEffect expects the values.
    auto describe = [](const char* name) {
        return SaveJsonToString(PixelOverlayEffect::GetPixelOverlayEffect(name)->getDescription(), "");
    };
    EXPECT_EQ(describe("Color Fade"),
              R"({"args":[{"default":"#FF0000","description":"Color","name":"Color","optional":false,"type":"color"},)"
              R"({"description":"Fade In MS","max":10000,"min":0,"name":"fadeIn","optional":false,"type":"int"},)"
              R"({"description":"Fade Out MS","max":10000,"min":0,"name":"fadeOut","optional":false,"type":"int"}],)"
              R"("name":"Color Fade"})");
    // The time argument's line needs the j delimiter because the text "Time (ms)" followed by a
    // quote contains the sequence that ends a plain raw string. Defaults are strings even for int
    // arguments, while min and max are numbers.
    EXPECT_EQ(
        describe("Bars"),
        R"({"args":[{"contents":["Up","Down","Left","Right"],"description":"Direction","name":"Direction","optional":false,"type":"string"},)"
        R"j({"default":"2000","description":"Time (ms)","max":60000,"min":1,"name":"time","optional":false,"type":"int"},)j"
        R"({"default":"1","description":"Iterations","max":30,"min":1,"name":"iterations","optional":false,"type":"int"},)"
        R"({"default":"1","description":"Color Rep.","max":5,"min":1,"name":"colorRep","optional":false,"type":"int"},)"
        R"({"default":"3","description":"Num Colors","max":5,"min":1,"name":"colors","optional":false,"type":"int"},)"
        R"({"default":"#FF0000","description":"Color 1","name":"Color1","optional":false,"type":"color"},)"
        R"({"default":"#00FF00","description":"Color 2","name":"Color2","optional":false,"type":"color"},)"
        R"({"default":"#0000FF","description":"Color 3","name":"Color3","optional":false,"type":"color"},)"
        R"({"default":"#FFFFFF","description":"Color 4","name":"Color4","optional":false,"type":"color"},)"
        R"({"default":"#000000","description":"Color 5","name":"Color5","optional":false,"type":"color"}],"name":"Bars"})");
    // Position lists its choices inline under contents, while Font names a URL to fetch them from,
    // since the fonts depend on the machine.
    EXPECT_EQ(
        describe("Text"),
        R"({"args":[{"default":"#FF0000","description":"Color","name":"Color","optional":false,"type":"color"},)"
        R"({"allowBlanks":false,"contentListUrl":"api/overlays/fonts","description":"Font","name":"Font","optional":false,"type":"string"},)"
        R"({"default":"18","description":"FontSize","max":100,"min":4,"name":"FontSize","optional":false,"type":"int"},)"
        R"({"default":"false","description":"Anti-Aliased","name":"FontAntiAlias","optional":false,"type":"bool"},)"
        R"({"contents":["Center","Right to Left","Left to Right","Bottom to Top","Top to Bottom"],"description":"Position","name":"Position","optional":false,"type":"string"},)"
        R"({"default":"10","description":"Scroll Speed","max":200,"min":0,"name":"Speed","optional":false,"type":"int"},)"
        R"({"default":"0","description":"Duration","max":2000,"min":-1,"name":"Duration","optional":false,"type":"int"},)"
        R"({"adjustable":true,"description":"Text","name":"Text","optional":false,"type":"string"}],"name":"Text"})");
    // An effect without arguments has no args key at all, rather than an empty array.
    EXPECT_EQ(describe("Stop Effects"), R"({"name":"Stop Effects"})");
}

TEST_F(Effects, ColorFadeInThenHoldAndAutoDisable) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Fade"), 2, 1));
    ASSERT_TRUE(m->applyEffect("Enabled", "Color Fade", {"#C86400", "1000", "0"}));
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled);
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{0, 0, 0}));
    // #C86400 is (200, 100, 0), so 500 ms into a 1000 ms fade each component is at half: (100, 50,
    // 0).
    advance(500);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{100, 50, 0}));
    // Takes the clock to 1025 ms, just past the end of the fade, where the colour is capped at its
    // full value.
    advance(525);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{200, 100, 0}));
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled) << "the last frame is shown for one pass";
    EXPECT_TRUE(m->isEffectRunning());
    // No time passes, but the finished effect is still owed one pass, and that pass disables the
    // model.
    advance(0);
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    EXPECT_FALSE(m->isEffectRunning());
}

TEST_F(Effects, ColorFadeCases) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Fade2"), 1, 1));
    // No fades: the colour at once, finished at the first update.
    ASSERT_TRUE(m->applyEffect("false", "Color Fade", {"#FF0000", "0", "0"}));
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{255, 0, 0}));
    advance(1);
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{255, 0, 0}));

    // Fade out only: full, then darker, then black stays.
    ASSERT_TRUE(m->applyEffect("false", "Color Fade", {"#FF0000", "0", "1000"}));
    EXPECT_EQ(pixelAt(*m, 0, 0)[0], 255);
    // A quarter of the fade is over, so 255 * 0.75 = 191.25 is left, cut down to 191.
    advance(250);
    EXPECT_EQ(pixelAt(*m, 0, 0)[0], 191);
    advance(800);
    EXPECT_EQ(pixelAt(*m, 0, 0)[0], 0);
    EXPECT_FALSE(m->isEffectRunning());

    // One argument too many is refused, although the first three are valid by themselves.
    EXPECT_FALSE(m->applyEffect("false", "Color Fade", {"#FF0000", "0", "0", "0"}));
    EXPECT_FALSE(m->applyEffect("Enabled", "Color Fade", {"#FF0000", "soon", "0"}));
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled) << "numbers are read before the model is touched";
}

// Turns one row into a string with a letter per pixel. The first non-zero component decides, so it
// only suits pure red, green and blue: yellow would read as R. Black is a dot.
std::string columns(PixelOverlayModel& m, int y) {
    std::string out;
    for (int x = 0; x < m.getWidth(); x++) {
        auto p = pixelAt(m, x, y);
        out += p[0] ? 'R' : p[1] ? 'G' : p[2] ? 'B' : '.';
    }
    return out;
}

TEST_F(Effects, BarsScrollThroughTheColours) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Bars"), 10, 4));
    // One repetition of two colours across 10 columns gives two bars of 5 columns each.
    std::vector<std::string> args = {"Left", "1000", "1", "1", "2", "#FF0000", "#00FF00"};
    ASSERT_TRUE(m->applyEffect("false", "Bars", args));
    EXPECT_EQ(columns(*m, 0), "RRRRRGGGGG");
    EXPECT_EQ(columns(*m, 3), "RRRRRGGGGG");
    // Half of the single 1000 ms iteration moves the pattern by half the width, 5 columns, so the
    // two bars swap places.
    advance(500);
    EXPECT_EQ(columns(*m, 0), "GGGGGRRRRR");
    // At 1025 ms the iteration is complete: the pattern is back where it began and the effect is
    // over.
    advance(525);
    EXPECT_EQ(columns(*m, 0), "RRRRRGGGGG");
    EXPECT_FALSE(m->isEffectRunning());

    args[0] = "Sideways"; // anything unknown is Left
    args[3] = "2";
    ASSERT_TRUE(m->applyEffect("false", "Bars", args));
    // Two repetitions of two colours make four bars of 2.5 columns. Column x falls in bar x * 4 /
    // 10 rounded down, so the bars come out 3, 2, 3 and 2 wide.
    EXPECT_EQ(columns(*m, 0), "RRRGGRRRGG");

    args = {"Up", "1000", "1", "1", "2", "#FF0000", "#0000FF"};
    ASSERT_TRUE(m->applyEffect("false", "Bars", args));
    // Vertical bars split the rows instead: two rows of 10 red pixels, then two rows of blue.
    EXPECT_EQ(columns(*m, 0) + columns(*m, 1) + columns(*m, 2) + columns(*m, 3),
              "RRRRRRRRRRRRRRRRRRRRBBBBBBBBBBBBBBBBBBBB");
}

TEST_F(Effects, BarsRefusesShortArgumentLists) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Bars2"), 4, 1));
    // The fifth argument says how many colours follow. The cases leave it out, set it to zero,
    // make it negative, or promise three colours and give two.
    std::vector<std::string> cases[] = {
        {"Left", "1000", "1", "1"},
        {"Left", "1000", "1", "1", "0"},
        {"Left", "1000", "1", "1", "-2", "#FF0000"},
        {"Left", "1000", "1", "1", "3", "#FF0000", "#00FF00"},
    };
    for (const auto& args : cases)
        EXPECT_FALSE(m->applyEffect("Enabled", "Bars", args)) << args.size();
    // Auto-enable was asked for each time, so a disabled model shows that the arguments are
    // checked before the state is changed.
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    EXPECT_FALSE(m->isEffectRunning());
}

TEST_F(Effects, StopEffectsEndsAFadeAndDisables) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Stop"), 2, 1));
    ASSERT_TRUE(m->applyEffect("Enabled", "Color Fade", {"#FFFFFF", "0", "0"}));
    // Writes to the overlay buffer, which is separate from the pixels pixelAt reads: they stay
    // white below until the effect clears them.
    m->fillOverlayBuffer(9, 9, 9);
    ASSERT_TRUE(m->applyEffect("Enabled", "Stop Effects", {}));
    EXPECT_EQ(m->runningEffectName(), "Stop Effects");
    // The fade would have been finished by now; the stop effect has taken its place and does its
    // clearing 25 ms after it was applied.
    advance(24);
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{255, 255, 255}));
    advance(1);
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled);
    advance(0);
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    EXPECT_FALSE(m->isEffectRunning());
}

// Columns and rows holding lit pixels.
struct Lit {
    // Starting values for an empty picture: the minimums lie above any coordinate and the maximums
    // below. With no lit pixel they stay like that, so check count before using the edges.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1, count = 0;
};

Lit litPixels(PixelOverlayModel& m) {
    Lit l;
    for (int y = 0; y < m.getHeight(); y++)
        for (int x = 0; x < m.getWidth(); x++) {
            auto p = pixelAt(m, x, y);
            if (p[0] || p[1] || p[2]) {
                l.left = std::min(l.left, x);
                l.right = std::max(l.right, x);
                l.top = std::min(l.top, y);
                l.bottom = std::max(l.bottom, y);
                l.count++;
            }
        }
    return l;
}

std::vector<std::string> textArgs(const std::string& position, const std::string& text, const char* speed = "10",
                                  const char* duration = "0") {
    // In the order of the Text description: colour, font, size, anti-aliasing, position, speed,
    // duration, text. The text comes last here although callers pass it second.
    return {"#FF0000", "DejaVuSans", "12", "false", position, speed, duration, text};
}

TEST_F(Effects, StillTextIsCentred) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Still"), 32, 16));
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("Center", "abc", "10", "5")));
    Lit l = litPixels(*m);
    ASSERT_GT(l.count, 10);
    // Equal margins on 32 columns mean left + right = 31, for example 10 and 21. The tolerance
    // leaves room for rounding and for the space a font keeps around its glyphs.
    EXPECT_LE(std::abs((l.left + l.right) - 31), 3) << l.left << ".." << l.right;
    EXPECT_LE(std::abs((l.top + l.bottom) - 15), 5) << l.top << ".." << l.bottom;
    EXPECT_EQ(pixelAt(*m, l.left, (l.top + l.bottom) / 2)[1], 0) << "drawn in red";
    EXPECT_FALSE(m->isEffectRunning()) << "no auto-enable, no running effect";

    m->setState(PixelOverlayState::Enabled);
    // An unknown position is accepted and treated as still text. The model was switched on by
    // hand, so the effect has nothing to switch off later and does not stay running.
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("Bogus", "abc", "10", "5")));
    EXPECT_FALSE(m->isEffectRunning()) << "already enabled: no auto-enable";
}

TEST_F(Effects, StillTextWithAutoEnableEndsAfterItsDuration) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Timed"), 32, 16));
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("Center", "abc", "10", "5")));
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled);
    // The duration is in seconds: 5 keeps the text up to 4999 ms, and the pass at 5000 ms clears
    // it.
    advance(4999);
    EXPECT_GT(litPixels(*m).count, 0);
    advance(1);
    EXPECT_EQ(litPixels(*m).count, 0);
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled);
    advance(0);
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
}

TEST_F(Effects, TextIsDrawnAsWritten) {
    TempDir dir;
    // The image library can read a leading @ as "take the text from this file" and expand percent
    // escapes such as %w. Model text has to reach the picture without either.
    WriteWholeFile(dir.file("a"), "i");
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Lit"), 200, 20));
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("Center", "@" + dir.file("a"))));
    int fileName = litPixels(*m).count;
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("Center", "i")));
    // The path is many characters long and the file holds a single "i", so far more lit pixels
    // mean that the path itself was drawn.
    EXPECT_GT(fileName, 3 * litPixels(*m).count) << "the file's name is drawn, not its contents";
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("Center", "%w%h")));
    int escapes = litPixels(*m).count;
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("Center", "200")));
    EXPECT_NE(escapes, litPixels(*m).count);
}

TEST_F(Effects, ScrollingTextMovesOnePixelPerStep) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Scroll"), 40, 16));
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("Right to Left", "Hi")));
    auto* fx = dynamic_cast<ImageMovementEffect*>(m->getRunningEffect());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(m->runningEffectName(), "Text");
    // Starts one column past the right edge of the 40 wide model, which is why nothing is lit yet.
    EXPECT_EQ(fx->x, 40);
    int width = fx->imageWidth;
    EXPECT_GT(width, 5);
    EXPECT_EQ(litPixels(*m).count, 0);
    // A speed of 10 means ten pixels a second, one step every 100 ms.
    advance(100);
    EXPECT_EQ(fx->x, 39);
    advance(99);
    EXPECT_EQ(fx->x, 39);
    advance(1);
    EXPECT_EQ(fx->x, 38);
    EXPECT_GT(litPixels(*m).count, 0);

    // A second text keeps the position and carries on with the new image.
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("Right to Left", "Hello there")));
    // The running effect object is reused for the new text, so fx stays valid and x is not set
    // back to 40.
    EXPECT_EQ(m->getRunningEffect(), fx);
    EXPECT_EQ(fx->x, 38);
    EXPECT_GT(fx->imageWidth, width);
    width = fx->imageWidth;

    // The text has to cross the 40 columns and then its own width, one pixel a pass; 5 passes are
    // spare. The loop only compares fx with the running effect and does not read through it, as
    // the object may be gone once the effect ends.
    for (int i = 0; i < 40 + width + 5 && fx == m->getRunningEffect(); i++)
        advance(100);
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_EQ(m->getState(), PixelOverlayState::Enabled) << "not auto-enabled: the model was already on";
}

TEST_F(Effects, ScrollOriginsAndLines) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Origins"), 40, 30));
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("Top to Bottom", "Hi")));
    auto* fx = dynamic_cast<ImageMovementEffect*>(m->getRunningEffect());
    ASSERT_NE(fx, nullptr);
    // Copied to a local because the effect it comes from is stopped before the value is used
    // again.
    int oneLine = fx->imageHeight;
    EXPECT_LT(fx->y, 0);
    EXPECT_GT(fx->y, -oneLine) << "starts at minus the ascent, not minus the height";
    m->stopRunningEffect();

    // The C++ literal holds a backslash followed by the letter n, not a newline. The effect itself
    // splits the text there, giving an image two lines high.
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("B2T", "Hi\\nHi")));
    fx = dynamic_cast<ImageMovementEffect*>(m->getRunningEffect());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->y, 30);
    EXPECT_EQ(fx->imageHeight, 2 * oneLine);
    m->stopRunningEffect();

    ASSERT_TRUE(m->applyEffect("Enabled", "Text", textArgs("L2R", "Hi")));
    fx = dynamic_cast<ImageMovementEffect*>(m->getRunningEffect());
    // Starts with its last column just outside the left edge, so it slides in from there.
    EXPECT_EQ(fx->x, -fx->imageWidth);
    m->stopRunningEffect();

    // Sizes beyond the argument's range are drawn at its largest; a text no model could show is refused.
    std::vector<std::string> huge = textArgs("L2R", "Hi");
    // The argument's maximum is 100, and at that size one line stays below 200 pixels high.
    huge[2] = "100000";
    ASSERT_TRUE(m->applyEffect("Enabled", "Text", huge));
    fx = dynamic_cast<ImageMovementEffect*>(m->getRunningEffect());
    EXPECT_LT(fx->imageHeight, 200);
    m->stopRunningEffect();
    EXPECT_FALSE(m->applyEffect("Enabled", "Text", textArgs("L2R", std::string(100000, 'W'))));

    // Without a speed the text cannot move: it stands still.
    ASSERT_TRUE(m->applyEffect("false", "Text", textArgs("L2R", "Hi", "0")));
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_GT(litPixels(*m).count, 0);
}

} // namespace
