#pragma once

#include "OLEDPage.h"

// Marks configuration areas and, once confirmed, has the local web interface reset them.
class ResetPage : public MenuOLEDPage {
public:
    explicit ResetPage(OLEDPage* parent);

    void itemSelected(const std::string& item) override;
    void performReset();

    // The area words of the marked entries, comma-joined in entry order.
    std::string markedAreas() const;
};
