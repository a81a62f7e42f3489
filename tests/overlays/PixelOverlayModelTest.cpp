/*
 * Checks a pixel overlay model by itself, from its configuration to the bytes it leaves in a
 * channel frame. The configuration decides the size and a map from pixel components to channels;
 * pixel writes go through that map into the model's channel data, and doOverlay merges this data
 * into a frame according to the model's state. Other tests look at the shared memory behind the
 * model, its JSON and PNG output, and its behaviour on bad input. Model names become shared memory
 * names, so each test makes its own with uniqueName.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include "../vseq/SequenceSamples.h"
#include "ChannelOutputThread.h"
#include "OverlayTestSupport.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "settings.h"

namespace {

struct MapCase {
    const char* label;
    Json::Value config;
    int width, height;
    // (x, y, component) -> channel, -1 unmapped
    std::vector<std::array<int, 4>> expected;
};

TEST(PixelOverlayModel, ChannelMaps) {
    Json::Value custom = channelModel("m", 1, 12, 1, 1, "custom");
    // Commas separate columns, and semicolons or bars separate rows. Node numbers count from 0, so
    // node 1 begins at channel 1 * 3 = 3, and the empty entry after the last comma is a pixel
    // without channels.
    custom["data"] = "1,2;3,";
    Json::Value noData = channelModel("m", 1, 12, 1, 1, "custom");
    Json::Value emptyData = custom;
    emptyData["data"] = "";
    Json::Value pastEnd = custom;
    // The rows are "0,4" and "-1, 3 ,8388617", so the width is 3 and the short first row leaves
    // (2, 0) unmapped. Node 4 would begin at channel 12, just past the 12 channels, while node 3
    // begins at 9 and still fits, its surrounding spaces ignored.
    pastEnd["data"] = "0,4|-1, 3 ,8388617";
    // In the first case 512 channels hold 170 whole nodes, which over 2 strings of 2 strands gives
    // 42 nodes a row and 4 rows. Rows run in a zigzag: row 0 ends at (41, 0) with channels 123 to
    // 125, row 1 starts below it at 126 and reaches (0, 1) at 126 + 41 * 3 = 249. The second
    // string starts at 252. The vertical case is the same layout with x and y exchanged.
    MapCase cases[] = {
        {"512 TL",
         channelModel("m", 1, 512, 2, 2, "horizontal", "TL"),
         42,
         4,
         {{0, 0, 0, 0},
          {41, 0, 2, 125},
          {41, 1, 0, 126},
          {0, 1, 0, 249},
          {0, 2, 0, 252},
          {41, 3, 0, 378},
          {0, 3, 0, 501},
          {0, 3, 2, 503}}},
        {"512 BL",
         channelModel("m", 1, 512, 2, 2, "horizontal", "BL"),
         42,
         4,
         {{41, 3, 0, 0}, {0, 3, 0, 123}, {0, 2, 0, 126}, {0, 0, 0, 378}, {41, 0, 0, 501}}},
        {"vertical",
         channelModel("m", 1, 512, 2, 2, "vertical", "TL"),
         4,
         42,
         {{0, 0, 0, 0}, {0, 41, 0, 123}, {1, 0, 0, 249}, {1, 41, 0, 126}, {3, 0, 0, 501}}},
        {"custom", custom, 2, 2, {{0, 0, 0, 3}, {1, 0, 0, 6}, {0, 1, 0, 9}, {1, 1, 0, -1}, {1, 1, 2, -1}}},
        {"no data", noData, 1, 2, {{0, 0, 0, -1}, {0, 1, 0, -1}}},
        {"empty data", emptyData, 1, 1, {{0, 0, 0, -1}}},
        // Nodes past the model's channels, negative and over-large nodes map nowhere.
        {"custom past end",
         pastEnd,
         3,
         2,
         {{0, 0, 0, 0}, {1, 0, 0, -1}, {2, 0, 0, -1}, {0, 1, 0, -1}, {1, 1, 0, 9}, {2, 1, 0, -1}}},
        {"1 per node",
         channelModel("m", 1, 10, 1, 1, "horizontal", "TL", 1),
         10,
         1,
         {{3, 0, 0, 3}, {3, 0, 1, -1}, {3, 0, 2, -1}}},
        {"4 per node",
         channelModel("m", 1, 16, 1, 1, "horizontal", "TL", 4),
         4,
         1,
         {{1, 0, 0, 4}, {1, 0, 2, 6}, {3, 0, 2, 14}}},
    };
    for (auto& c : cases) {
        c.config["Name"] = uniqueName("map");
        PixelOverlayModel m(c.config);
        EXPECT_EQ(m.getWidth(), c.width) << c.label;
        EXPECT_EQ(m.getHeight(), c.height) << c.label;
        for (const auto& [x, y, j, ch] : c.expected)
            EXPECT_EQ(channelOf(m, x, y, j), ch) << c.label << " at " << x << "," << y << "/" << j;
    }
}

TEST(PixelOverlayModel, ChannelsPastTheModelBelongToNoPixel) {
    PixelOverlayModel m(channelModel(uniqueName("tail"), 1, 512, 2, 2));
    uint32_t highest = 0;
    // Unmapped entries hold a marker and not a channel number, so they must not enter the maximum.
    for (uint32_t ch : m.getChannelMap())
        if (ch != PixelOverlayModel::UNMAPPED)
            highest = std::max(highest, ch);
    // Four rows of 42 nodes with 3 channels use 504 channels, 0 to 503. The model's remaining
    // channels, 504 to 511, belong to no pixel.
    EXPECT_EQ(highest, 503u);
}

TEST(PixelOverlayModel, BadConfigurationsAreRefusedOrMended) {
    Json::Value words = channelModel(uniqueName("bad"), 1, 12, 1, 1, "custom");
    words["data"] = "1,x";
    EXPECT_THROW(PixelOverlayModel{words}, std::invalid_argument);
    // The number does not fit 32 bits. It has to be reported as invalid_argument too;
    // std::out_of_range is an unrelated sibling class and would fail this expectation.
    words["data"] = "1,9999999999";
    EXPECT_THROW(PixelOverlayModel{words}, std::invalid_argument);

    Json::Value huge = rectangleModel(uniqueName("huge"), 100000, 100000);
    EXPECT_THROW(PixelOverlayModel{huge}, std::invalid_argument);

    // Zero strands and pixel sizes count as 1; a range past the channel buffer is cut at its end.
    PixelOverlayModel strands(channelModel(uniqueName("s"), 1, 30, 2, 0));
    EXPECT_EQ(strands.getHeight(), 2);
    Json::Value sized = rectangleModel(uniqueName("p"), 8, 4);
    sized["PixelSize"] = 0;
    EXPECT_EQ(PixelOverlayModel(sized).getWidth(), 8);
    PixelOverlayModel end(channelModel(uniqueName("e"), 8388600, 300, 1, 1));
    // Start channels are configured from 1 and kept from 0. From 8388599 only 9 of the 300
    // channels are left before the buffer ends at 8388608.
    EXPECT_EQ(end.getStartChannel(), 8388599);
    EXPECT_EQ(end.getChannelCount(), 9);
    PixelOverlayModel before(channelModel(uniqueName("z"), 0, 30, 1, 1));
    // A configured 0 gives 0 as well, not -1.
    EXPECT_EQ(before.getStartChannel(), 0);
}

// Sizes whose product wraps in 64 bits (or in a 32-bit size_t) must not pass for a small model.
TEST(PixelOverlayModel, ModelsPastTheChannelBufferAreRefusedBeforeTheirMapIsMade) {
    // 2^21 * 2^21 * 2^22 is 2^64, which a 64-bit product wraps to 0 and would make look like an
    // empty model.
    Json::Value wraps = rectangleModel(uniqueName("wrap"), 1 << 21, 1 << 21);
    wraps["ChannelCountPerNode"] = 1 << 22; // 2^64 channels
    Json::Value rows = channelModel(uniqueName("rows"), 0, 3, 2000000000, 1);
    // Three channels are a single node, so the size comes from the strings and strands alone:
    // 65536 * 65536 is 2^32, which is 0 in 32 bits.
    Json::Value strands = channelModel(uniqueName("strands"), 0, 3, 65536, 65536);
    for (const Json::Value& config : {wraps, rows, strands})
        EXPECT_THROW(PixelOverlayModel{config}, std::invalid_argument) << config["Name"].asString();
}

TEST(PixelOverlayModel, RectanglesReportAPlainLayout) {
    Json::Value c = rectangleModel(uniqueName("Tree/Big"), 10, 4);
    c["Type"] = "Custom";
    c["Orientation"] = "vertical";
    c["StartCorner"] = "BR";
    c["StartChannel"] = 100;
    c["PixelSize"] = 2;
    // A pixel size of 2 turns 10 by 4 into 5 by 2, hence 2 strings and 5 * 2 * 3 = 30 channels.
    // The orientation, corner and start channel given above do not affect a rectangle.
    PixelOverlayModel m(c);
    Json::Value out;
    m.toJson(out);
    // The slash becomes an underscore. The name also goes into shared memory and image file names,
    // where a slash would act as a path separator.
    EXPECT_EQ(m.getName(), uniqueName("Tree_Big"));
    EXPECT_EQ(out["Orientation"], "horizontal");
    EXPECT_EQ(out["StartCorner"], "TL");
    EXPECT_EQ(out["StartChannel"], 0);
    EXPECT_EQ(out["StringCount"], 2);
    EXPECT_EQ(out["ChannelCount"], 30);
    EXPECT_EQ(m.getWidth(), 5);
}

TEST(PixelOverlayModel, PixelWritesFollowTheChannelsPerNode) {
    PixelOverlayModel one(channelModel(uniqueName("one"), 1, 10, 1, 1, "horizontal", "TL", 1));
    // With one channel per node only the first component is stored, in channel 2. Writing the
    // others as well would spill into channel 3, which is the next pixel.
    one.setPixelValue(2, 0, 9, 8, 7);
    EXPECT_EQ(one.getChannelData()[2], 9);
    EXPECT_EQ(one.getChannelData()[3], 0);
    EXPECT_EQ(pixelAt(one, 2, 0), (std::vector<int>{9, -1, -1}));

    PixelOverlayModel four(channelModel(uniqueName("four"), 1, 16, 1, 1, "horizontal", "TL", 4));
    four.fillData(1, 2, 3);
    const uint8_t* d = four.getChannelData();
    EXPECT_EQ(std::vector<int>(d, d + 8), (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 0}));
    // The filler 0xEE shows which bytes doOverlay touched: the 16 channels of the model are
    // overwritten, including the zero fourth channels, and index 16 is the first byte beyond them.
    std::vector<uint8_t> frame(20, 0xEE);
    four.setState(PixelOverlayState::Enabled);
    four.doOverlay(frame.data());
    EXPECT_EQ(frame[3], 0) << "the fourth channel of a node is copied too";
    EXPECT_EQ(frame[16], 0xEE);
}

TEST(PixelOverlayModel, RegionsCompositeByState) {
    PixelOverlayModel m(rectangleModel(uniqueName("region"), 2, 1));
    const uint8_t base[6] = {0, 255, 0, 0, 255, 0};
    const uint8_t src[6] = {255, 0, 0, 0, 0, 0};
    // The source is one red and one black pixel over green. Transparent decides per channel, so
    // red joins the green and gives 255, 255, 0. TransparentRGB decides per pixel, so the red
    // pixel replaces the green one whole. In both, the black pixel changes nothing.
    struct {
        int state;
        std::vector<int> expected;
    } cases[] = {
        {PixelOverlayState::Disabled, {0, 255, 0, 0, 255, 0}},
        {PixelOverlayState::Enabled, {255, 0, 0, 0, 0, 0}},
        {PixelOverlayState::Transparent, {255, 255, 0, 0, 255, 0}},
        {PixelOverlayState::TransparentRGB, {255, 0, 0, 0, 255, 0}},
    };
    for (const auto& c : cases) {
        m.setData(base);
        m.setData(src, 0, 0, 2, 1, PixelOverlayState(c.state));
        const uint8_t* d = m.getChannelData();
        EXPECT_EQ(std::vector<int>(d, d + 6), c.expected) << c.state;
    }
    m.setData(base);
    // Columns 1 and 2 are asked for, but the model has only columns 0 and 1. The whole region is
    // dropped, not clipped.
    m.setData(src, 1, 0, 2, 1, PixelOverlayState::Enabled); // out of bounds: nothing
    EXPECT_EQ(m.getChannelData()[3], 0);
    EXPECT_EQ(m.getChannelData()[4], 255);
}

TEST(PixelOverlayModel, DataJsonPlainAndRunLength) {
    PixelOverlayModel m(rectangleModel(uniqueName("json"), 3, 1));
    m.setPixelValue(0, 0, 1, 2, 3);
    m.setPixelValue(1, 0, 1, 2, 3);
    Json::Value plain, rle;
    m.getDataJson(plain, false);
    m.getDataJson(rle, true);
    EXPECT_EQ(SaveJsonToString(plain, ""), "[1,2,3,1,2,3,0,0,0]");
    // Each run is a count followed by one colour: two pixels of 1, 2, 3 and then one black pixel.
    EXPECT_EQ(SaveJsonToString(rle, ""), "[2,1,2,3,1,0,0,0]");
}

TEST(PixelOverlayModel, ScaledDataSamplesNearestPixels) {
    PixelOverlayModel m(rectangleModel(uniqueName("scale"), 2, 2));
    uint8_t image[4 * 4 * 3];
    for (int i = 0; i < 16; i++)
        image[i * 3] = image[i * 3 + 1] = image[i * 3 + 2] = (uint8_t)i;
    // Halving 4 by 4 picks source columns and rows 0 and 2, so the values are 0, 2, 8 and 10. An
    // average of neighbours would give other numbers.
    m.setScaledData(image, 4, 4);
    EXPECT_EQ(pixelAt(m, 0, 0)[0], 0);
    EXPECT_EQ(pixelAt(m, 1, 0)[0], 2);
    EXPECT_EQ(pixelAt(m, 0, 1)[0], 8);
    EXPECT_EQ(pixelAt(m, 1, 1)[0], 10);
}

// Transparent compositing only matters while something else writes the frame: a sequence is kept open for that.
class Compositing : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(getQLXMediaDir("/sequences"));
        SampleSpec spec;
        spec.channels = 16;
        spec.frames = 40000; // far longer than the test
        ASSERT_TRUE(writeSample(spec, getQLXMediaDir("/sequences/hold.vseq")));
        own = std::make_unique<Sequence>();
        sequence = own.get();
    }
    void TearDown() override {
        if (sequence->IsSequenceRunning())
            sequence->CloseSequenceFile();
        // The output thread is stopped and the global pointer cleared before the object is
        // destroyed, so the pointer never refers to a dead sequence.
        StopChannelOutputThread();
        sequence = nullptr;
        own.reset();
    }
    void playSomething() {
        // A failed ASSERT leaves only this helper, and the calling test carries on after it.
        ASSERT_EQ(sequence->OpenSequenceFile("hold.vseq", 0, -1), 1);
        sequence->StartSequence();
        ASSERT_TRUE(sequence->IsSequenceRunning());
    }

    std::unique_ptr<Sequence> own;
};

TEST_F(Compositing, StatesOverAFrame) {
    // Configured channel 4 is frame index 3. Four channels at 3 per node make one pixel, and the
    // fourth belongs to no pixel but is still part of the model's data.
    PixelOverlayModel m(channelModel(uniqueName("comp"), 4, 4, 1, 1, "horizontal", "TL", 3));
    // Channels 3..6 of the frame: one red pixel and a lone fourth channel.
    m.setPixelValue(0, 0, 255, 0, 0);
    struct {
        int state;
        bool sequence;
        std::vector<int> expected; // frame channels 3..7
    } cases[] = {
        {PixelOverlayState::Disabled, true, {0, 255, 0, 9, 9}},
        {PixelOverlayState::Enabled, true, {255, 0, 0, 0, 9}},
        {PixelOverlayState::Transparent, true, {255, 255, 0, 9, 9}},
        {PixelOverlayState::TransparentRGB, true, {255, 0, 0, 9, 9}},
        {PixelOverlayState::Transparent, false, {255, 0, 0, 0, 9}},
        {PixelOverlayState::TransparentRGB, false, {255, 0, 0, 0, 9}},
    };
    // Over a sequence, the transparent states keep the frame wherever the model is 0, so the lone
    // fourth channel stays 9. Without a sequence they act like Enabled and copy all four bytes,
    // zeros included. Index 7 lies outside the model and keeps its 9 in every case.
    for (const auto& c : cases) {
        if (c.sequence != sequence->IsSequenceRunning()) {
            if (c.sequence)
                playSomething();
            else
                sequence->CloseSequenceFile();
        }
        std::vector<uint8_t> frame = {0, 0, 0, 0, 255, 0, 9, 9, 0};
        m.setState(PixelOverlayState(c.state));
        m.doOverlay(frame.data());
        EXPECT_EQ(std::vector<int>(frame.begin() + 3, frame.begin() + 8), c.expected)
            << "state " << c.state << (c.sequence ? " over a sequence" : " alone");
    }
}

TEST_F(Compositing, ShortLastGroupStaysInsideTheModel) {
    playSomething();
    PixelOverlayModel m(channelModel(uniqueName("short"), 1, 4, 1, 1));
    const uint8_t values[4] = {0, 0, 0, 7};
    // Channel 3 belongs to no pixel, so setPixelValue cannot reach it and the data is written
    // directly.
    memcpy(const_cast<uint8_t*>(m.getChannelData()), values, 4);
    m.setState(PixelOverlayState::TransparentRGB);
    std::vector<uint8_t> frame(6, 5);
    m.doOverlay(frame.data());
    // The first group of three is all zero and leaves the frame alone. The last group has one
    // channel, whose 7 is copied; indexes 4 and 5 must keep their 5.
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), (std::vector<int>{5, 5, 5, 7, 5, 5}));
}

TEST(PixelOverlayModel, ChildRegionsOfADisabledModel) {
    PixelOverlayModel m(rectangleModel(uniqueName("kids"), 2, 1));
    m.setPixelValue(0, 0, 255, 0, 0);
    m.setPixelValue(1, 0, 255, 0, 0);
    // The model itself is never enabled, yet doOverlay still merges the child's region. Pixel 0
    // gains the red and keeps the frame's green, and pixel 1 lies outside the region.
    m.setChildState("a", PixelOverlayState::TransparentRGB, 0, 0, 1, 1);
    EXPECT_TRUE(m.hasChildren());
    std::vector<uint8_t> frame = {0, 255, 0, 0, 255, 0};
    m.doOverlay(frame.data());
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), (std::vector<int>{255, 255, 0, 0, 255, 0}));
    m.setChildState("a", PixelOverlayState::Enabled, 1, 0, 1, 1); // moved, same child
    frame = {0, 255, 0, 0, 255, 0};
    m.doOverlay(frame.data());
    EXPECT_EQ(std::vector<int>(frame.begin(), frame.end()), (std::vector<int>{0, 255, 0, 255, 0, 0}));
    // Setting a child to Disabled removes it, whatever region is passed.
    m.setChildState("a", PixelOverlayState::Disabled, 0, 0, 0, 0);
    EXPECT_FALSE(m.hasChildren());
}

// The overlay block as another process sees it.
struct OverlayView {
    // Opens the block without O_CREAT, so one the model has not made fails the check instead of
    // being created here. The mapping stays valid after the descriptor is closed.
    explicit OverlayView(const std::string& name, size_t bytes) : size(bytes) {
        int fd = shm_open(("/QLX-Model-Overlay-Buffer-" + name).c_str(), O_RDWR, 0);
        EXPECT_GE(fd, 0);
        base = (uint8_t*)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
    }
    ~OverlayView() { munmap(base, size); }
    size_t size;
    uint8_t* base;
};

TEST(PixelOverlayModel, OverlayBlockIsSizedByTheModelNotByAStaleHeader) {
    std::string name = uniqueName("stale");
    std::string shm = "/QLX-Model-Overlay-Buffer-" + name;
    int fd = shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 12), 0);
    // The leftover object is only 12 bytes long, but its header claims 1000 by 1000. The model has
    // to take the size from its own configuration and rewrite all three header words.
    int32_t lie[3] = {1000, 1000, 1};
    ASSERT_EQ(write(fd, lie, sizeof(lie)), (ssize_t)sizeof(lie));
    close(fd);

    PixelOverlayModel m(rectangleModel(name, 4, 3));
    m.fillOverlayBuffer(1, 2, 3); // would fault past a 12-byte object
    OverlayView view(name, 4 * 3 * 3 + 16);
    int32_t header[3];
    memcpy(header, view.base, sizeof(header));
    EXPECT_EQ(header[0], 4);
    EXPECT_EQ(header[1], 3);
    EXPECT_EQ(header[2], 0);
    // The pixels follow the 12-byte header and take 4 * 3 * 3 = 36 bytes. Offset 35 is the blue of
    // the last pixel, and offset 36 is past the fill.
    EXPECT_EQ(view.base[12 + 35], 3);
    EXPECT_EQ(view.base[12 + 36], 0);
}

TEST(PixelOverlayModel, DataBlockIsSharedAndRemovedWithTheModel) {
    std::string name = uniqueName("shared");
    std::string shm = "/dev/shm/QLX-Model-Data-" + name;
    {
        PixelOverlayModel m(channelModel(name, 1, 6, 1, 1));
        EXPECT_TRUE(m.isSharedMemory());
        m.setPixelValue(1, 0, 4, 5, 6);
        // Two nodes of three channels; pixel 1 owns bytes 3 to 5. The length 6 is given because
        // the literal starts with zero bytes, which would otherwise end the string.
        EXPECT_EQ(ReadWholeFile(shm), std::string("\0\0\0\x04\x05\x06", 6));
        // The mode must be exactly 0666. With a common umask of 022, creation alone would give
        // 0644.
        EXPECT_EQ(std::filesystem::status(shm).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0666));
    }
    EXPECT_FALSE(std::filesystem::exists(shm));
}

TEST(PixelOverlayModel, DisablingWaitsAtMostAboutATenthOfASecondForTheOutput) {
    PixelOverlayModel m(rectangleModel(uniqueName("wait"), 2, 2));
    m.setState(PixelOverlayState::Enabled);
    // No output runs in this test, so nothing clears the dirty mark and setState waits out its
    // full time before it gives up. Only the lower bound is checked, so a slow machine cannot fail
    // the test.
    m.setOverlayBufferDirty(true);
    auto start = std::chrono::steady_clock::now();
    m.setState(PixelOverlayState::Disabled);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 90);
    EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);
}

TEST(PixelOverlayModel, SavesItsPixelsAsADatedPng) {
    std::filesystem::create_directories(getQLXMediaDir("/images"));
    Json::Value c = rectangleModel(uniqueName("Tree/Big"), 3, 2);
    PixelOverlayModel m(c);
    for (int i = 0; i < 6; i++)
        m.setPixelValue(i % 3, i / 3, i * 40, 255 - i, i);
    ASSERT_TRUE(m.saveOverlayAsImage(""));
    std::string found;
    // The last entry listed wins, so this relies on the directory holding nothing but the new
    // image. The test removes the directory when it is done.
    for (const auto& e : std::filesystem::directory_iterator(getQLXMediaDir("/images")))
        found = e.path().filename();
    EXPECT_TRUE(std::regex_match(found, std::regex(uniqueName("Tree_Big") + "-\\d{8}_\\d{6}\\.png"))) << found;
    // Decodes the PNG to raw RGB bytes, row by row, in the same order in which the loop above set
    // the pixels.
    std::string rgb = RunCapture("gm convert '" + getQLXMediaDir("/images/") + found + "' rgb:-");
    std::string expected;
    for (int i = 0; i < 6; i++)
        expected += std::string{(char)(i * 40), (char)(255 - i), (char)i};
    EXPECT_EQ(rgb, expected);

    EXPECT_FALSE(m.saveOverlayAsImage("../escape.png"));
    EXPECT_FALSE(m.saveOverlayAsImage("sub/x.png"));
    std::filesystem::remove_all(getQLXMediaDir("/images"));
    EXPECT_FALSE(m.saveOverlayAsImage("later.png")) << "the image library's error is reported, not thrown";
}

} // namespace
