#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "httpserver.hpp"
#include "overlays/PixelOverlayModel.h"

// Owns the pixel-overlay models, lays the active ones and the channel overrides over every frame, drives the
// running effects' periodic updates on a thread of its own, and serves "/models" and "/overlays".
class PixelOverlayManager : public httpserver::http_resource {
public:
    using Reply = std::shared_ptr<httpserver::http_response>;

    static PixelOverlayManager INSTANCE;

    PixelOverlayManager() = default;
    ~PixelOverlayManager() override;

    // Models from <media>/config/model-overlays.json, then the periodic-update thread.
    void Initialize();
    // Stops every effect and the update thread, and deletes every model.
    void Shutdown();

    PixelOverlayModel* getModel(const std::string& name);
    // The same, kept alive for as long as the caller holds it.
    std::shared_ptr<PixelOverlayModel> getModelShared(const std::string& name);
    std::vector<std::string> getModelNames();
    // A model from its configuration ("Type" "Sub" and "FB" make the specialised kinds); false when the
    // configuration describes no model. A model of the same name is replaced.
    bool addModel(const Json::Value& config);
    void addAutoOverlayModel(const std::string& name, int startChannel, int channelCount, int channelsPerNode,
                             const std::string& orientation, const std::string& startCorner, int strings,
                             int strandsPerString);
    // The automatic model of a display: "FB - <device>", "/dev/" taken off the device, made at the given size
    // unless a model of that name exists (which is used as it is). Returns the name; empty, with nothing made, when
    // the device is empty or a size is below 1.
    std::string addAutoFBModel(std::string device, int width, int height, int pixelSize);
    // base when no model has that name, else the first free one of base-1, base-2, ...
    std::string unusedModelName(const std::string& base);
    // Stops the model's effect, then deletes it.
    bool removeModel(const std::string& name);

    bool hasActiveOverlays() const { return anyActive.load(std::memory_order_acquire); }
    void doOverlays(uint8_t* channels);
    void modelStateChanged(PixelOverlayModel* model, const PixelOverlayState& oldState,
                           const PixelOverlayState& newState);

    // One-channel overrides, 0-based channel.
    bool setOverride(int channel, int value);
    void removeOverride(int channel);
    void removeAllOverrides();

    void addPeriodicUpdate(int ms, PixelOverlayModel* model);
    void removePeriodicUpdate(PixelOverlayModel* model);
    // Runs every update due at `now` (the manager's clock, ms); returns when the next one is due, -1 for none.
    int64_t runDueUpdates(int64_t now);
    int64_t nowMS() const;
    // Tests replace the clock; null restores the monotonic one.
    void setClock(std::function<int64_t()> clock);

    // "#RRGGBB", "0xRRGGBB" or a decimal number as 0xRRGGBB; anything else is black.
    static int mapColor(const std::string& text);
    // A font file for a name of the font list; the default font for any other name.
    std::string mapFont(const std::string& name);
    std::vector<std::string> getFontNames();

    // Outputs create automatic models over their channels while this is set.
    std::atomic<bool> autoCreate{true};

    Reply render_GET(const httpserver::http_request& req) override;
    Reply render_POST(const httpserver::http_request& req) override;
    Reply render_PUT(const httpserver::http_request& req) override;
    Reply render_DELETE(const httpserver::http_request& req) override;

    // The request handlers behind the HTTP methods: an HTTP status and its JSON answer.
    int handleGet(const std::string& path, Json::Value& result);
    int handlePut(const std::string& path, const std::string& body, Json::Value& result);
    int handlePost(const std::string& path, const std::string& body, Json::Value& result);
    int handleDelete(const std::string& path, Json::Value& result);

private:
    using ModelPtr = std::shared_ptr<PixelOverlayModel>;

    static std::unique_ptr<PixelOverlayModel> createModel(const Json::Value& config);
    ModelPtr findModel(const std::string& name);
    ModelPtr findModel(const PixelOverlayModel* model);
    void insertModel(ModelPtr model);
    void retire(const ModelPtr& model);
    void rebuildActiveList();
    void updateAnyActive();
    void loadModelsFile();
    bool saveModelsFile();
    void replaceConfiguredModels(const Json::Value& list);
    void modelInfo(PixelOverlayModel& model, Json::Value& out);
    int putModel(const std::string& name, const std::string& action, const Json::Value& body, Json::Value& result);
    int putRange(const std::string& rest, const Json::Value& body, Json::Value& result);
    int getOverlays(const std::string& rest, Json::Value& result);
    void updateLoop();
    void scanFonts();

    // Guards the registry, the composited list and the overrides; recursive because models look their parents
    // up while being composited.
    std::recursive_mutex modelsLock;
    std::map<std::string, ModelPtr> models;
    std::vector<PixelOverlayModel*> active;
    std::map<int, uint8_t> overrides;
    std::atomic<bool> anyActive{false};
    // Held by a request that changes the configured models until the file holds the result.
    std::mutex modelSetLock;

    std::mutex updateLock;
    std::condition_variable updateWake;
    std::map<PixelOverlayModel*, int64_t> updates;
    mutable std::mutex clockLock;
    std::function<int64_t()> clock;
    std::thread updateThread;
    bool updateThreadRun = false;

    std::mutex fontsLock;
    std::map<std::string, std::string> fonts;
};
