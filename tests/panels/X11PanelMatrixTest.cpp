/*
 * Checks that X11PanelMatrixOutput refuses displays and layouts it cannot use, judged by the
 * result of Init and the text it logs. DISPLAY is pointed at a server number that is not expected
 * to answer, so the tests need no X server.
 */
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

// Refused before anything is made: window, image or panel maps.
TEST(X11PanelMatrix, LayoutsPastTheBufferBudgetAreRefused) {
    LogCapture log;
    setenv("DISPLAY", ":9999", 1);
    // The first figure matches 4 bytes per pixel: 16000 × 32000 × 4 bytes are 1953.1 MiB, logged
    // as 1954.
    struct Case {
        int panels, scale;
        const char* logged;
    } cases[] = {
        {1, 16, "X11 window of 16000x32000 pixels would need 1954 MB of buffers"},
        {24, 1, "LED panel layout of 24 panels of 1000x2000 on 1 outputs, chains of 24 would need 550 MB"},
    };
    for (const Case& k : cases) {
        Json::Value c;
        for (int i = 0; i < k.panels; i++)
            c["panels"].append(OnePanel()["panels"][0]);
        // Only the last panel is renumbered, as the highest number sets the chain length: 23 gives
        // a chain of 24.
        c["panels"][k.panels - 1]["panelNumber"] = k.panels - 1;
        c["panelWidth"] = 1000;
        c["panelHeight"] = 2000;
        c["scale"] = k.scale;
        X11PanelMatrixOutput out(0, 0);
        EXPECT_EQ(out.Init(c), 0);
        EXPECT_NE(log.Text().find(k.logged), std::string::npos) << k.logged;
    }
    // The budget check must come before the connection attempt, so even this unreachable display
    // leaves no connection error.
    EXPECT_EQ(log.Text().find("Unable to connect"), std::string::npos);
}

} // namespace
