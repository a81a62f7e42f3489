#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "channeloutput/X11PanelMatrixOutput.h"

namespace {

Json::Value OnePanel() {
    Json::Value c;
    Json::Value p;
    p["outputNumber"] = 0;
    p["panelNumber"] = 0;
    p["xOffset"] = 0;
    p["yOffset"] = 0;
    c["panels"].append(p);
    return c;
}

TEST(X11PanelMatrix, NoServerOrNoPictureFailsInit) {
    LogCapture log;
    setenv("DISPLAY", ":9999", 1);
    X11PanelMatrixOutput unreachable(0, 0);
    EXPECT_EQ(unreachable.Init(OnePanel()), 0);
    EXPECT_NE(log.Text().find("Unable to connect to X Server: :9999"), std::string::npos);
    unreachable.Close();

    // Without panels the window would have no size, which the X library answers by ending the process.
    X11PanelMatrixOutput empty(0, 0);
    EXPECT_EQ(empty.Init(Json::Value(Json::objectValue)), 0);
    EXPECT_NE(log.Text().find("Unable to create a window of 0x0 pixels"), std::string::npos);
}

} // namespace
