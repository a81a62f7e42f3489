#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "settings.h"

// What discovery learns about a device on the network that answers HTTP: its vendor, model, firmware and channel
// ranges, told from its front page and, for most families, one further request to the device.
class NetworkController {
public:
    explicit NetworkController(const std::string& ip);

    // A new record for the first family that recognises the device (the caller deletes it), or null.
    static NetworkController* DetectControllerViaHTML(const std::string& ip, const std::string& html);

    // How the detectors fetch a device's pages; urlGet unless a test or fuzz target puts its own in place.
    using HTTPGet = bool (*)(const std::string& url, std::string& response);
    static void SetHTTPGet(HTTPGet get);

    void DumpControllerInfo();

    std::string ip;
    std::string hostname;
    std::string vendor = "Unknown";
    std::string vendorURL = "Unknown";
    int32_t typeId = 0;
    std::string typeStr = "Unknown";
    std::string ranges = "0-0";
    std::string version = "Unknown";
    std::string uuid = "Unknown";
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    qlxMode systemMode = PLAYER_MODE;
    bool multiSyncEnabled = false;

private:
    bool DetectQLX(const std::string& ip, const std::string& html);
    bool DetectVantorController(const std::string& ip, const std::string& html);
    bool DetectSanDevicesController(const std::string& ip, const std::string& html);
    bool DetectESPixelStickController(const std::string& ip, const std::string& html);
    bool DetectAlphaPixController(const std::string& ip, const std::string& html);
    bool DetectHinksPixController(const std::string& ip, const std::string& html);
    bool DetectDIYLEDExpressController(const std::string& ip, const std::string& html);
    bool DetectWLEDController(const std::string& ip, const std::string& html);

    void setVantorNameAndVersion(const std::string& status, const std::string& html);
    // majorVersion from the start of version, minorVersion from after its first ".".
    void splitVersion();
    // The firmware version from the first of the patterns found in the page; false when none is.
    bool versionFromPage(const std::string& html, std::initializer_list<const char*> patterns);
    void bridge(const std::string& vendorName, const std::string& url, int type, const std::string& model);
};
