/*
 * Drives list, menu and prompt pages through the drawing code and checks both their state and the
 * pixels that reach the panel. A test starts a display type, makes a page current or draws it
 * directly, sends it actions by name, and then reads a PanelModel or compares a golden frame. The
 * current page and the forced-off switch are static members of OLEDPage, so they outlast the local
 * pages that tests put there.
 */
#include "OLEDFixture.h"

namespace {

class PageTest : public OLEDFixture {};

// Numbering starts at 0, so a label's number equals its index: "Item 5" is the entry at selection
// 5.
std::vector<std::string> Numbered(int count, const std::string& prefix) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; i++)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

// Whether the down arrow's tip (row 61 on a five-line page) is drawn.
bool DownArrowShown(PanelModel model) {
    return model.lit(120, 61);
}

// Gives the tests read access to the page's `lines`.
class ProbePage : public ListOLEDPage {
public:
    using ListOLEDPage::ListOLEDPage;
    int linesShown() const { return lines; }
};

TEST_F(PageTest, LinesPerPageAndTitleFrameByType) {
    struct Case {
        int type;
        int lines;
        int frameBottom; // the last row of the title frame, -1 where none is drawn
    } cases[] = {{9, 11, 127}, {1, 5, 63}, {3, 3, 31}, {7, 5, -1}, {8, 4, 47}, {11, 1, -1}, {16, 3, -1}};
    for (const auto& c : cases) {
        startDisplay(c.type);
        ProbePage page("T", {}, nullptr);
        // Checked before anything is drawn: the constructor has to derive the count from the
        // display type, which is why startDisplay() comes first.
        EXPECT_EQ(page.linesShown(), c.lines) << "type " << c.type;
        if (c.frameBottom < 0)
            continue;
        page.display();
        PanelModel shown = panel();
        int x = OLEDPage::oledFlipped ? 127 : 0;
        // A flipped display mirrors both axes, so row y is found at height - 1 - y. With 64 rows,
        // a frame ending at row 47 is looked for at row 16.
        int rowOf = [&](int y) { return OLEDPage::oledFlipped ? LED_DISPLAY_HEIGHT - 1 - y : y; }(c.frameBottom);
        EXPECT_TRUE(shown.lit(x, rowOf)) << "type " << c.type;
        // A frame that ends on the panel's last row has no row below it to test.
        if (c.frameBottom + 1 < LED_DISPLAY_HEIGHT) {
            int below = OLEDPage::oledFlipped ? LED_DISPLAY_HEIGHT - 2 - c.frameBottom : c.frameBottom + 1;
            EXPECT_FALSE(shown.lit(x, below)) << "type " << c.type;
        }
    }
}

TEST_F(PageTest, ListScrollsAndWraps) {
    startDisplay(1);
    ListOLEDPage list("List", Numbered(12, "Line "), nullptr);
    OLEDPage::SetCurrentPage(&list);
    EXPECT_TRUE(DownArrowShown(panel()));
    ExpectGolden("list-offset-0", panel().pgm());
    // Twelve lines, five at a time, leave 12 - 5 = 7 as the last offset. The eighth "Down" must
    // change nothing.
    for (int i = 0; i < 7; i++)
        list.doAction("Down");
    EXPECT_EQ(list.getOffset(), 7);
    list.doAction("Down");
    EXPECT_EQ(list.getOffset(), 7);
    EXPECT_FALSE(DownArrowShown(panel()));
    ExpectGolden("list-offset-7", panel().pgm());
    // "Test/Down" wraps to the top at the end of the list, where plain "Down" stops.
    list.doAction("Test/Down");
    EXPECT_EQ(list.getOffset(), 0);
    list.doAction("Up");
    EXPECT_EQ(list.getOffset(), 0);

    // Three lines fit on a page of five, so there is nothing to scroll and no arrow.
    ListOLEDPage shortList("Short", Numbered(3, "L"), nullptr);
    OLEDPage::SetCurrentPage(&shortList);
    shortList.doAction("Down");
    EXPECT_EQ(shortList.getOffset(), 0);
    EXPECT_FALSE(DownArrowShown(panel()));
    shortList.doAction("Enter");
    EXPECT_EQ(OLEDPage::currentPage, nullptr) << "Enter without a parent leaves no page";
}

TEST_F(PageTest, HeaderBandTitleInRoboto) {
    startDisplay(7);
    MenuOLEDPage menu("Main Menu", Numbered(3, "Item "), nullptr);
    OLEDPage::SetCurrentPage(&menu);
    ExpectGolden("menu-type7", panel().pgm());
}

TEST_F(PageTest, MenuWrapsBothWays) {
    startDisplay(1);
    std::string chosen;
    MenuOLEDPage menu(
        "Menu", Numbered(8, "Item "), [&](const std::string& item) { chosen = item; }, nullptr);
    OLEDPage::SetCurrentPage(&menu);
    // Up from the first of eight items wraps to item 7, and the offset becomes 8 - 5 = 3 so that
    // items 3 to 7 are visible.
    menu.doAction("Up");
    EXPECT_EQ(menu.getSelected(), 7);
    EXPECT_EQ(menu.getOffset(), 3);
    ExpectGolden("menu-item-7", panel().pgm());
    menu.doAction("Down");
    EXPECT_EQ(menu.getSelected(), 0);
    EXPECT_EQ(menu.getOffset(), 0);
    // Five steps from item 0 reach item 5. The page scrolls only as far as needed to keep it
    // visible, so items 1 to 5 show and the offset is 1.
    for (int i = 0; i < 5; i++)
        menu.doAction("Test/Down");
    EXPECT_EQ(menu.getSelected(), 5);
    EXPECT_EQ(menu.getOffset(), 1);
    menu.doAction("Enter");
    EXPECT_EQ(chosen, "Item 5");
}

TEST_F(PageTest, PromptCellsAndChoices) {
    startDisplay(1);
    std::string chosen;
    PromptOLEDPage prompt("Reboot?", "Reboot QLXD?", "", {"OK", "Cancel"},
                          [&](const std::string& option) { chosen = option; });
    OLEDPage::SetCurrentPage(&prompt);
    ExpectGolden("prompt-ok", panel().pgm());
    PanelModel shown = panel();
    // Columns 4 to 64 inclusive make 61 pixels; column 65 is the first one outside the cell.
    EXPECT_TRUE(shown.lit(4, 43) && shown.lit(64, 43)) << "the first cell is 61 pixels wide";
    EXPECT_FALSE(shown.lit(65, 43));
    // Back must not dismiss a prompt: it stays current until an option is chosen.
    prompt.doAction("Back");
    EXPECT_EQ(OLEDPage::currentPage, &prompt);
    // Up from the first option wraps to the last one.
    prompt.doAction("Up");
    EXPECT_EQ(prompt.getSelected(), 1);
    prompt.doAction("Enter");
    EXPECT_EQ(chosen, "Cancel");
}

TEST_F(PageTest, ForcedOffDrawsNothing) {
    startDisplay(1);
    ListOLEDPage list("List", Numbered(3, "L"), nullptr);
    // Blanked while drawing is still allowed, so a pixel found lit below must come from the calls
    // made after the switch.
    OLEDPage::clearDisplay();
    OLEDPage::oledForcedOff = true;
    list.display();
    EXPECT_EQ(list.displayTitle(), 0);
    OLEDPage::printString(0, 0, "x", true);
    OLEDPage::flushDisplay();
    PanelModel shown = panel();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            ASSERT_FALSE(shown.lit(x, y));
    OLEDPage::oledForcedOff = false;
}

// Counts the callbacks and draws nothing itself.
class CountingPage : public OLEDPage {
public:
    bool doAction(const std::string&) override { return false; }
    void displaying() override { shown++; }
    void hiding() override { hidden++; }
    int shown = 0, hidden = 0;
};

TEST_F(PageTest, CurrentPageAgainAndReleasedPages) {
    startDisplay(1);
    CountingPage page;
    page.autoDelete = true;
    OLEDPage::SetCurrentPage(&page);
    // Setting the page that is already current hides and shows it again, giving two shows and one
    // hide. It must not be queued for deletion despite autoDelete, because this page is a local
    // object.
    OLEDPage::SetCurrentPage(&page);
    OLEDPage::ReleasePendingPages();
    EXPECT_EQ(page.shown, 2);
    EXPECT_EQ(page.hidden, 1);
    // Cleared so that a later page change does not try to delete the local object.
    page.autoDelete = false;
}

// A page that replaces itself from its own callback is still alive until the loop's next turn.
TEST_F(PageTest, APageReleasedInItsOwnCallbackLivesUntilTheNextTurn) {
    startDisplay(1);
    CountingPage home;
    bool stillAlive = false;
    // The callback needs the menu's own address, so a placeholder is allocated first and then
    // assigned the real menu.
    auto* menu = new MenuOLEDPage("M", {"a"}, nullptr);
    *menu = MenuOLEDPage(
        "M", {"a"},
        [&, menu](const std::string&) {
            OLEDPage::SetCurrentPage(&home);
            stillAlive = menu->getLines().size() == 1; // read after the switch: must be valid
        },
        nullptr);
    menu->autoDelete = true;
    OLEDPage::SetCurrentPage(menu);
    menu->doAction("Enter");
    EXPECT_TRUE(stillAlive);
    OLEDPage::ReleasePendingPages(); // deletes it (ASan would flag a second delete or a leak)
    EXPECT_EQ(OLEDPage::currentPage, &home);
    // `home` is about to go out of scope and must not remain the current page.
    OLEDPage::SetCurrentPage(nullptr);
}

TEST_F(PageTest, LCDTitleAndText) {
    startDisplay(16);
    // Drops the start-up writes, so the pairs of nibbles below begin with the page's own output.
    recorder.writes.clear();
    ListOLEDPage page("Status", {"one"}, nullptr);
    OLEDPage::SetCurrentPage(&page);
    // Decode the expander's nibbles back into the LCD's bytes: data bytes (RS set) form the rows.
    std::string shown;
    std::vector<uint8_t> strobes;
    for (const auto& w : recorder.writes) {
        ASSERT_EQ(w.size(), 1u);
        // Only bytes with the enable bit 0x04 set are kept, which counts each nibble once.
        if (w[0] & 0x04)
            strobes.push_back(w[0]);
    }
    // The high nibble comes first: strobes 0x5D and 0x3D join to 0x53, 'S'. Pairs without bit 0x01
    // are LCD commands, such as cursor moves, and are skipped.
    for (size_t i = 0; i + 1 < strobes.size(); i += 2) {
        if (strobes[i] & 0x01)
            shown.push_back((char)((strobes[i] & 0xF0) | (strobes[i + 1] >> 4)));
    }
    EXPECT_EQ(shown.substr(0, 20), "====== Status ======");
    EXPECT_EQ(shown.substr(20, 20), "one                 ");
}

} // namespace
