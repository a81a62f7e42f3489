#pragma once

#include "NetworkSettings.h"
#include "OLEDPage.h"

// Shows and edits the wired interface "eth0"; every change is written at once to the network set-up's files.
class QLXNetworkOLEDPage : public MenuOLEDPage {
public:
    explicit QLXNetworkOLEDPage(OLEDPage* parent);

    bool doAction(const std::string& action) override;
    void itemSelected(const std::string& item) override;
    // Stores an edited address under its editor title; an address with an octet above 255 is not stored.
    void setParameterIP(const std::string& name, const std::string& value);
    void writeSettings();

    const NetworkSettings& getSettings() const { return settings; }

private:
    void setProtocol(const std::string& protocol);

    NetworkSettings settings;
};

// Changes a dotted address digit by digit: Up and Down change the digit, Enter moves right (and finishes past the
// end), Back moves left (and cancels at the start).
class EditIPOLEDPage : public TitledOLEDPage {
public:
    EditIPOLEDPage(const std::string& title, const std::string& address, QLXNetworkOLEDPage* networkPage);

    void displaying() override;
    bool doAction(const std::string& action) override;

    const std::string& getAddress() const { return address; }
    int getCursor() const { return cursor; }

private:
    std::string address;
    int cursor = 0;
    QLXNetworkOLEDPage* networkPage;
};
