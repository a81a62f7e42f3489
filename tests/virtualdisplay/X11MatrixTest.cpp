/*
 * Checks that the X11 matrix output refuses unusable sizes with a fitting message before it
 * contacts an X server. Each case runs Init against a display that doesn't exist and searches the
 * captured log; a last, valid size must get as far as the connect error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "channeloutput/X11MatrixOutput.h"

namespace {

// start and channels go to the constructor, the three sizes into the configuration. error only has
// to appear somewhere in the log.
struct Refusal {
    unsigned int start;
    unsigned int channels;
    int width;
    int height;
    int scale;
    const char* error;
};

// Each size is refused before any server is asked: the display named here does not exist, so a size that slipped
// through would log the connect error instead.
TEST(X11Matrix, InitRefusesSizesItCannotShow) {
    // A matrix needs width * height * 3 channels, 1536 for 32x16. The window is the size times the
    // scale: 3277 * 10 = 32770. 65536 * 32768 = 2147483648 no longer fits a 32-bit int, so the
    // message proves a wider product. Width 0 needs no channels and is caught only by the window
    // check.
    const Refusal cases[] = {
        {0, 1536, -32, 16, 10, "X11Matrix: negative size refused: width -32, height 16, scale 10"},
        {0, 1536, 32, -16, 10, "X11Matrix: negative size refused: width 32, height -16, scale 10"},
        {0, 1536, 32, 16, -1, "X11Matrix: negative size refused: width 32, height 16, scale -1"},
        {0, 1535, 32, 16, 10, "X11Matrix: 1535 channels configured, a 32x16 matrix needs 1536"},
        {0, 0xFFFFFFFFu, 1, 1, 10, "X11Matrix: 0 channels configured, a 1x1 matrix needs 3"},
        // Only 8 channels are left in the buffer after this start.
        {8388600, 1536, 32, 16, 10, "X11Matrix: 8 channels configured, a 32x16 matrix needs 1536"},
        {0, 3 * 3277, 3277, 1, 10, "Unable to create a window of 32770x10 pixels"},
        {0, 3 * 65536, 65536, 1, 32768, "Unable to create a window of 2147483648x32768 pixels"},
        {0, 1536, 0, 16, 10, "Unable to create a window of 0x160 pixels"},
    };
    setenv("DISPLAY", ":9999", 1);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.error);
        LogCapture log;
        Json::Value config;
        config["width"] = c.width;
        config["height"] = c.height;
        config["scale"] = c.scale;
        X11MatrixOutput out(c.start, c.channels);
        EXPECT_EQ(out.Init(config), 0);
        std::string text = log.Text();
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_EQ(text.find("Unable to connect"), std::string::npos);
        // Close also has to cope with an output whose Init failed.
        out.Close();
    }

    // Shows that the connect error does reach the log, without which its absence above would prove
    // nothing.
    LogCapture log;
    Json::Value fits;
    fits["width"] = 32;
    fits["height"] = 16;
    X11MatrixOutput out(0, 1536);
    EXPECT_EQ(out.Init(fits), 0);
    EXPECT_NE(log.Text().find("Unable to connect to X Server: :9999"), std::string::npos);
    out.Close();
}

} // namespace
