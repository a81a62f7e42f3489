#include <gtest/gtest.h>

#include <spixels_recorder.h>

#include "PixelStringBoard.h"
#include "channeloutput/SpixelsOutput.h"

namespace {

class Spixels : public ::testing::Test {
protected:
    void SetUp() override { spixelsrec::reset(); }
    void TearDown() override {
        if (output)
            output->Close();
        output.reset();
    }
    static Json::Value strip(int start, int pixels, int port, const std::string& protocol,
                             const std::string& colorOrder = "RGB") {
        Json::Value s = portConfig(start, pixels, colorOrder, port);
        s["protocol"] = protocol;
        return s;
    }
    bool init(const std::vector<Json::Value>& strips) {
        output = std::make_unique<SpixelsOutput>(0, 1000);
        Json::Value config;
        config["outputs"] = Json::Value(Json::arrayValue);
        for (const Json::Value& s : strips)
            config["outputs"].append(s);
        return output->Init(config) == 1;
    }
    std::vector<spixelsrec::Strip> send() {
        output->PrepData(channelBuffer().data());
        output->RawSendData(channelBuffer().data());
        return spixelsrec::record().sends.back();
    }

    std::unique_ptr<SpixelsOutput> output;
};

TEST_F(Spixels, StripsTakeTheirProtocolDataPinAndPixels) {
    ASSERT_TRUE(init({strip(0, 100, 3, "APA102"), strip(400, 5, 16, "lpd6803", "GRB"), strip(500, 0, 1, "WS2801"),
                      strip(600, 4, 0, "Ws2801", "BGR"), strip(700, 2, 15, "LPD8806")}));
    EXPECT_EQ(spixelsrec::record().speedMHz, 4.0);
    EXPECT_EQ(spixelsrec::record().clockGpio, 27);

    // The string of no pixels is dropped: no strip and no channel range.
    const std::vector<spixelsrec::Strip> sent = send();
    ASSERT_EQ(sent.size(), 4u);
    const struct {
        const char* protocol;
        int gpio;
        std::vector<uint8_t> pixels;
    } expected[] = {{"APA102", 5, stringBytes(0, 100)},
                    {"LPD6803", 0, stringBytes(400, 5, "GRB")},
                    {"WS2801", 18, stringBytes(600, 4, "BGR")},
                    {"LPD8806", 20, stringBytes(700, 2)}};
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].protocol, expected[i].protocol);
        EXPECT_EQ(sent[i].dataGpio, expected[i].gpio);
        EXPECT_EQ(sent[i].pixels, expected[i].pixels) << i;
    }
    std::vector<std::pair<int, int>> ranges;
    output->GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 299}, {400, 414}, {600, 611}, {700, 705}}));
}

TEST_F(Spixels, ConnectorTable) {
    const int gpios[] = {18, 23, 22, 5, 12, 16, 19, 21, 4, 17, 24, 25, 6, 13, 26, 20};
    for (int port = 0; port < 16; port++)
        EXPECT_EQ(SpixelsOutput::DataGPIO(port), gpios[port]);
    EXPECT_EQ(SpixelsOutput::DataGPIO(16), 0);
    EXPECT_EQ(SpixelsOutput::DataGPIO(-1), 0);
}

TEST_F(Spixels, BrightnessAndGammaComeFromTheStringsTables) {
    Json::Value dim = strip(0, 3, 2, "apa102");
    dim["virtualStrings"][0]["brightness"] = 50;
    ASSERT_TRUE(init({dim}));
    const std::vector<uint8_t> pixels = send()[0].pixels;
    const std::vector<uint8_t> full = stringBytes(0, 3);
    ASSERT_EQ(pixels.size(), full.size());
    for (size_t i = 0; i < full.size(); i++)
        EXPECT_EQ(pixels[i], output->strings[0]->virtualStrings[0].brightnessMap[full[i]]);
    EXPECT_NE(pixels, full);
}

// A string of four-byte pixels holds 10 × 4 / 3 = 13 whole RGB groups and a single byte: only the 13 are set.
TEST_F(Spixels, OnlyWholePixelsAreSet) {
    ASSERT_TRUE(init({strip(0, 10, 4, "ws2801", "RGBW")}));
    ASSERT_EQ(output->strings[0]->channelCount, 40);
    const std::vector<spixelsrec::Strip> sent = send();
    ASSERT_EQ(sent[0].pixels.size(), 13u * 3);
    const uint8_t* bytes = output->strings[0]->prepareOutput(channelBuffer().data());
    EXPECT_EQ(sent[0].pixels, std::vector<uint8_t>(bytes, bytes + 39));
}

TEST_F(Spixels, UnknownProtocolOrInvalidStringFails) {
    EXPECT_FALSE(init({strip(0, 10, 0, "ws2811")}));
    Json::Value invalid = strip(0, 10, 0, "apa102");
    invalid["virtualStrings"][0]["pixelCount"] = 5000;
    EXPECT_FALSE(init({strip(0, 10, 0, "apa102"), invalid}));
    output.reset();
    EXPECT_TRUE(spixelsrec::record().strips.empty());
}

} // namespace
