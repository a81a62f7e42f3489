/*
 * Puts button-driven pages on a small status display. The static part owns the display driver:
 * InitializeDisplay picks and starts it, the drawing calls pass through to it and do nothing while
 * there is none, and SetCurrentPage hands the screen from one page to the next. Pages queued there
 * are deleted later by ReleasePendingPages. Title, list, menu and prompt pages build on this: the
 * constructor fixes how many lines fit, doAction moves an offset or selection, and display redraws
 * the whole page and flushes it.
 */
#include "OLEDPage.h"

#include <algorithm>

#include "DisplayDriver.h"
#include "I2C1602_2004_DisplayDriver.h"
#include "SSD1306DisplayDriver.h"

OLEDPage* OLEDPage::currentPage = nullptr;
OLEDPage::OLEDType OLEDPage::oledType = OLEDPage::NORMAL;
bool OLEDPage::oledFlipped = false;
bool OLEDPage::oledForcedOff = false;
bool OLEDPage::has4DirectionControls = false;
std::unique_ptr<DisplayDriver> OLEDPage::driver;
int OLEDPage::i2cBus = 0;
std::vector<OLEDPage*> OLEDPage::released;

namespace {

// The last row of the page frame by the number of lines below the title.
int frameBottom(int lines) {
    static const int bottoms[] = {15, 23, 31, 47, 63, 63, 63, 63, 63, 63, 127};
    return lines >= 1 && lines <= 11 ? bottoms[lines - 1] : 63;
}

} // namespace

// Types up to 10 use the SSD1306 driver, 11 to 20 the I2C1602_2004 driver; a higher type is
// refused with oledType left as it was. A driver that cannot start is dropped, which turns the
// drawing calls into no-ops.
bool OLEDPage::InitializeDisplay(int displayType) {
    if (displayType == 0) {
        oledType = NONE;
        return false;
    }
    if (displayType > 20)
        return false;
    if (displayType <= 10)
        driver = std::make_unique<SSD1306DisplayDriver>(displayType);
    else
        driver = std::make_unique<I2C1602_2004_DisplayDriver>(displayType);
    if (!driver->initialize(i2cBus)) {
        driver.reset();
        oledType = NONE;
        return false;
    }
    if (displayType > 10)
        oledType = LCD;
    else if (displayType == 3 || displayType == 4)
        oledType = SMALL;
    else if (displayType == 7 || displayType == 8)
        oledType = TITLE_BAND;
    else
        oledType = NORMAL;
    // Even types from 2 to 10 are flipped: 7 is an unflipped TITLE_BAND, 8 a flipped one. LCD
    // types never are.
    oledFlipped = displayType <= 10 && displayType >= 2 && displayType % 2 == 0;
    return true;
}

// The old page gets hiding() before the new one gets displaying(), and currentPage already names
// the new page by then, so a nested switch from displaying() starts from the right page. Null
// leaves no page current.
void OLEDPage::SetCurrentPage(OLEDPage* page) {
    if (currentPage) {
        OLEDPage* old = currentPage;
        old->hiding();
        // The page may be replacing itself from inside its own action or callback, so it goes at the next loop turn.
        if (old->autoDelete && old != page && std::find(released.begin(), released.end(), old) == released.end())
            released.push_back(old);
    }
    currentPage = page;
    if (page)
        page->displaying();
}

void OLEDPage::ReleasePendingPages() {
    std::vector<OLEDPage*> pages;
    // Swapping first leaves the list empty, so a page queued by a destructor waits for the next
    // call instead of changing the vector this loop walks.
    pages.swap(released);
    for (OLEDPage* page : pages) {
        // A page shown again since it was queued is kept; SetCurrentPage queues it anew when it is
        // next replaced.
        if (page == currentPage)
            continue;
        delete page;
    }
}

void OLEDPage::clearDisplay() {
    if (driver)
        driver->clearDisplay();
}

void OLEDPage::flushDisplay() {
    if (driver)
        driver->flushDisplay();
}

void OLEDPage::displayOff() {
    if (driver)
        driver->displayOff();
}

void OLEDPage::fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool lit) {
    if (driver)
        driver->fillTriangle(x0, y0, x1, y1, x2, y2, lit);
}

void OLEDPage::drawLine(short x0, short y0, short x1, short y1, bool lit) {
    if (driver)
        driver->drawLine(x0, y0, x1, y1, lit);
}

void OLEDPage::drawBitmap(short x, short y, const uint8_t* bits, short width, short height, bool lit) {
    if (driver)
        driver->drawBitmap(x, y, bits, width, height, lit);
}

void OLEDPage::drawRect(short x, short y, short width, short height, bool lit) {
    if (driver)
        driver->drawRect(x, y, width, height, lit);
}

void OLEDPage::fillRect(short x, short y, short width, short height, bool lit) {
    if (driver)
        driver->fillRect(x, y, width, height, lit);
}

// Text is also dropped while the display is forced off; the shape calls above check just for a
// driver.
void OLEDPage::printString(int x, int y, const std::string& text, bool lit) {
    if (driver && !oledForcedOff)
        driver->printString(x, y, text, lit);
}

void OLEDPage::printStringCentered(int y, const std::string& text, bool lit) {
    if (driver && !oledForcedOff)
        driver->printStringCentered(y, text, lit);
}

bool OLEDPage::setFont(const std::string& name) {
    return driver && driver->setFont(name);
}

int OLEDPage::GetLEDDisplayWidth() {
    return driver ? driver->getWidth() : 128;
}

int OLEDPage::GetLEDDisplayHeight() {
    return driver ? driver->getHeight() : 32;
}

int OLEDPage::getMinimumRefresh() {
    return driver ? driver->getMinimumRefresh() : 1000;
}

// The line count is fixed here from the display type and height, so InitializeDisplay has to run
// before pages are built. An LCD has rows of 8 and gives one to the title: a height of 32 leaves 3
// lines.
TitledOLEDPage::TitledOLEDPage(const std::string& t) : title(t) {
    lines = GetLEDDisplayHeight() == 128 ? 11 : 5;
    if (oledType == SMALL)
        lines = 3;
    else if (oledType == LCD)
        lines = GetLEDDisplayHeight() / 8 - 1;
    else if (oledType == TITLE_BAND && oledFlipped)
        lines = 4;
}

int TitledOLEDPage::displayTitle() {
    if (oledForcedOff)
        return 0;
    int bottom = frameBottom(lines);
    if (oledType == TITLE_BAND && !oledFlipped) {
        if (setFont("Roboto_Medium_14")) {
            printStringCentered(0, title, true);
            setFont("");
        } else {
            printStringCentered(4, title, true);
        }
        return 16;
    }
    if (oledType == LCD) {
        std::string framed = title;
        // Free columns at 6 pixels a character. With a width of 120 and "Main Menu", 20 - 9 = 11
        // are free; the two spaces leave 9, and the loop adds four pairs of "=" and a last one on
        // the right, filling exactly 20.
        int w = GetLEDDisplayWidth() / 6 - (int)title.size();
        if (w > 4) {
            framed = " " + title + " ";
            w -= 2;
        }
        if (w < 1) {
            printString(0, 0, title, true);
            return 8;
        }
        for (int i = 0; i < w; i += 2) {
            if (i == w - 1)
                framed += "=";
            else
                framed = "=" + framed + "=";
        }
        printString(0, 0, framed, true);
        return 8;
    }
    fillRect(0, 0, 128, 8, true);
    drawRect(0, 0, 128, bottom + 1, true);
    printStringCentered(0, title, false);
    return bottom > 50 ? 12 : bottom > 32 ? 11 : 8;
}

ListOLEDPage::ListOLEDPage(const std::string& t, const std::vector<std::string>& l, OLEDPage* p)
    : TitledOLEDPage(t), items(l), parent(p) {}

void ListOLEDPage::displaying() {
    offset = 0;
    display();
}

// Draws nothing when all items fit. Otherwise each arrow shows that something is hidden on its
// side: with 8 items and 5 lines, offset 0 gives the down arrow, 1 and 2 give both, and 3 the up
// arrow alone.
void ListOLEDPage::displayScrollArrows(int y) {
    if (lines >= (int)items.size())
        return;
    int base = 21, tip = 29;
    if (lines == 11) {
        base = 117;
        tip = 125;
    } else if (lines == 5) {
        base = 53;
        tip = 61;
    } else if (lines == 4) {
        base = 37;
        tip = 45;
    }
    if (offset != 0) {
        fillTriangle(116, (short)(y + 8), 125, (short)(y + 8), 120, (short)y, true);
        if (offset + lines >= (int)items.size())
            return;
    }
    fillTriangle(116, (short)base, 125, (short)base, 120, (short)tip, true);
}

void ListOLEDPage::drawLines(int selected) {
    int y = displayTitle();
    displayScrollArrows(y);
    // On a framed page with 5 lines the rows start at 12, 22, 32, 42 and 52, so the last 8-pixel
    // row ends above the frame's bottom at 63.
    int step = lines <= 3 ? 8 : lines == 4 ? 9 : 10;
    int column = oledType == LCD ? 0 : 6;
    // A scrolling list gets a shorter bar, covering columns 4 to 113, that stays clear of the
    // arrows starting at 116.
    int barWidth = (int)items.size() <= lines ? 120 : 110;
    for (int i = offset; i < offset + lines && i < (int)items.size(); i++, y += step) {
        bool isSelected = i == selected;
        if (isSelected)
            fillRect(4, (short)y, (short)barWidth, 8, true);
        printString(column, y, items[i], !isSelected);
    }
    flushDisplay();
}

void ListOLEDPage::display() {
    if (oledForcedOff)
        return;
    clearDisplay();
    drawLines(-1);
}

bool ListOLEDPage::doAction(const std::string& action) {
    int count = (int)items.size();
    if (action == "Down") {
        if (offset + lines < count)
            offset++;
        display();
    } else if (action == "Test/Down") {
        // Wraps where "Down" stops, so one button can reach the whole list: with 8 items and 5
        // lines, offset 3 becomes 4, 4 + 5 exceeds 8, and it returns to 0.
        offset++;
        if (offset + lines > count)
            offset = 0;
        display();
    } else if (action == "Up") {
        if (offset > 0)
            offset--;
        display();
    } else if (action == "Enter") {
        SetCurrentPage(parent);
    } else if (action == "Back") {
        if (parent)
            SetCurrentPage(parent);
    }
    return true;
}

MenuOLEDPage::MenuOLEDPage(const std::string& t, const std::vector<std::string>& i, OLEDPage* p)
    : ListOLEDPage(t, i, p) {}

MenuOLEDPage::MenuOLEDPage(const std::string& t, const std::vector<std::string>& i, Callback cb, OLEDPage* p)
    : ListOLEDPage(t, i, p), callback(std::move(cb)) {}

void MenuOLEDPage::displaying() {
    selected = 0;
    offset = 0;
    display();
}

void MenuOLEDPage::display() {
    if (oledForcedOff)
        return;
    clearDisplay();
    drawLines(selected);
}

bool MenuOLEDPage::doAction(const std::string& action) {
    int count = (int)items.size();
    if (action == "Down" || action == "Test/Down") {
        selected++;
        if (selected >= count) {
            selected = 0;
            offset = 0;
        }
        while (selected - offset >= lines)
            offset++;
        display();
    } else if (action == "Up") {
        if (selected == 0) {
            // Up from the first item wraps to the last and shows the final lines: 8 items with 5
            // lines give selected 7 and offset 3. An empty menu gets selected -1, which the range
            // check under "Enter" catches.
            selected = count - 1;
            offset = std::max(0, count - lines);
        } else {
            selected--;
            if (offset > selected)
                offset = selected;
        }
        display();
    } else if (action == "Enter") {
        if (selected >= 0 && selected < count)
            itemSelected(items[selected]);
    } else if (action == "Back") {
        if (parent)
            SetCurrentPage(parent);
    }
    return true;
}

void MenuOLEDPage::itemSelected(const std::string& item) {
    if (callback)
        callback(item);
}

PromptOLEDPage::PromptOLEDPage(const std::string& t, const std::string& l1, const std::string& l2,
                               const std::vector<std::string>& o)
    : TitledOLEDPage(t), line1(l1), line2(l2), options(o) {}

PromptOLEDPage::PromptOLEDPage(const std::string& t, const std::string& l1, const std::string& l2,
                               const std::vector<std::string>& o, Callback cb)
    : TitledOLEDPage(t), line1(l1), line2(l2), options(o), callback(std::move(cb)) {}

void PromptOLEDPage::displaying() {
    selected = 0;
    display();
}

void PromptOLEDPage::display() {
    if (oledForcedOff)
        return;
    clearDisplay();
    int y = displayTitle();
    // On a framed page with 5 lines the texts stand at 22 and 32 and the options at 42; with 3
    // lines they stand at 8, 16 and 24. With 2 lines line2 is left out, and with 1 both texts are.
    if (lines > 3) {
        int step = lines == 4 ? 9 : 10;
        if (lines != 4)
            y += 10;
        printStringCentered(y, line1, true);
        y += step;
        printStringCentered(y, line2, true);
        y += step;
    } else if (lines >= 2) {
        printStringCentered(y, line1, true);
        y += 8;
        if (lines == 3) {
            printStringCentered(y, line2, true);
            y += 8;
        }
    }
    if (!options.empty()) {
        int n = (int)options.size();
        // The options share 122 columns equally, each text centred by taking off 3 pixels a
        // character, half its width. For "OK" and "Cancel" w is 61, so they start at 30 + 4 - 6 =
        // 28 and 30 + 61 + 4 - 18 = 77.
        int w = 122 / n;
        for (int i = 0; i < n; i++) {
            bool isSelected = i == selected;
            if (isSelected)
                fillRect((short)(4 + i * w), (short)y, (short)w, 8, true);
            printString(w / 2 + i * w + 4 - 3 * (int)options[i].size(), y, options[i], !isSelected);
        }
    }
    flushDisplay();
}

bool PromptOLEDPage::doAction(const std::string& action) {
    int count = (int)options.size();
    // Without options there is nothing to choose, and the modulo below would divide by zero.
    if (count == 0)
        return false;
    if (action == "Down" || action == "Test/Down") {
        selected = (selected + 1) % count;
        display();
    } else if (action == "Up") {
        selected = selected == 0 ? count - 1 : selected - 1;
        display();
    } else if (action == "Enter") {
        ItemSelected(options[selected]);
    }
    return false;
}

void PromptOLEDPage::ItemSelected(const std::string& option) {
    if (callback)
        callback(option);
}
