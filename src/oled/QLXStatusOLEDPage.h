#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "OLEDImages.h"
#include "OLEDPage.h"
#include "StatusRequest.h"

class QLXMainMenu;

// The home page: host name and addresses on top, the daemon's mode and status (or its sensors) below, a WiFi QR
// code now and then, a booting message while the daemon is silent. Its buttons drive the test patterns.
class QLXStatusOLEDPage : public OLEDPage {
public:
    QLXStatusOLEDPage();
    ~QLXStatusOLEDPage() override;

    void displaying() override;
    bool doIteration(bool& flag) override;
    bool doAction(const std::string& action) override;

    void runTest(const std::string& name, bool multisync);
    void cycleTest();

    // The lines of the status (sub-page 0) and sensor (sub-page 1) views; each answers how many to show at most.
    int getLinesPage0(std::vector<std::string>& lines, const Json::Value& status, bool keepEmpty);
    int getLinesPage1(std::vector<std::string>& lines, const Json::Value& status, bool keepEmpty);
    bool checkIfStatusChanged(const Json::Value& status);
    // The daemon's report, or the last one while a slow reply is still under way; false while none has come.
    bool getCurrentStatus(Json::Value& status);

    const std::string& getCurrentTest() const { return currentTest; }
    int getTestSpeed() const { return testSpeed; }

    bool testMultisync = false;
    // The daemon's mode with its first letter upper-cased ("Player", "Remote", "Bridge").
    std::string modeName;

private:
    int outputTopPart(int y, int count);
    void outputBottomPart(int y, int count, bool ok, const Json::Value& status);
    void outputNetwork(int index, int y);
    void fillInNetworks();
    int getSignalStrength(const std::string& interfaceName);
    void readImage();
    bool loadWiFiImage(const std::string& variant);
    void displayWiFiQR();

    std::vector<std::string> lastLines;
    std::vector<std::string> networks;
    std::vector<int> signalStrength;
    int iterationCount = 0;
    std::string currentTest;
    int testSpeed = 500;
    int shownPage = 0;
    OLEDBitmap capeImage;
    OLEDBitmap qrImage;
    int socketFd = -1;
    bool hasSensors = false;
    StatusRequest statusRequest;
    Json::Value lastStatus; // null while the daemon has not answered
    std::unique_ptr<QLXMainMenu> mainMenu;
};
