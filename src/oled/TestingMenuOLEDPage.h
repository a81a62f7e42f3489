#pragma once

#include "OLEDPage.h"

class QLXStatusOLEDPage;

// Test patterns to start through the status page, with the switch that runs them on the other players too.
class TestingMenuOLEDPage : public MenuOLEDPage {
public:
    TestingMenuOLEDPage(QLXStatusOLEDPage* statusPage, OLEDPage* parent);

    void itemSelected(const std::string& item) override;

private:
    QLXStatusOLEDPage* statusPage;
};
