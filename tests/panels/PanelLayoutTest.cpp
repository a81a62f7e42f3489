/*
 * Checks where panels land on a matrix, and that drawing and overlays reach the right channels.
 * AddPanel and ConfigurePanels grow a PanelMatrix and fill each panel's pixelMap, which gives the
 * matrix channel behind each byte sent to the panel. Placement, colour order and the test image
 * are read back through that map. The last tests put a Matrix at channel 100 of a large buffer,
 * where AddSubMatrix registers source rectangles and OverlaySubMatrices copies them in, later ones
 * on top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ColorOrder.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "Warnings.h"
#include "channeloutput/Matrix.h"
#include "channeloutput/PanelMatrix.h"
#include "log.h"

namespace {

struct Pixel {
    int x, y;
    bool operator==(const Pixel&) const = default;
};

// The matrix pixel whose red channel native pixel (row, column) sends as its red byte.
Pixel matrixPixelOf(const PanelMatrix& m, const LEDPanel& p, int row, int column) {
    // Matrix pixel (x, y) has its red channel at (y * width + x) * 3, so dividing by 3 and
    // splitting by the width undoes the map. redOffset finds the red entry whatever the colour
    // order.
    int native = row * p.nativeWidth() + column;
    int channel = p.pixelMap[native * 3 + redOffset(p.colorOrder)];
    return {channel / 3 % m.width, channel / 3 / m.width};
}

TEST(ColorOrder, NamesAndOffsetsRoundTrip) {
    // An offset is a colour's place in the three bytes sent: GBR sends green, blue, red, so red is
    // at 2. Unknown text and unknown values fall back to RGB.
    struct Case {
        const char* text;
        QLXColorOrder order;
        int r, g, b;
    } cases[] = {{"RGB", kColorOrderRGB, 0, 1, 2}, {"RBG", kColorOrderRBG, 0, 2, 1}, {"GRB", kColorOrderGRB, 1, 0, 2},
                 {"GBR", kColorOrderGBR, 2, 0, 1}, {"BRG", kColorOrderBRG, 1, 2, 0}, {"BGR", kColorOrderBGR, 2, 1, 0},
                 {"W", kColorOrderONE, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ColorOrderFromString(c.text), c.order);
        EXPECT_EQ(ColorOrderToString(c.order), c.text);
        EXPECT_EQ(redOffset(c.order), c.r);
        EXPECT_EQ(greenOffset(c.order), c.g);
        EXPECT_EQ(blueOffset(c.order), c.b);
    }
    EXPECT_EQ(ColorOrderFromString("rgbw"), kColorOrderRGB);
    EXPECT_EQ(ColorOrderToString(static_cast<QLXColorOrder>(9)), "RGB");
}

TEST(PanelMatrix, OneFourByTwoPanelInEachOrientation) {
    // For this panel U takes native (row, column) to matrix (3 - column, 1 - row), R to (1 - row,
    // column) and L to (row, 3 - column). Inverted data flips the rows, so N's native (1, 2) lands
    // on (2, 0).
    struct Case {
        char orientation;
        int invertedData;
        int row, column;
        Pixel expected;
    } cases[] = {
        {'N', 0, 0, 0, {0, 0}}, {'N', 0, 1, 3, {3, 1}}, {'U', 0, 0, 0, {3, 1}}, {'U', 0, 1, 3, {0, 0}},
        {'R', 0, 0, 0, {1, 0}}, {'R', 0, 1, 0, {0, 0}}, {'R', 0, 0, 3, {1, 3}}, {'L', 0, 0, 0, {0, 3}},
        {'L', 0, 1, 0, {1, 3}}, {'L', 0, 0, 3, {0, 0}}, {'N', 1, 0, 0, {0, 1}}, {'N', 1, 1, 2, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.orientation) + " inverted " + std::to_string(c.invertedData));
        PanelMatrix m(4, 2, c.invertedData);
        ASSERT_EQ(m.AddPanel(0, 0, c.orientation, 0, 0, kColorOrderRGB), 1);
        bool turned = c.orientation == 'R' || c.orientation == 'L';
        EXPECT_EQ(m.width, turned ? 2 : 4);
        EXPECT_EQ(m.height, turned ? 4 : 2);
        ASSERT_EQ(m.panels[0].pixelMap.size(), 24u);
        EXPECT_EQ(matrixPixelOf(m, m.panels[0], c.row, c.column), c.expected);
    }
}

TEST(PanelMatrix, ColourOrderArrangesEachPixelsBytes) {
    PanelMatrix m(4, 2, 0);
    m.AddPanel(0, 0, 'N', 0, 0, kColorOrderGRB);
    m.AddPanel(1, 0, 'N', 0, 2, kColorOrderBGR);
    int v = (1 * 4 + 2) * 3; // native (1, 2) of the first panel
    // Native (1, 2) is pixel 6, so its entries start at 18. GRB sends green first, hence v + 1
    // before v.
    EXPECT_EQ(std::vector<int>(m.panels[0].pixelMap.begin() + 18, m.panels[0].pixelMap.begin() + 21),
              (std::vector<int>{v + 1, v, v + 2}));
    // The panel sits at y 2, so its row 1 is matrix row 3 and w is 36, while the index into its
    // own map is (1 * 4 + 0) * 3 = 12.
    int w = (3 * 4) * 3; // native (1, 0) of the second panel, on matrix row 3
    EXPECT_EQ(std::vector<int>(m.panels[1].pixelMap.begin() + 12, m.panels[1].pixelMap.begin() + 15),
              (std::vector<int>{w + 2, w + 1, w}));
}

TEST(PanelMatrix, GrowsByEveryPanelEvenThoseTheLimitsDrop) {
    PanelMatrix m(4, 2, 0);
    // Turned by R the panel covers 2 × 4, so from (3, 1) it reaches 5 in both directions.
    m.AddPanel(0, 0, 'R', 3, 1, kColorOrderRGB);
    EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(5, 5));
    EXPECT_EQ(m.pixelCount, 25);

    PanelMatrix full(2, 2, 0);
    for (int i = 0; i < 24; i++)
        full.AddPanel(0, i, 'N', 2 * i, 0, kColorOrderRGB);
    // The 25th panel of an output is dropped, yet the result is 1 and its rectangle still counts:
    // 100 + 2 wide, 7 + 2 high. A result of 1 therefore does not mean that the panel was stored.
    ASSERT_EQ(full.AddPanel(0, 24, 'N', 100, 7, kColorOrderRGB), 1);
    EXPECT_EQ(full.panelCount, 24);
    EXPECT_EQ(full.outputPanels[0].size(), 24u);
    EXPECT_EQ(std::make_pair(full.width, full.height), std::make_pair(102, 9));
    // Every map follows the grown width.
    EXPECT_EQ(full.panels[1].pixelMap[3], (0 * 102 + 3) * 3);

    PanelMatrix wide(1, 1, 0);
    for (int o = 0; o < 24; o++) {
        for (int i = 0; i < 24; i++)
            wide.AddPanel(o, i, 'N', i, o, kColorOrderRGB);
    }
    // All 24 * 24 = 576 places are taken, and the extra panel still stretches the matrix to 41 ×
    // 31. maxOutput is the highest output index, not a count.
    wide.AddPanel(3, 24, 'N', 40, 30, kColorOrderRGB);
    EXPECT_EQ(wide.panelCount, 576);
    EXPECT_EQ(wide.maxOutput, 23);
    EXPECT_EQ(std::make_pair(wide.width, wide.height), std::make_pair(41, 31));
}

TEST(PanelMatrix, RefusesWhatCannotBeStoredOrSent) {
    LogCapture log;
    PanelMatrix m(4, 2, 0);
    EXPECT_EQ(m.AddPanel(0, 0, 'X', 0, 0, kColorOrderRGB), 0);
    EXPECT_EQ(m.AddPanel(24, 0, 'N', 0, 0, kColorOrderRGB), 0);
    EXPECT_EQ(m.AddPanel(-1, 0, 'N', 0, 0, kColorOrderRGB), 0);
    EXPECT_EQ(m.AddPanel(0, 0, 'N', -1, 0, kColorOrderRGB), 0);
    EXPECT_EQ(m.AddPanel(0, 0, 'N', 0, 2000000, kColorOrderRGB), 0);
    // x + 4 still fits in an int, but 2147483644 columns times two rows does not, so the size
    // check must not rely on a 32-bit product.
    EXPECT_EQ(m.AddPanel(0, 0, 'N', 2147483640, 0, kColorOrderRGB), 0);
    EXPECT_EQ(m.panelCount, 0);
    // Unlike a panel dropped by a limit, a refused one leaves the size alone.
    EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(0, 0));
    EXPECT_NE(log.Text().find("Invalid orientation 'X'"), std::string::npos);
}

TEST(PanelMatrix, TextFormAddsPanelsAndNamesBadOnes) {
    LogCapture log;
    PanelMatrix m(4, 2, 0);
    // The fields are output, chain position, orientation, x and y; a blank orientation means N.
    // The R panel stands 2 wide and 4 high at y 2, which gives the height of 6.
    EXPECT_EQ(m.ConfigurePanels("0:0::0:0|1:0:U:4:0|0:1:R:0:2"), 1);
    ASSERT_EQ(m.panelCount, 3);
    EXPECT_EQ(m.panels[0].orientation, 'N');
    EXPECT_EQ(m.panels[1].orientation, 'U');
    EXPECT_EQ(m.panels[2].outputNumber, 0);
    EXPECT_EQ(m.panels[2].panelNumber, 1);
    EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(8, 6));
    EXPECT_EQ(m.ConfigurePanels(""), 1);

    // One bad part makes the result 0, but the parts after it are still read: 0:3:N:8:0 becomes
    // the fourth panel.
    EXPECT_EQ(m.ConfigurePanels("0:2:N:0:0:9|0:x:N:0:0|0:3:N:8:0"), 0);
    EXPECT_EQ(m.panelCount, 4) << "the good part is still added";
    EXPECT_NE(log.Text().find("Invalid Panel Config: '0:2:N:0:0:9'"), std::string::npos);
    EXPECT_NE(log.Text().find("Invalid Panel Config: '0:x:N:0:0'"), std::string::npos);
}

// A 32 × 16 panel alone on its matrix; bytes of native pixels, read back through the map.
class TestImage : public ::testing::Test {
protected:
    TestImage() : m(32, 16, 0) {}
    void SetUp() override {
        m.AddPanel(0, 0, 'N', 0, 0, kColorOrderGBR);
        // 7 is neither 0 nor 255, so a pixel the drawing leaves out cannot pass for black or for a
        // full colour.
        data.assign(32 * 16 * 3, 7);
    }
    // Gives the bytes in the order sent. The panel is GBR, so {0, 0, 255} is red and {255, 0, 0}
    // is green.
    std::vector<int> at(int row, int column) const {
        const LEDPanel& p = m.panels[0];
        int i = (row * 32 + column) * 3;
        return {data[p.pixelMap[i]], data[p.pixelMap[i + 1]], data[p.pixelMap[i + 2]]};
    }
    PanelMatrix m;
    std::vector<unsigned char> data;
};

TEST_F(TestImage, CycleZeroAndMinusOne) {
    // At cycle 0 the top edge is red, the left one blue and the right one green. The upper
    // diagonal moves 32 / 16 = 2 columns per row, so row 3 has it at column 6; it shows white on
    // the red edge and cyan over black.
    m.panels[0].drawTestPattern(data.data(), 0, 0);
    using V = std::vector<int>;
    EXPECT_EQ(at(0, 0), (V{255, 255, 255}));
    EXPECT_EQ(at(0, 1), (V{255, 255, 255}));
    EXPECT_EQ(at(0, 2), (V{0, 0, 255}));
    EXPECT_EQ(at(0, 31), (V{0, 0, 255}));
    EXPECT_EQ(at(3, 0), (V{0, 255, 0}));
    EXPECT_EQ(at(3, 31), (V{255, 0, 0}));
    EXPECT_EQ(at(3, 10), (V{0, 0, 0}));
    EXPECT_EQ(at(3, 6), (V{255, 255, 0})) << "upper diagonal over black";
    EXPECT_EQ(at(15, 0), (V{0, 255, 255}));
    EXPECT_EQ(at(15, 1), (V{0, 255, 255}));
    EXPECT_EQ(at(8, 15), (V{255, 255, 255})) << "centre block wins over the lower diagonal";
    for (int row = 6; row <= 9; row++) {
        for (int column = 14; column <= 17; column++)
            EXPECT_EQ(at(row, column), (V{255, 255, 255})) << row << "," << column;
    }
    EXPECT_EQ(at(5, 14), (V{0, 0, 0}));
    EXPECT_EQ(at(10, 17), (V{0, 0, 0}));

    // A negative cycle must still pick valid colours: -1 puts green on top, red on the left and
    // blue on the right.
    m.panels[0].drawTestPattern(data.data(), -1, 0);
    EXPECT_EQ(at(0, 5), (V{255, 0, 0}));
    EXPECT_EQ(at(3, 0), (V{0, 0, 255}));
    EXPECT_EQ(at(3, 31), (V{0, 255, 0}));
}

TEST_F(TestImage, NumbersInTheFont) {
    // Reads five rows from matrix row 2 down, with / ending each. The first byte is enough, as the
    // buffer is cleared before each number.
    auto shape = [&](int x0, int width) {
        std::string s;
        for (int row = 0; row < 5; row++) {
            for (int column = x0; column < x0 + width; column++)
                s += at(2 + row, column)[0] == 255 ? '#' : '.';
            s += '/';
        }
        return s;
    };
    std::fill(data.begin(), data.end(), 0);
    m.panels[0].drawNumber(25, 3, 2, data.data());
    EXPECT_EQ(shape(3, 7), "###.###/..#.#../###.###/#.....#/###.###/");
    std::fill(data.begin(), data.end(), 0);
    // A 1 is one column wide, so after the one-column gap the 2 starts at 3 + 2 = 5. A wider digit
    // moves the next one on by four.
    m.panels[0].drawNumber(12, 3, 2, data.data());
    EXPECT_EQ(shape(3, 5), "#.###/#...#/#.###/#.#../#.###/");
    std::fill(data.begin(), data.end(), 0);
    m.panels[0].drawNumber(7, 3, 2, data.data());
    EXPECT_EQ(shape(3, 3), "###/..#/..#/..#/..#/");
}

TEST(LEDPanel, DrawingStaysInsideItsPanel) {
    // Two 8 × 4 panels side by side; everything drawn on the left one must leave the right one as it was, and
    // nothing is written outside the matrix (the buffer is exactly its size).
    PanelMatrix m(8, 4, 0);
    m.AddPanel(0, 0, 'N', 0, 0, kColorOrderRGB);
    m.AddPanel(0, 1, 'N', 8, 0, kColorOrderRGB);
    std::vector<unsigned char> data(16 * 4 * 3, 9);
    // These calls run over the edges: 88 needs seven columns where two are left, 3 starts left of
    // and above the panel, and 123 takes 1 + 1 + 3 + 1 + 3 = 9 columns of 8.
    m.panels[0].drawNumber(88, 6, 2, data.data());
    m.panels[0].drawNumber(3, -2, -3, data.data());
    m.panels[0].drawNumber(123, 0, 0, data.data());
    for (int y = 0; y < 4; y++) {
        for (int x = 8; x < 16; x++)
            EXPECT_EQ(data[(y * 16 + x) * 3], 9) << x << "," << y;
    }
    m.panels[0].drawNumber(-5, 0, 0, data.data());

    // A panel of one row draws no test image; a turned narrow one stays in its footprint.
    PanelMatrix flat(8, 1, 0);
    flat.AddPanel(0, 0, 'N', 0, 0, kColorOrderRGB);
    std::vector<unsigned char> row(8 * 3, 9);
    flat.panels[0].drawTestPattern(row.data(), 0, 0);
    EXPECT_EQ(row, std::vector<unsigned char>(8 * 3, 9));

    PanelMatrix tall(2, 6, 0);
    tall.AddPanel(0, 0, 'N', 0, 0, kColorOrderRGB);
    std::vector<unsigned char> narrow(2 * 6 * 3, 9);
    tall.panels[0].drawTestPattern(narrow.data(), 2, 0);
    // From column 1 the number needs seven columns, but the panel has one left.
    tall.panels[0].drawNumber(29, 1, 1, narrow.data());
    EXPECT_EQ(narrow[0], 255);
}

// Channels 100 to 123 hold the matrix. Control channels follow from 124, handed out in the order
// of the AddSubMatrix calls.
class SubMatrices : public ::testing::Test {
protected:
    // A 4 × 2 matrix at channel 100 of a full-size channel buffer.
    SubMatrices() : channels(QLXD_MAX_CHANNELS + 8), matrix(100, 4, 2) {}
    unsigned char& pixel(int x, int y, int k = 0) { return channels[100 + (y * 4 + x) * 3 + k]; }
    std::vector<unsigned char> channels;
    Matrix matrix;
};

TEST_F(SubMatrices, DisabledOneFollowsItsControlChannel) {
    for (int i = 0; i < 12; i++)
        channels[1000 + i] = 50 + i;
    // The arguments are the enabled flag, source channel, width, height, x and y. With the flag at
    // 0 the copy waits for the control channel, 100 + 4 * 2 * 3 = 124.
    ASSERT_TRUE(matrix.AddSubMatrix(0, 1000, 2, 2, 1, 0));
    EXPECT_EQ(matrix.enableChannel, 124);
    matrix.OverlaySubMatrices(channels.data());
    EXPECT_EQ(pixel(1, 0), 0);
    channels[124] = 1;
    matrix.OverlaySubMatrices(channels.data());
    EXPECT_EQ(pixel(0, 0), 0);
    EXPECT_EQ(pixel(1, 0), 50);
    // A source row is 2 * 3 = 6 channels, so 55 is the last byte of its second pixel and 56 starts
    // the next row.
    EXPECT_EQ(pixel(2, 0, 2), 55);
    EXPECT_EQ(pixel(1, 1), 56);
    EXPECT_EQ(pixel(3, 1), 0);
}

TEST_F(SubMatrices, LaterOnesCoverEarlierAndEdgesAreCut) {
    LogCapture log;
    for (int i = 0; i < 3 * 9; i++)
        channels[2000 + i] = 1 + i;
    channels[3000] = 200;
    // Source (column, row) goes to (2 + column, row - 1), so source row 0 and column 2 fall off
    // the matrix.
    EXPECT_TRUE(matrix.AddSubMatrix(1, 2000, 3, 3, 2, -1)); // 3 × 3 reaching past the right and top edges
    EXPECT_TRUE(matrix.AddSubMatrix(1, 3000, 1, 1, 3, 1));
    EXPECT_TRUE(matrix.AddSubMatrix(1, 2000, 2, 2, 9, 9)); // nothing of it inside
    // Two pixels need six channels and five are left. The source must fit the buffer, whereas the
    // target may lie wholly outside the matrix, as in the entry before.
    EXPECT_FALSE(matrix.AddSubMatrix(1, QLXD_MAX_CHANNELS - 5, 1, 2, 0, 0));
    EXPECT_FALSE(matrix.AddSubMatrix(1, -1, 1, 1, 0, 0));
    EXPECT_FALSE(matrix.AddSubMatrix(1, 0, 0, 1, 0, 0));
    EXPECT_EQ(matrix.subMatrices.size(), 3u);
    // The channels before the matrix and the first control channel after it are kept, to show that
    // cutting at the edges writes nothing there.
    std::vector<unsigned char> before(channels.begin() + 90, channels.begin() + 100);
    unsigned char after = channels[124];
    matrix.OverlaySubMatrices(channels.data());
    // Source row 1 (values 10…) lands on matrix row 0, row 2 (19…) on row 1; columns 2 and 3 only.
    EXPECT_EQ(pixel(2, 0), 10);
    EXPECT_EQ(pixel(3, 0, 2), 15);
    EXPECT_EQ(pixel(2, 1), 19);
    // The first entry alone would leave 22 here.
    EXPECT_EQ(pixel(3, 1), 200);
    EXPECT_EQ(pixel(1, 0), 0);
    EXPECT_EQ(std::vector<unsigned char>(channels.begin() + 90, channels.begin() + 100), before);
    EXPECT_EQ(channels[124], after);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [](const std::string& w) { return w.find("outside the channel buffer") != w.npos; }),
              warnings.end());
}

TEST_F(SubMatrices, AnEmptyMatrixCompositesNothing) {
    Matrix empty(100, 0, 0);
    EXPECT_TRUE(empty.AddSubMatrix(1, 2000, 1, 1, 0, 0));
    channels[2000] = 5;
    empty.OverlaySubMatrices(channels.data());
    EXPECT_EQ(channels[100], 0);
}

TEST_F(SubMatrices, ARefusedEntryKeepsTheOthersControlChannels) {
    matrix.AddSubMatrix(0, -1, 1, 1, 0, 0);
    // The refused call has used up channel 124, so this entry listens to 125. A bad entry thus
    // does not shift the control channels of those after it.
    ASSERT_TRUE(matrix.AddSubMatrix(0, 3000, 1, 1, 0, 0));
    channels[3000] = 77;
    channels[124] = 1;
    matrix.OverlaySubMatrices(channels.data());
    EXPECT_EQ(pixel(0, 0), 0) << "channel 124 belongs to the refused first entry";
    channels[125] = 1;
    matrix.OverlaySubMatrices(channels.data());
    EXPECT_EQ(pixel(0, 0), 77);
}

} // namespace
