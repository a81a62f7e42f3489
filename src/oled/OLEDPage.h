#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DisplayDriver;

// A page of the status display: one is current at a time, receives the button actions ("Up", "Down", "Back",
// "Enter", "Test", "Test/Down") and a refresh once a second.
class OLEDPage {
public:
    enum OLEDType { NONE = 0, SMALL = 1, NORMAL = 2, TITLE_BAND = 3, LCD = 4 };

    virtual ~OLEDPage() = default;

    virtual void displaying() {}
    virtual void hiding() {}
    virtual void display() {}
    // The once-a-second refresh: flag tells whether the display is lit and may be set to light it; true means the
    // page saw activity.
    virtual bool doIteration(bool&) { return false; }
    virtual bool doAction(const std::string& action) = 0;

    // Set by whoever creates a transient page: it is deleted once another page replaces it.
    bool autoDelete = false;

    static bool InitializeDisplay(int displayType);
    static void SetOLEDType(OLEDType type) { oledType = type; }
    static int GetI2CBus() { return i2cBus; }
    static void SetCurrentPage(OLEDPage* page);
    // Deletes the released pages whose own code was still running when they were replaced.
    static void ReleasePendingPages();

    static void clearDisplay();
    static void flushDisplay();
    static void displayOff();
    static void fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool lit);
    static void drawLine(short x0, short y0, short x1, short y1, bool lit);
    static void drawBitmap(short x, short y, const uint8_t* bits, short width, short height, bool lit);
    static void drawRect(short x, short y, short width, short height, bool lit);
    static void fillRect(short x, short y, short width, short height, bool lit);
    static void printString(int x, int y, const std::string& text, bool lit);
    static void printStringCentered(int y, const std::string& text, bool lit);
    static bool setFont(const std::string& name);
    static int GetLEDDisplayWidth();
    static int GetLEDDisplayHeight();
    static int getMinimumRefresh();

    static OLEDPage* currentPage;
    static OLEDType oledType;
    static bool oledFlipped;
    static bool oledForcedOff;
    static bool has4DirectionControls;

private:
    static std::unique_ptr<DisplayDriver> driver;
    static int i2cBus;
    static std::vector<OLEDPage*> released;
};

class TitledOLEDPage : public OLEDPage {
public:
    explicit TitledOLEDPage(const std::string& title);

    // Draws the title; answers the first row below it.
    virtual int displayTitle();

protected:
    std::string title;
    int lines;
};

class ListOLEDPage : public TitledOLEDPage {
public:
    ListOLEDPage(const std::string& title, const std::vector<std::string>& lines, OLEDPage* parent);

    void displaying() override;
    void display() override;
    bool doAction(const std::string& action) override;
    virtual void displayScrollArrows(int y);

    const std::vector<std::string>& getLines() const { return items; }
    int getOffset() const { return offset; }
    OLEDPage* getParent() const { return parent; }

protected:
    // Draws the title and the visible lines; the selected one (or none, -1) dark on a lit bar.
    void drawLines(int selected);

    std::vector<std::string> items;
    int offset = 0;
    OLEDPage* parent;
};

class MenuOLEDPage : public ListOLEDPage {
public:
    using Callback = std::function<void(const std::string&)>;

    MenuOLEDPage(const std::string& title, const std::vector<std::string>& items, OLEDPage* parent);
    MenuOLEDPage(const std::string& title, const std::vector<std::string>& items, Callback callback, OLEDPage* parent);

    void displaying() override;
    void display() override;
    bool doAction(const std::string& action) override;
    virtual void itemSelected(const std::string& item);

    int getSelected() const { return selected; }

protected:
    int selected = 0;
    Callback callback;
};

class PromptOLEDPage : public TitledOLEDPage {
public:
    using Callback = std::function<void(const std::string&)>;

    PromptOLEDPage(const std::string& title, const std::string& line1, const std::string& line2,
                   const std::vector<std::string>& options);
    PromptOLEDPage(const std::string& title, const std::string& line1, const std::string& line2,
                   const std::vector<std::string>& options, Callback callback);

    void displaying() override;
    void display() override;
    bool doAction(const std::string& action) override;
    virtual void ItemSelected(const std::string& option);

    int getSelected() const { return selected; }

protected:
    std::string line1;
    std::string line2;
    std::vector<std::string> options;
    int selected = 0;
    Callback callback;
};
