#pragma once

#include "OLEDPage.h"

// A confirmation that ends with the system going down: "Cancel" returns, "OK" runs the power command.
class PowerPromptPage : public PromptOLEDPage {
public:
    PowerPromptPage(OLEDPage* returnPage, const std::string& title, const std::string& line1, const std::string& line2,
                    const std::string& message, std::vector<std::string> command);

    void ItemSelected(const std::string& option) override;

private:
    OLEDPage* returnPage;
    std::string message;
    std::vector<std::string> command;
};

class ShutdownPromptPage : public PowerPromptPage {
public:
    explicit ShutdownPromptPage(OLEDPage* parent);
};

class RebootPromptPage : public PowerPromptPage {
public:
    explicit RebootPromptPage(OLEDPage* parent);
    RebootPromptPage(OLEDPage* parent, const std::string& title, const std::string& line1, const std::string& line2);
};
