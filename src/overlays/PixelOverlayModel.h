#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "overlays/SharedMemoryBlock.h"

// How a model is laid over the frame.
class PixelOverlayState {
public:
    enum PixelOverlayStates { Disabled = 0, Enabled = 1, Transparent = 2, TransparentRGB = 3 };

    PixelOverlayState(int s = Disabled) : state((uint8_t)s) {}
    // "Disabled"/"false"/"False"/"0", "Enabled"/"true"/"True"/"1", "Transparent", "TransparentRGB"/"Transparent RGB";
    // anything else is Disabled.
    explicit PixelOverlayState(const std::string& text);

    int getState() const { return state; }
    bool operator==(const PixelOverlayState& other) const { return state == other.state; }
    bool operator!=(const PixelOverlayState& other) const { return state != other.state; }

private:
    uint8_t state;
};

class PixelOverlayModel;

// Anything that animates a model. The model owns it from setRunningEffect until update() answers 0 or another
// effect replaces it.
class RunningEffect {
public:
    explicit RunningEffect(PixelOverlayModel* m) : model(m) {}
    virtual ~RunningEffect() = default;

    // Milliseconds until the next call; 0 when finished; -1 for one more call at the next opportunity.
    virtual int update() { return 0; }
    virtual const std::string& name() const = 0;

    PixelOverlayModel* model;
};

// A named rectangle of pixels laid over a run of channels. Its channel values live in the shared-memory block
// "/QLX-Model-Data-<name>"; the block "/QLX-Model-Overlay-Buffer-<name>" holds the same pixels in plain RGB order
// (width, height and a flags word first) for other processes to fill.
class PixelOverlayModel {
public:
    static constexpr uint32_t UNMAPPED = 0x800000;
    static constexpr int OVERLAY_HEADER = 12;

    // Throws std::invalid_argument for a configuration that cannot describe a model. Without shareData the
    // channel data stays private (a trial build that must not disturb a live model of the same name).
    explicit PixelOverlayModel(const Json::Value& config, bool shareData = true);
    virtual ~PixelOverlayModel();
    PixelOverlayModel(const PixelOverlayModel&) = delete;
    PixelOverlayModel& operator=(const PixelOverlayModel&) = delete;

    virtual void setState(const PixelOverlayState& newState);
    virtual void doOverlay(uint8_t* channels);
    virtual void setData(const uint8_t* data);
    virtual void setData(const uint8_t* data, int x, int y, int w, int h, const PixelOverlayState& compositing);

    const std::string& getName() const { return name; }
    const std::string& getType() const { return type; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    PixelOverlayState getState() const { return PixelOverlayState(state.load()); }
    int getStartChannel() const { return startChannel; }
    int getChannelCount() const { return channelCount; }
    int getChannelsPerNode() const { return channelsPerNode; }
    const std::vector<uint32_t>& getChannelMap() const { return channelMap; }
    const uint8_t* getChannelData() const { return channelData; }
    bool isSharedMemory() const { return dataBlock.isShared(); }
    void toJson(Json::Value& out) const { out = config; }

    void setPixelValue(int x, int y, int r, int g, int b);
    void getPixelValue(int x, int y, int& r, int& g, int& b) const;
    void setScaledData(const uint8_t* data, int srcW, int srcH);
    void clearData();
    void fillData(int r, int g, int b);
    // A channel range (absolute, 0-based; -1 for the model's first or last) set to one value, mapped channels only.
    void setValue(uint8_t value, int startCh = -1, int endCh = -1);
    void getDataJson(Json::Value& out, bool rle) const;

    uint8_t* getOverlayBuffer();
    void clearOverlayBuffer();
    void fillOverlayBuffer(int r, int g, int b);
    void setOverlayPixelValue(int x, int y, int r, int g, int b);
    void getOverlayPixelValue(int x, int y, int& r, int& g, int& b);
    void setOverlayBufferScaledData(const uint8_t* data, int srcW, int srcH);
    void setOverlayBufferDirty(bool dirty);
    bool overlayBufferIsDirty() const;
    void flushOverlayBuffer();

    void clear();
    void fill(int r, int g, int b);

    void setBufferIsDirty(bool dirty) { dirtyBuffer.store(dirty, std::memory_order_release); }
    bool needRefresh() const { return dirtyBuffer.load(std::memory_order_acquire) || overlayBufferIsDirty(); }

    void setChildState(const std::string& childName, const PixelOverlayState& childState, int x, int y, int w, int h);
    bool hasChildren() const { return childCount.load(std::memory_order_acquire) > 0; }

    void setRunningEffect(RunningEffect* effect, int firstUpdateMs);
    // Deletes the running effect, if any, and ends its periodic updates.
    void stopRunningEffect();
    int updateRunningEffects();
    bool isEffectRunning();
    std::string runningEffectName();
    std::recursive_mutex& getEffectLock() { return effectLock; }
    RunningEffect* getRunningEffect() { return runningEffect; }

    bool applyEffect(const std::string& autoEnable, const std::string& effectName,
                     const std::vector<std::string>& args);

    // Writes the model's pixels to <media>/images/<fileName> (a dated PNG when empty); false on any failure.
    bool saveOverlayAsImage(std::string fileName);

protected:
    struct Child {
        std::string name;
        PixelOverlayState state;
        int x, y, width, height;
    };

    // Specialised models keep their pixels three bytes each, whatever the configuration says (warned).
    static Json::Value withThreeChannelsPerNode(Json::Value config, const char* kind);

    bool flushChildren(uint8_t* dst);
    uint32_t* overlayFlags() const;
    void fillRGB(uint8_t* rgb) const;

    Json::Value config;
    std::string name;
    std::string type;
    int width = 1;
    int height = 1;
    std::atomic<int> state{PixelOverlayState::Disabled};
    int startChannel = 0;
    int channelCount = 0;
    int channelsPerNode = 3;
    std::vector<uint32_t> channelMap;
    uint8_t* channelData = nullptr;
    std::atomic<bool> dirtyBuffer{false};
    std::atomic<uint8_t*> overlayBuffer{nullptr};

    std::recursive_mutex effectLock;
    RunningEffect* runningEffect = nullptr;

    std::mutex childrenLock;
    std::vector<Child> children;
    std::atomic<int> childCount{0};

private:
    void buildChannelMap(const std::string& orientation, int stringCount, int strandsPerString, bool top, bool left);
    void buildCustomMap(const std::string& layout);
    void mapPixel(int pixel, int64_t node);

    SharedMemoryBlock dataBlock;
    std::mutex overlayCreateLock;
    SharedMemoryBlock overlayBlock;
};
