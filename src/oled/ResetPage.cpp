/*
 * Lets the user star reset areas in a menu and, after a yes/no question, sends the starred ones to
 * the web interface. The star in an entry's first character is the only record of a choice, so
 * toggling edits the menu text itself and markedAreas() reads it back. "Perform Reset" hands the
 * page over to the prompt, whose "Yes" calls performReset() and whose "No" returns to the page's
 * parent.
 */
#include "ResetPage.h"

#include <cstdio>
#include <map>
#include <memory>

#include "OLEDHttp.h"

namespace {

constexpr int RESET_TIMEOUT_MS = 10000;
// Index of "  Networking": the action entries, the dashed line and "All" take 0 to 3, so adding an
// entry above the areas means raising this.
constexpr size_t FIRST_AREA = 4;

const std::map<std::string, std::string> AREA_WORDS = {
    {"Networking", "networking"}, {"Configuration", "config"}, {"Outputs", "channeloutputs"}, {"Settings", "settings"},
    {"Sequences", "sequences"},   {"Media", "media"},          {"Playlists", "playlists"},    {"Schedule", "schedule"}};

// The confirmation owns the reset page it asks for, so the page lives exactly as long as its question.
class ResetConfirmPage : public PromptOLEDPage {
public:
    explicit ResetConfirmPage(ResetPage* page)
        : PromptOLEDPage("Reset QLX?", "Reset QLX?", "", {"No", "Yes"}), resetPage(page) {}

    void ItemSelected(const std::string& option) override {
        if (option == "No")
            SetCurrentPage(parentOf());
        else if (option == "Yes")
            resetPage->performReset();
    }

private:
    OLEDPage* parentOf() const { return resetPage->getParent(); }

    std::unique_ptr<ResetPage> resetPage;
};

} // namespace

ResetPage::ResetPage(OLEDPage* parent)
    : MenuOLEDPage("Reset QLX",
                   {"Perform Reset", "Back", "-------------", "All", "  Networking", "  Configuration", "  Outputs",
                    "  Settings", "  Sequences", "  Media", "  Playlists", "  Schedule"},
                   parent) {
    autoDelete = true;
}

void ResetPage::itemSelected(const std::string& item) {
    if (item == "Back") {
        SetCurrentPage(parent);
    } else if (item == "Perform Reset") {
        // The prompt's unique_ptr becomes the page's owner here, so the flag must be down before
        // the page is switched.
        autoDelete = false;
        auto* prompt = new ResetConfirmPage(this);
        prompt->autoDelete = true;
        SetCurrentPage(prompt);
    } else if (item == "All") {
        for (size_t i = FIRST_AREA; i < items.size(); i++)
            items[i][0] = '*';
        display();
    } else if (!item.empty() && item[0] != '-') {
        for (std::string& entry : items) {
            if (entry == item)
                entry[0] = entry[0] == ' ' ? '*' : ' ';
        }
        display();
    }
}

std::string ResetPage::markedAreas() const {
    std::string areas;
    for (size_t i = FIRST_AREA; i < items.size(); i++) {
        if (items[i].empty() || items[i][0] != '*')
            continue;
        // Skips the marker and the space after it: "* Outputs" looks up "Outputs" and adds
        // "channeloutputs,". A label missing from the table is left out silently.
        auto word = AREA_WORDS.find(items[i].substr(2));
        if (word != AREA_WORDS.end())
            areas += word->second + ",";
    }
    if (!areas.empty())
        areas.pop_back();
    return areas;
}

void ResetPage::performReset() {
    printf("Performing reset\n");
    std::string areas = markedAreas();
    if (!areas.empty())
        printf("%s\n",
               doCurlGet(std::string(WEB_INTERFACE_URL) + "/resetConfig.php?areas=" + areas, RESET_TIMEOUT_MS).c_str());
    SetCurrentPage(parent);
}
