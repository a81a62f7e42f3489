#pragma once

#include <memory>
#include <string>

#include "OLEDPage.h"

class QLXNetworkOLEDPage;
class QLXStatusOLEDPage;

// The menu behind the status page: playlists, mode, bridge statistics, network, tethering, tests, power, reset,
// About. Most entries are carried out through the local web interface.
class QLXMainMenu : public MenuOLEDPage {
public:
    explicit QLXMainMenu(QLXStatusOLEDPage* statusPage);
    ~QLXMainMenu() override;

    void displaying() override;
    void itemSelected(const std::string& item) override;

private:
    void buildEntries();
    void showPlaylistMenu();
    void showModeMenu();
    void showTetheringMenu();
    void showAbout();

    std::unique_ptr<ListOLEDPage> aboutPage;
    // The latest network page; the menu keeps it so it is freed however it is left.
    std::unique_ptr<QLXNetworkOLEDPage> networkPage;
    QLXStatusOLEDPage* statusPage;
};

// Shows a page that is deleted once another page replaces it.
void ShowTransientPage(OLEDPage* page);
