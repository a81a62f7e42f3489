/*
 * Drives the main menu and the short-lived menus it opens. Entries are rebuilt on each showing
 * from the status page's mode, the controls and the interfaces present, and itemSelected matches
 * their text to an action. Playlist and settings choices become HTTP calls to the local web
 * interface, after which the callback moves to another page. Playlist, mode and tethering menus
 * are deleted after use, while the About and network pages belong to the menu.
 */
#include "QLXMainMenu.h"

#include <net/if.h>

#include <curl/curl.h>

#include "BridgeStatsPage.h"
#include "OLEDHttp.h"
#include "PowerPromptPage.h"
#include "QLXNetworkOLEDPage.h"
#include "QLXStatusOLEDPage.h"
#include "ResetPage.h"
#include "TestingMenuOLEDPage.h"
#include "jsonutils.h"
#include "qlx-version.h"
#include "settings.h"
#include "urlutils.h"

namespace {

constexpr int LIST_TIMEOUT_MS = 10000;
constexpr int ACTION_TIMEOUT_MS = 1000;

std::string webURL(const std::string& path) {
    return std::string(WEB_INTERFACE_URL) + path;
}

bool hasInterface(const char* name) {
    struct if_nameindex* interfaces = if_nameindex();
    if (!interfaces)
        return false;
    bool found = false;
    // The list ends with an entry whose index is 0 and name null. The C library allocated it, so
    // it has to be given back once read.
    for (struct if_nameindex* i = interfaces; i->if_index != 0 || i->if_name; i++) {
        if (std::string(i->if_name) == name)
            found = true;
    }
    if_freenameindex(interfaces);
    return found;
}

std::string escaped(const std::string& text) {
    // Makes a name fit for a URL path, "My List" becoming "My%20List". The result is libcurl's
    // memory, so it is copied and then released with curl_free.
    char* e = curl_easy_escape(nullptr, text.c_str(), (int)text.size());
    if (!e)
        return "";
    std::string result(e);
    curl_free(e);
    return result;
}

void putSetting(const std::string& name, const std::string& value) {
    std::string response;
    urlPut(webURL("/api/settings/" + name), value, response);
}

// Entries whose first character marks the current choice.
std::vector<std::string> markedEntries(std::vector<std::string> entries, int marked) {
    // An index of -1 marks nothing. Entries start with a space for the mark to overwrite, and the
    // callbacks cut that character off with substr(1).
    if (marked >= 0 && marked < (int)entries.size())
        entries[marked][0] = '*';
    return entries;
}

} // namespace

void ShowTransientPage(OLEDPage* page) {
    // Set before the switch, so the page is released even if its displaying() moves on at once.
    // The page must come from new.
    page->autoDelete = true;
    OLEDPage::SetCurrentPage(page);
}

QLXMainMenu::QLXMainMenu(QLXStatusOLEDPage* status)
    : MenuOLEDPage("Main Menu", {"QLX Mode", "Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"},
                   status),
      statusPage(status) {}

// Defined here because the header just forward-declares the network page, and unique_ptr needs the
// complete type to delete it.
QLXMainMenu::~QLXMainMenu() = default;

void QLXMainMenu::displaying() {
    // The list has to be current before the base class resets the selection and draws it.
    buildEntries();
    MenuOLEDPage::displaying();
}

void QLXMainMenu::buildEntries() {
    items.clear();
    if (statusPage->modeName == "Bridge")
        items.push_back("Bridge Stats");
    else if (statusPage->modeName != "Remote")
        items.push_back("Start Playlist");
    items.push_back("QLX Mode");
    if (has4DirectionControls && hasInterface("eth0"))
        items.push_back("Network");
    for (const char* entry : {"Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"})
        items.push_back(entry);
}

void QLXMainMenu::itemSelected(const std::string& item) {
    if (item == "Back")
        SetCurrentPage(parent);
    else if (item == "Start Playlist")
        showPlaylistMenu();
    else if (item == "Bridge Stats")
        ShowTransientPage(new BridgeStatsPage(this));
    else if (item == "QLX Mode")
        showModeMenu();
    else if (item == "Network") {
        // Built afresh so it shows the present settings; the assignment frees the previous one,
        // which is not current while this menu handles the action.
        networkPage = std::make_unique<QLXNetworkOLEDPage>(this);
        SetCurrentPage(networkPage.get());
    } else if (item == "Tethering")
        showTetheringMenu();
    else if (item == "Testing")
        ShowTransientPage(new TestingMenuOLEDPage(statusPage, this));
    else if (item == "Reboot")
        ShowTransientPage(new RebootPromptPage(this));
    else if (item == "Shutdown")
        ShowTransientPage(new ShutdownPromptPage(this));
    else if (item == "Reset")
        SetCurrentPage(new ResetPage(this));
    else if (item == "About")
        showAbout();
}

void QLXMainMenu::showPlaylistMenu() {
    Json::Value playlists;
    if (!LoadJsonFromString(doCurlGet(webURL("/api/playlists/playable"), LIST_TIMEOUT_MS), playlists))
        return;
    std::vector<std::string> entries = {"-Stop Now-", "-Stop Gracefully-"};
    if (playlists.isArray()) {
        for (const Json::Value& name : playlists) {
            // asString throws on objects and arrays, so such elements are skipped.
            if (!name.isObject() && !name.isArray())
                entries.push_back(name.asString());
        }
    }
    entries.push_back("Back");
    QLXStatusOLEDPage* status = statusPage;
    auto chosen = [status](const std::string& entry) {
        if (entry == "-Stop Now-")
            doCurlGet(webURL("/api/playlists/stop"), ACTION_TIMEOUT_MS);
        else if (entry == "-Stop Gracefully-")
            doCurlGet(webURL("/api/playlists/stopgracefully"), ACTION_TIMEOUT_MS);
        else if (entry != "Back")
            doCurlGet(webURL("/api/playlist/" + escaped(entry) + "/start"), ACTION_TIMEOUT_MS);
        // Each choice, "Back" included, ends on the status page; the Back button instead returns
        // to this menu, the parent.
        SetCurrentPage(status);
    };
    ShowTransientPage(new MenuOLEDPage("Playlist", entries, chosen, this));
}

void QLXMainMenu::showModeMenu() {
    int current = statusPage->modeName == "Remote" ? 1 : 0;
    QLXStatusOLEDPage* status = statusPage;
    auto chosen = [this, status](const std::string& entry) {
        if (entry == " Back") {
            SetCurrentPage(this);
            return;
        }
        putSetting("qlxMode", entry.substr(1) == "Remote" ? "remote" : "player");
        doCurlGet(webURL("/api/system/qlxd/restart"), LIST_TIMEOUT_MS);
        SetCurrentPage(status);
    };
    ShowTransientPage(
        new MenuOLEDPage("QLXD Mode", markedEntries({" Player", " Remote", " Back"}, current), chosen, this));
}

void QLXMainMenu::showTetheringMenu() {
    int current = getSettingInt("EnableTethering", 0);
    auto chosen = [this](const std::string& entry) {
        if (entry == " Back") {
            SetCurrentPage(this);
            return;
        }
        std::string choice = entry.substr(1);
        putSetting("EnableTethering", choice == "On" ? "1" : choice == "Off" ? "2" : "0");
        putSetting("rebootFlag", "1");
        ShowTransientPage(new RebootPromptPage(this, "Reboot?", "Reboot Required", "Reboot QLXD?"));
    };
    // List positions equal the stored values 0, 1 and 2. A larger value must mark nothing: 3 would
    // turn " Back" into "*Back", which the callback would not recognise.
    ShowTransientPage(new MenuOLEDPage(
        "Tethering", markedEntries({" Automatic", " On", " Off", " Back"}, current > 2 ? -1 : current), chosen, this));
}

void QLXMainMenu::showAbout() {
    // Built on first use and then reused; without autoDelete it stays until the menu is destroyed.
    if (!aboutPage) {
        std::vector<std::string> lines = {"Version: " + std::to_string(getQLXMajorVersion()) + "." +
                                              std::to_string(getQLXMinorVersion()),
                                          std::string("Branch: ") + getQLXBranch()};
        aboutPage = std::make_unique<ListOLEDPage>("About QLX", lines, this);
    }
    SetCurrentPage(aboutPage.get());
}
