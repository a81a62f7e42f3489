/*
 * Drives the overlay manager from outside: colour and font look-up, laying models and overrides
 * over a channel frame, timing of effect updates, and the request handlers that define and control
 * models. All tests share the one manager instance, which the fixture shuts down after each of its
 * tests, so models do not leak from one to the next. Frames are plain byte vectors passed to
 * doOverlays and compared byte by byte. Requests call the handlers directly, without a web server,
 * and return the status code with the JSON answer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "OverlayTestSupport.h"
#include "TestSupport.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayEffects.h"
#include "overlays/PixelOverlayModelSub.h"
#include "settings.h"

namespace {

using Manager = OverlayFixture;

PixelOverlayManager& manager() {
    return PixelOverlayManager::INSTANCE;
}

TEST(PixelOverlayManager, MapColor) {
    // A leading # or 0x means hexadecimal, plain digits decimal: 16711680 is 0xFF0000. Only the
    // low 24 bits are kept, so #1FF0000 loses its leading 1. Text that is not a number throughout
    // gives 0, so #12zz is not read as 0x12.
    std::pair<const char*, int> cases[] = {{"#FF0000", 0xFF0000},
                                           {"#00ff80", 0x00FF80},
                                           {"0x0000FF", 0x0000FF},
                                           {"16711680", 0xFF0000},
                                           {"#1FF0000", 0xFF0000},
                                           {"red", 0},
                                           {"#", 0},
                                           {"", 0},
                                           {"#12zz", 0}};
    for (auto& [text, colour] : cases)
        EXPECT_EQ(PixelOverlayManager::mapColor(text), colour) << text;
}

TEST(PixelOverlayManager, FontsComeFromTheInstalledFontFiles) {
    auto names = manager().getFontNames();
    // Needs the DejaVu fonts installed under the path below. A font's name is its file name
    // without the extension, and an unknown name falls back to DejaVuSans.
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVuSans"), names.end());
    EXPECT_EQ(manager().mapFont("DejaVuSans-Bold"), "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    EXPECT_EQ(manager().mapFont("no such font"), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST_F(Manager, ActiveModelsAndOverridesAreLaidOverTheFrame) {
    EXPECT_FALSE(manager().hasActiveOverlays());
    // StartChannel counts from 1, so the model covers bytes 2 to 7 of the frame: two pixels of
    // three channels.
    PixelOverlayModel* m = add(channelModel(uniqueName("M"), 3, 6, 1, 1));
    ASSERT_NE(m, nullptr);
    // Filling works on a disabled model too; the values are kept and show once it is enabled.
    m->fillData(7, 8, 9);
    std::vector<uint8_t> frame(10, 1);
    manager().doOverlays(frame.data());
    EXPECT_EQ(frame[2], 1) << "a disabled model is not laid over the frame";
    EXPECT_FALSE(manager().hasActiveOverlays());

    m->setState(PixelOverlayState::Enabled);
    EXPECT_TRUE(manager().hasActiveOverlays());
    // Counts from 0, unlike the model's start channel: 4 is byte 4 of the frame. The override
    // beats the model, which has 9 there. Values must fit a byte, so 256 is refused.
    EXPECT_TRUE(manager().setOverride(4, 200));
    EXPECT_FALSE(manager().setOverride(4, 256));
    manager().doOverlays(frame.data());
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), (std::vector<int>{1, 1, 7, 8, 200, 7, 8, 9, 1, 1}));

    m->setState(PixelOverlayState::Disabled);
    EXPECT_TRUE(manager().hasActiveOverlays()) << "an override alone keeps overlays active";
    manager().removeAllOverrides();
    EXPECT_FALSE(manager().hasActiveOverlays());
}

TEST_F(Manager, AnotherProcessFillsTheOverlayBlock) {
    std::string name = uniqueName("Shm");
    PixelOverlayModel* m = add(channelModel(name, 1, 6, 1, 1));
    m->setState(PixelOverlayState::Enabled);
    // Opened without O_CREAT, so this only succeeds if the model has created the block under that
    // name.
    int fd = shm_open(("/QLX-Model-Overlay-Buffer-" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The layout used here is a 12-byte header with a 32-bit dirty flag at offset 8, followed by
    // the 6 channel bytes. Closing the descriptor afterwards leaves the mapping in place.
    auto* block = (uint8_t*)mmap(nullptr, 12 + 6, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    const uint8_t pixels[6] = {10, 20, 30, 40, 50, 60};
    memcpy(block + 12, pixels, 6);
    uint32_t dirty = 1;
    // Set after the pixels are written, so that whoever sees the flag also finds the new data.
    memcpy(block + 8, &dirty, 4);

    std::vector<uint8_t> frame(6, 0);
    manager().doOverlays(frame.data());
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), (std::vector<int>{10, 20, 30, 40, 50, 60}));
    // The manager resets the flag once it has taken the pixels over, so the writer can tell that
    // they were used.
    memcpy(&dirty, block + 8, 4);
    EXPECT_EQ(dirty, 0u);
    munmap(block, 18);
}

TEST_F(Manager, SubModelsDrawIntoTheirParent) {
    PixelOverlayModel* parent = add(rectangleModel(uniqueName("Parent"), 4, 2));
    parent->fillData(0, 0, 9);
    Json::Value sub = rectangleModel(uniqueName("Sub"), 2, 1);
    sub["Type"] = "Sub";
    sub["Parent"] = parent->getName();
    sub["XOffset"] = 1;
    sub["YOffset"] = 1;
    sub["ChannelCountPerNode"] = 4; // pushed into the parent three bytes a pixel whatever it says
    PixelOverlayModel* s = add(sub);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getChannelsPerNode(), 3);
    s->fillData(200, 0, 0);
    // Only the child is enabled; the parent stays disabled. That is enough for the parent to count
    // it as a child and for the child's area to be laid over the frame.
    s->setState(PixelOverlayState::Enabled);
    EXPECT_TRUE(parent->hasChildren());

    std::vector<uint8_t> frame(24, 1);
    manager().doOverlays(frame.data());
    std::vector<int> expected(24, 1);
    // The sub-model is 2 by 1 at offset (1, 1) in a parent 4 wide, so its pixels are 1 * 4 + 1 = 5
    // and 6, each three bytes.
    for (int px : {5, 6})
        expected[px * 3] = 200, expected[px * 3 + 1] = 0, expected[px * 3 + 2] = 0;
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), expected) << "only the sub-model's rectangle shows";

    // Transparent black leaves the parent's pixels underneath.
    s->setState(PixelOverlayState::Transparent);
    // Filled again because the opaque pass above drew the sub-model's red into the parent.
    parent->fillData(0, 0, 9);
    s->fillData(0, 0, 0);
    manager().doOverlays(frame.data());
    // Byte 17 is the blue of pixel 5, inside the sub-model's rectangle: its black let the parent's
    // 9 through.
    EXPECT_EQ(frame[5 * 3 + 2], 9);

    s->setState(PixelOverlayState::Disabled);
    EXPECT_FALSE(parent->hasChildren());
    EXPECT_FALSE(manager().hasActiveOverlays());

    // Deleting the parent leaves the sub-model without one.
    EXPECT_TRUE(manager().removeModel(parent->getName()));
    // The sub-model outlives its parent, so the pointer is still good, but it must no longer find
    // one.
    EXPECT_FALSE(static_cast<PixelOverlayModelSub*>(s)->foundParent());
}

TEST_F(Manager, PeriodicUpdatesFollowTheEffectsDelays) {
    // What update() returns decides when it is called next: a positive number is the delay in ms,
    // -1 asks for another call on the next pass, and 0 ends the effect. This one returns 40, 40,
    // -1 and then 0.
    struct Counting : RunningEffect {
        using RunningEffect::RunningEffect;
        int update() override {
            calls++;
            return calls < 3 ? 40 : calls == 3 ? -1 : 0;
        }
        const std::string& name() const override { return label; }
        std::string label = "Counting";
        int calls = 0;
    };
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Tick"), 1, 1));
    auto* fx = new Counting(m);
    // The first call comes after the 10 ms given here; later delays come from update() itself.
    m->setRunningEffect(fx, 10);
    advance(9);
    EXPECT_EQ(fx->calls, 0);
    advance(1);
    EXPECT_EQ(fx->calls, 1);
    advance(39);
    EXPECT_EQ(fx->calls, 1);
    advance(1);
    EXPECT_EQ(fx->calls, 2);
    advance(40);
    EXPECT_EQ(fx->calls, 3);
    // Makes the fourth call, which returns 0 and ends the effect. The -1 returned here means that
    // no update is scheduled any more. The test does not touch fx after this.
    EXPECT_EQ(manager().runDueUpdates(now), -1) << "-1 gets one more call at once";
    EXPECT_FALSE(m->isEffectRunning());
}

TEST_F(Manager, TheUpdateThreadDrivesEffectsOnItsOwn) {
    // Drops the fixture's fixed clock before the thread starts; with a clock that stands still, no
    // later update would become due.
    manager().setClock(nullptr);
    manager().Initialize();
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Thread"), 2, 1));
    ASSERT_TRUE(m->applyEffect("Enabled", "Color Fade", {"#00FF00", "0", "0"}));
    // Polls for up to 200 * 5 ms, one second, and leaves as soon as the effect has disabled the
    // model.
    for (int i = 0; i < 200 && m->getState() != PixelOverlayState::Disabled; i++)
        usleep(5000);
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{0, 255, 0}));
}

TEST_F(Manager, DeletingAModelStopsItsEffectFirst) {
    PixelOverlayModel* m = add(rectangleModel(uniqueName("Gone"), 2, 1));
    ASSERT_TRUE(m->applyEffect("Enabled", "Color Fade", {"#FF0000", "1000", "0"}));
    EXPECT_TRUE(manager().removeModel(m->getName()));
    // Far beyond the fade's next step, yet nothing is due: the effect went with its model, so no
    // update reaches a deleted one.
    EXPECT_EQ(manager().runDueUpdates(now + 5000), -1);
}

TEST_F(Manager, AutoOverlayModels) {
    std::string name = uniqueName("Auto");
    // 30 channels at 3 a node are 10 nodes. Split over two vertical strings that gives 2 columns
    // of 5 rows.
    manager().addAutoOverlayModel(name, 10, 30, 3, "V", "BL", 2, 1);
    PixelOverlayModel* m = manager().getModel(name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getStartChannel(), 10);
    EXPECT_EQ(m->getWidth(), 2);
    EXPECT_EQ(m->getHeight(), 5);
    // Rows count downwards, so a bottom-left start puts the first channel at y = 4.
    EXPECT_EQ(channelOf(*m, 0, 4, 0), 0);
}

// Status and JSON answer of one request through the resource's handlers.
std::pair<int, Json::Value> put(const std::string& path, const std::string& body) {
    Json::Value result;
    int code = manager().handlePut(path, body, result);
    return {code, result};
}

std::pair<int, Json::Value> get(const std::string& path) {
    Json::Value result;
    int code = manager().handleGet(path, result);
    return {code, result};
}

TEST_F(Manager, OverlaysRequests) {
    std::string name = uniqueName("Api");
    PixelOverlayModel* m = add(channelModel(name, 11, 6, 1, 1));
    auto [code, info] = get("/overlays/model/" + name);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(SaveJsonToString(info, ""),
              R"({"ChannelCount":6,"Name":")" + name +
                  R"(","StartChannel":11,"StrandsPerString":1,"StringCount":1,"Type":"Channel","effectName":"",)"
                  R"("effectRunning":false,"height":1,"isActive":0,"width":2})");

    EXPECT_EQ(put("/overlays/model/" + name + "/state", R"({"State": 2})").first, 200);
    EXPECT_EQ(m->getState(), PixelOverlayState::Transparent);
    EXPECT_EQ(put("/overlays/model/" + name + "/fill", R"({ "Value": 77 })").first, 200);
    EXPECT_EQ(pixelAt(*m, 1, 0), (std::vector<int>{77, 77, 77}));
    // The request path counts channels from 1, so channel 5 is byte 4 of the frame. The model
    // starts at channel 11 and does not touch it.
    EXPECT_EQ(put("/overlays/range/5", R"({"Value": 200})").first, 200);
    std::vector<uint8_t> frame(20, 0);
    manager().doOverlays(frame.data());
    EXPECT_EQ(frame[4], 200);
    EXPECT_EQ(put("/overlays/range/5", R"({"delete": true})").first, 200);
    // A second override, so that deleteAll has something left to remove after the single delete.
    EXPECT_EQ(put("/overlays/range/6", R"({"Value": 1})").first, 200);
    EXPECT_EQ(put("/overlays/range", R"({"deleteAll": true})").first, 200);
    m->setState(PixelOverlayState::Disabled);
    EXPECT_FALSE(manager().hasActiveOverlays());

    EXPECT_EQ(put("/overlays/model/" + name + "/effect",
                  R"({"effect": "Color Fade", "args": ["#0000FF", "0", "0"], "AutoEnable": "Enabled"})")
                  .first,
              200);
    // The clock has not moved since the effect was applied, so even a fade without any duration is
    // still listed as running.
    EXPECT_EQ(get("/overlays/model/" + name).second["effectName"], "Color Fade");
    EXPECT_EQ(get("/overlays/effects").second.size(), PixelOverlayEffect::GetPixelOverlayEffects().size());
    EXPECT_EQ(get("/overlays/effects/Bars").second["args"].size(), 10u);
    EXPECT_GE(get("/overlays/fonts").second.size(), 1u);
    EXPECT_EQ(get("/overlays/models").second[0]["Name"], name);
    EXPECT_EQ(get("/overlays/model/none").first, 404);
}

TEST_F(Manager, BadOverlaysBodiesChangeNothing) {
    std::string name = uniqueName("Bad");
    PixelOverlayModel* m = add(channelModel(name, 1, 6, 1, 1));
    // Covers text that is not JSON, a state outside the range, a number sent as a string, an array
    // instead of an object, negative, non-integer and too large values, an unknown effect, wrong
    // arguments and an unknown action. Each has to answer 400.
    std::pair<std::string, std::string> cases[] = {
        {"/state", "not json"},
        {"/state", R"({"State": 4})"},
        {"/state", R"({"State": "1"})"},
        {"/state", R"([1])"},
        {"/fill", R"({"Value": -1})"},
        {"/fill", R"({"Value": 1e3})"},
        {"/fill", R"({"Value": 99999999999999999999})"},
        {"/effect", R"({"effect": "Nope", "args": []})"},
        {"/effect", R"({"effect": "Bars", "args": "x"})"},
        {"/effect", R"({"effect": "Bars", "args": ["Up", "x", "1", "1", "1", "#FF0000"]})"},
        {"/unknown", R"({})"},
    };
    for (const auto& [action, body] : cases)
        EXPECT_EQ(put("/overlays/model/" + name + action, body).first, 400) << action << " " << body;
    // Channels run from 1, and 8388609 is one more than 8 * 1024 * 1024. "1x" and " 1" would pass
    // a lenient number parser, so they show that the whole text must be digits.
    for (const char* path : {"/overlays/range/0", "/overlays/range/-1", "/overlays/range/8388609", "/overlays/range/1x",
                             "/overlays/range/ 1"})
        EXPECT_EQ(put(path, R"({"Value": 1})").first, 400) << path;
    EXPECT_EQ(put("/overlays/range/1", R"({"Value": 256})").first, 400);
    EXPECT_EQ(put("/overlays/range", R"({"deleteAll": false})").first, 400);
    // Checked once after all the bad requests: none of them may have changed the state, started an
    // effect, left an override or touched the pixels.
    EXPECT_EQ(m->getState(), PixelOverlayState::Disabled);
    EXPECT_FALSE(m->isEffectRunning());
    EXPECT_FALSE(manager().hasActiveOverlays());
    EXPECT_EQ(pixelAt(*m, 0, 0), (std::vector<int>{0, 0, 0}));
}

TEST_F(Manager, ModelsAreDefinedSavedAndDeleted) {
    // The handlers save the model list into this directory, so it has to exist before the first
    // post.
    std::filesystem::create_directories(getQLXMediaDir("/config"));
    std::string a = uniqueName("A"), b = uniqueName("B");
    Json::Value result;
    std::string body = R"([{"Name": ")" + a + R"(", "Type": "Channel", "StartChannel": 1, "ChannelCount": 30,
                           "StringCount": 1, "StrandsPerString": 1},
                          {"Name": ")" +
                       b + R"(", "Type": "Rectangle", "Width": 4, "Height": 4}])";
    EXPECT_EQ(manager().handlePost("/models", body, result), 200) << result.toStyledString();
    EXPECT_NE(manager().getModel(a), nullptr);
    Json::Value saved = LoadJsonFromFile(getQLXMediaDir("/config/model-overlays.json"));
    EXPECT_EQ(saved["models"].size(), 2u);

    // A custom orientation takes its layout from data, and "a" is not a usable one, so the whole
    // list is refused.
    std::string bad = R"([{"Name": "x", "Type": "Channel", "Orientation": "custom", "data": "a"}])";
    EXPECT_EQ(manager().handlePost("/models", bad, result), 400);
    EXPECT_EQ(manager().handlePost("/models", R"({"models": 3})", result), 400);
    EXPECT_NE(manager().getModel(b), nullptr) << "a refused list leaves the models as they were";

    EXPECT_EQ(manager().handleDelete("/models/" + a, result), 200);
    EXPECT_EQ(manager().getModel(a), nullptr);
    // Deleting rewrites the file straight away, without a separate save.
    EXPECT_EQ(LoadJsonFromFile(getQLXMediaDir("/config/model-overlays.json"))["models"].size(), 1u);

    // A daemon starting later finds the saved models.
    manager().Shutdown();
    EXPECT_EQ(manager().getModel(b), nullptr);
    manager().Initialize();
    EXPECT_NE(manager().getModel(b), nullptr);
    EXPECT_EQ(get("/models/" + b).second["Width"], 4);
    EXPECT_EQ(get("/models").second.size(), 1u);
}

} // namespace
