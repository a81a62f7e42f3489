/*
 * Shows a fixed list of output tests as a menu and passes the chosen entry's text to the status
 * page's runTest. The multisync switch itself is testMultisync in the status page; the mark at the
 * start of the first entry only mirrors it, so the constructor and itemSelected keep the two in
 * step.
 */
#include "TestingMenuOLEDPage.h"

#include "QLXStatusOLEDPage.h"

namespace {

// itemSelected compares these texts and hands them to runTest, so each text is also the identifier
// of its entry.
const std::vector<std::string> TEST_OPTIONS = {" Enable Multisync",
                                               "Off",
                                               "White",
                                               "Red",
                                               "Green",
                                               "Blue",
                                               "R-G-B Cycle",
                                               "R-G-B-W Cycle",
                                               "R-G-B-W-N Cycle",
                                               "R-G-B Chase",
                                               "R-G-B-W Chase",
                                               "R-G-B-W-N Chase",
                                               "Back"};

} // namespace

TestingMenuOLEDPage::TestingMenuOLEDPage(QLXStatusOLEDPage* status, OLEDPage* parent)
    : MenuOLEDPage("Test", TEST_OPTIONS, parent), statusPage(status) {
    if (statusPage->testMultisync)
        items[0][0] = '*';
}

void TestingMenuOLEDPage::itemSelected(const std::string& item) {
    if (item == " Enable Multisync" || item == "*Enable Multisync") {
        // A blank mark means the switch was off, so this selection turns it on.
        bool enable = item[0] == ' ';
        items[0][0] = enable ? '*' : ' ';
        statusPage->testMultisync = enable;
        display();
    } else if (item == "Back") {
        SetCurrentPage(parent);
    } else {
        statusPage->runTest(item, statusPage->testMultisync);
        if (item == "Off")
            SetCurrentPage(statusPage);
    }
}
