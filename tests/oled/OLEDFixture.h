#pragma once

#include <gtest/gtest.h>

#include "OLEDGraphics.h"
#include "OLEDPage.h"
#include "OLEDTestSupport.h"
#include "SSD1306_OLED.h"

// A display of the given type started over the recorder, with the page framework's state as at program start.
class OLEDFixture : public testing::Test {
protected:
    void startDisplay(int type) {
        LED_DISPLAY_TYPE = 0;
        OLEDPage::currentPage = nullptr;
        OLEDPage::oledForcedOff = false;
        OLEDPage::oledFlipped = false;
        OLEDPage::has4DirectionControls = false;
        ASSERT_TRUE(OLEDPage::InitializeDisplay(type));
        recorder.writes.clear();
    }

    // What the panel shows after everything recorded so far.
    PanelModel panel() {
        int kind = LED_DISPLAY_TYPE;
        PanelModel model(LED_DISPLAY_WIDTH, LED_DISPLAY_HEIGHT, kind);
        model.apply(recorder.writes);
        return model;
    }

    // Pages on a test's stack are gone by now, so the current one is only forgotten.
    void TearDown() override {
        OLEDPage::currentPage = nullptr;
        OLEDPage::ReleasePendingPages();
    }

    // One for the program: devices opened by earlier tests keep using it until the next display replaces them.
    static inline I2CWriteRecorder& recorder = *new I2CWriteRecorder;
};

// Command bytes of the recorded command writes, in order.
std::vector<uint8_t> CommandBytes(const std::vector<std::vector<uint8_t>>& writes);
