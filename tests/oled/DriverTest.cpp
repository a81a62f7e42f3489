/*
 * Checks the display driver from both ends: the bytes it writes to the I2C bus and the pixels it
 * leaves in its screen buffer. The fixture's recorder keeps each bus write, from which the tests
 * pick out commands, count data blocks or rebuild the picture on the panel. Drawing changes the
 * buffer, and a flush is what carries it to the bus. Rotation, font and buffer belong to the
 * driver rather than to a test, so tests set or restore what they depend on.
 */
#include "OLEDFixture.h"

// Keeps the second byte of each two-byte write that begins with 0x00, so {0x00, 0xAE} yields 0xAE.
// Pixel data begins with 0x40 and is left out.
std::vector<uint8_t> CommandBytes(const std::vector<std::vector<uint8_t>>& writes) {
    std::vector<uint8_t> bytes;
    for (const auto& w : writes) {
        if (w.size() == 2 && w[0] == 0x00)
            bytes.push_back(w[1]);
    }
    return bytes;
}

namespace {

using Bytes = std::vector<uint8_t>;

class DriverTest : public OLEDFixture {};

TEST_F(DriverTest, StartSequencesByControllerKind) {
    struct Case {
        int type;
        Bytes sequence;
    } cases[] = {
        {3, {0xAE, 0xA8, 0x1F, 0xD5, 0x80, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1,
             0xC8, 0xDA, 0x02, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x81, 0x8F, 0x2E, 0xAF}},
        {6, {0xAE, 0xA8, 0x3F, 0x02, 0x10, 0xD3, 0x00, 0x40, 0xB0, 0xA1, 0xA6, 0xAD, 0x8B, 0x30,
             0xC8, 0xD5, 0x80, 0xD9, 0x1F, 0xDA, 0x12, 0xDB, 0x40, 0x81, 0x80, 0x2E, 0xAF}},
        {10, {0xAE, 0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F, 0x81, 0x80, 0xA0, 0x51, 0xA1, 0x00,
              0xA2, 0x00, 0xA4, 0xA8, 0x7F, 0xB1, 0xF1, 0xB3, 0x00, 0xAB, 0x01, 0xB6, 0x0F,
              0xBE, 0x0F, 0xBC, 0x08, 0xD5, 0x62, 0xFD, 0x12, 0xB9, 0x81, 0x80, 0x2E, 0xAF}},
    };
    for (const auto& c : cases) {
        // Clears the type and the recorded writes left by the previous row, so each start is
        // judged alone.
        LED_DISPLAY_TYPE = 0;
        recorder.writes.clear();
        ASSERT_TRUE(OLEDPage::InitializeDisplay(c.type));
        EXPECT_EQ(recorder.device, "/dev/i2c-1");
        EXPECT_EQ(recorder.address, 0x3C);
        // As many writes as command bytes means that each byte travels in a write of its own and
        // nothing else is sent.
        EXPECT_EQ(recorder.writes.size(), c.sequence.size()) << "type " << c.type;
        EXPECT_EQ(CommandBytes(recorder.writes), c.sequence) << "type " << c.type;
        EXPECT_EQ(OLEDPage::GetI2CBus(), 1);
    }
}

TEST_F(DriverTest, FramesAreSentInTheControllersPieces) {
    struct Case {
        int type;
        Bytes commands;
        // Counts data writes, each with a leading 0x40 before 128 bytes of picture. Four such
        // writes carry 512 bytes and 64 carry 8192.
        size_t dataWrites;
        size_t dataLength;
    } cases[] = {
        {3, {0x21, 0x00, 0x7F, 0x22, 0x00, 0x07}, 4, 129},
        {10, {0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F}, 64, 129},
    };
    for (const auto& c : cases) {
        // The expected commands are those of the flush alone, so this start must leave none of its
        // own in the recorder.
        startDisplay(c.type);
        OLEDPage::flushDisplay();
        EXPECT_EQ(CommandBytes(recorder.writes), c.commands) << "type " << c.type;
        size_t data = 0;
        for (const auto& w : recorder.writes) {
            if (w[0] == 0x40) {
                data++;
                EXPECT_EQ(w.size(), c.dataLength);
            }
        }
        EXPECT_EQ(data, c.dataWrites) << "type " << c.type;
    }

    // SH1106: every page addressed on its own from column 2, 16 bytes a write.
    startDisplay(6);
    OLEDPage::flushDisplay();
    Bytes expected = {0x00, 0x10, 0x40};
    for (int page = 0; page < 8; page++) {
        // 0xB0 plus the page selects the page; 0x02 and 0x10 are the low and high halves of column
        // 2.
        expected.insert(expected.end(), {(uint8_t)(0xB0 + page), 0x02, 0x10});
    }
    EXPECT_EQ(CommandBytes(recorder.writes), expected);
    // Three opening commands, then three commands and eight data writes for each of eight pages:
    // 91 writes.
    EXPECT_EQ(recorder.writes.size(), 3 + 8 * (3 + 8));
    EXPECT_EQ(recorder.writes.back().size(), 17u);
}

TEST_F(DriverTest, AFailedWriteEndsTheFrameAndTheNextFlushStartsOver) {
    startDisplay(1);
    // The eight writes that get through are the six addressing commands and two of the eight data
    // writes. The next flush must send all fourteen, not resume at the third block.
    recorder.failFrom = 8;
    OLEDPage::flushDisplay();
    EXPECT_EQ(recorder.writes.size(), 8u);
    recorder.failFrom = SIZE_MAX;
    recorder.writes.clear();
    OLEDPage::flushDisplay();
    EXPECT_EQ(recorder.writes.size(), 6u + 8u);
}

TEST_F(DriverTest, DisplayOffSendsADarkFrameAndLeavesThePanelOn) {
    startDisplay(1);
    OLEDPage::fillRect(0, 0, 128, 64, true);
    OLEDPage::flushDisplay();
    EXPECT_TRUE(panel().lit(5, 5));
    OLEDPage::displayOff();
    PanelModel shown = panel();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            ASSERT_FALSE(shown.lit(x, y));
    // The recorder still holds everything since the start, so this covers the lit frame and the
    // dark one.
    for (uint8_t c : CommandBytes(recorder.writes))
        EXPECT_NE(c, 0xAE) << "the panel is never switched off";
    // Drawing must show again after displayOff without a new start.
    OLEDPage::drawLine(0, 0, 10, 0, true);
    OLEDPage::flushDisplay();
    EXPECT_TRUE(panel().lit(3, 0));
}

TEST_F(DriverTest, PixelsOutsideTheAreaAndRotation) {
    startDisplay(1);
    ::clearDisplay();
    EXPECT_EQ(drawPixel(128, 0, 1), -1);
    EXPECT_EQ(drawPixel(0, 64, 1), -1);
    EXPECT_EQ(drawPixel(-1, 0, 1), -1);
    for (int i = 0; i < OLED_SCREEN_BYTES; i++)
        ASSERT_EQ(screen[i], 0);
    setRotation(2);
    EXPECT_EQ(drawPixel(0, 0, 1), 0);
    // Rotation 2 turns (0, 0) into (127, 63). Row 63 lies in page 7, so the byte is 127 + 7 * 128
    // = 1023, and bit 63 % 8 = 7 gives 0x80.
    EXPECT_EQ(screen[1023], 0x80);
    drawPixel(0, 0, 2);
    EXPECT_EQ(screen[1023], 0x00) << "colour 2 inverts";
    // Put back because the rotation would otherwise carry over into later drawing.
    setRotation(0);
}

TEST_F(DriverTest, TextMeasureWrapAndTransparentBackground) {
    startDisplay(1);
    setRotation(0);
    EXPECT_EQ(getTextWidth("Up"), 10);
    EXPECT_EQ(getTextWidth("Booting."), 40);
    // The widest line counts, not the sum: "abcd" gives 4 x 5 = 20, and the line break and
    // carriage return add nothing.
    EXPECT_EQ(getTextWidth("ab\nabcd\r"), 20);
    setTextColor(1);
    setCursor(0, 0);
    print_str(std::string(22, 'A'));
    EXPECT_EQ(getCursorY(), 8) << "the 22nd character wraps (21 x 6 = 126)";
    EXPECT_EQ(getCursorX(), 6);
    // Unlit pixels between strokes stay as they were: a lit background survives text drawn in lit colour.
    ::clearDisplay();
    fillRect(0, 20, 6, 8, 1);
    setCursor(0, 20);
    print_str("A");
    // Row 20 lies in page 2, hence the offset of 2 * 128. A glyph that painted its background
    // would clear some of these columns.
    for (int x = 0; x < 6; x++)
        EXPECT_TRUE(screen[x + 2 * 128] != 0);
}

TEST_F(DriverTest, FontsAndTriangle) {
    startDisplay(7);
    EXPECT_TRUE(OLEDPage::setFont("Roboto_Medium_14"));
    EXPECT_GT(getTextWidth("W"), 5);
    EXPECT_FALSE(OLEDPage::setFont("Roboto"));
    EXPECT_GT(getTextWidth("W"), 5) << "an unknown font changes nothing";
    EXPECT_TRUE(OLEDPage::setFont(""));
    EXPECT_EQ(getTextWidth("W"), 5);

    ::clearDisplay();
    fillTriangle(116, 53, 125, 53, 120, 61, 1);
    // A byte holds eight rows with the topmost in bit 0: (120, 61) is bit 5 of byte 120 + 7 * 128
    // = 1016.
    auto on = [](int x, int y) { return (screen[x + (y / 8) * 128] >> (y % 8)) & 1; };
    // Both ends of the top edge belong to the triangle, while the pixels just beyond its corners
    // stay dark.
    for (int x = 116; x <= 125; x++)
        EXPECT_TRUE(on(x, 53));
    EXPECT_TRUE(on(120, 61));
    EXPECT_FALSE(on(119, 61));
    EXPECT_FALSE(on(120, 62));
    EXPECT_FALSE(on(115, 53));
}

TEST_F(DriverTest, Numbers) {
    startDisplay(1);
    setTextColor(1);
    // The print functions return the number of characters written: 255 in base 16 takes two, and
    // -12 takes three with its sign.
    EXPECT_EQ(printNumber(255, 16), 2);
    EXPECT_EQ(printNumber_L(-12, 10), 3);
    EXPECT_EQ(printNumber_I(65, 0), 1);
    EXPECT_EQ(printFloat(2, 3.14159), 4);
    // Three characters cannot hold the thirteen digits of 1e12, so a short text stands in for a
    // number too large to print.
    EXPECT_EQ(printFloat(1, 1e12), 3);
    // One digit plus two characters for the line end.
    EXPECT_EQ(printNumber_UC_ln(7, 10), 3);
}

} // namespace
