#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "FrameBufferDevice.h"

enum ImageTransitionType {
    IMAGE_TRANSITION_CONFIGURED = -1,
    IMAGE_TRANSITION_RANDOM = -2,
    IMAGE_TRANSITION_NORMAL = 0,
    IMAGE_TRANSITION_SLIDE_UP,
    IMAGE_TRANSITION_SLIDE_DOWN,
    IMAGE_TRANSITION_SLIDE_LEFT,
    IMAGE_TRANSITION_SLIDE_RIGHT,
    IMAGE_TRANSITION_WIPE_UP,
    IMAGE_TRANSITION_WIPE_DOWN,
    IMAGE_TRANSITION_WIPE_LEFT,
    IMAGE_TRANSITION_WIPE_RIGHT,
    IMAGE_TRANSITION_WIPE_TO_H_CENTER,
    IMAGE_TRANSITION_WIPE_FROM_H_CENTER,
    IMAGE_TRANSITION_HORZ_BLINDS_OPEN,
    IMAGE_TRANSITION_HORZ_BLINDS_CLOSE,
    IMAGE_TRANSITION_MOSAIC,
    IMAGE_TRANSITION_COUNT
};

// One video display, through DRM/KMS dumb buffers or fbdev. RGB images are enlarged to PixelSize squares, converted
// to the display's pixel format and shown on one of its pages, optionally through a transition drawn by a thread
// of its own. Pixel outputs may instead write the pages themselves and present them with NextPage/SyncDisplay, or
// with "AutoSync" mark them in pageReady for the thread to present at the next vertical blank.
class FrameBuffer {
public:
    FrameBuffer();
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    bool FBInit(const Json::Value& config);
    // image: pixelsWide x pixelsHigh RGB pixels, rows from the top. draw 0 converts into outputBuffer for the next
    // FBStartDraw; otherwise (with PixelSize 1) straight into the write page.
    void FBCopyData(const uint8_t* image, int draw = 0);
    void FBStartDraw(int transition = IMAGE_TRANSITION_CONFIGURED);

    void NextPage(bool display = false);
    void SyncDisplay(bool force = false);
    void Clear();
    void ClearAllPages();
    void Dump();

    std::string name;
    std::string device;
    int x = -1;
    int y = -1;
    int width = 0;
    int height = 0;
    int bitsPerPixel = -1;
    uint8_t* mapping = nullptr;
    // One start per page.
    std::vector<uint8_t*> pageBuffers;
    int pageSize = 0;
    int pixelSize = 1;
    int pixelsWide = 0;
    int pixelsHigh = 0;
    int transitionType = IMAGE_TRANSITION_NORMAL;
    std::atomic<int> currentTransition{IMAGE_TRANSITION_NORMAL};
    bool autoSync = false;
    // With auto-sync: a writer sets a page's flag once the page is complete.
    std::unique_ptr<std::atomic<bool>[]> pageReady;
    std::atomic<int> writePage{0};
    std::atomic<int> displayPage{0};
    int pages = 2;
    int totalSize = 0;
    int rowStride = 0;
    int rowPadding = 0;

private:
    bool InitializeFrameBuffer();
    bool InitializeFrameBufferDRM();
    bool InitializeFrameBufferIOCTL();
    bool SetUpDRMConnector(int card, const DRMConnectorInfo& connector);
    bool CreateDRMPage(int page, bool optional);
    bool FitsDisplay(int displayWidth, int displayHeight);
    void BuildRGB565Map();
    void DestroyFrameBuffer();
    void DestroyFrameBufferDRM();
    void DestroyFrameBufferIOCTL();
    void ShowPage(int page, bool& shownBefore);
    void WaitForVSync();

    void DrawLoop();
    void SyncLoopFB();
    void Draw(int transition);
    // Sleeps `microseconds` past the previous step's deadline.
    void Pause(int microseconds);
    int RowStep() const;
    int WipePause() const;
    int Random();
    uint8_t* WritePageBuffer() { return pageBuffers[writePage.load()]; }
    // Rows first..first+count-1 of the new image into the write page from row `target` (-1: the same rows).
    void CopyRows(int first, int count, int target = -1);
    void DrawSquare(int x, int y, int w, int h, int srcX = -1, int srcY = -1);
    void ConvertRow(const uint8_t* image, uint8_t* target, const uint8_t* last);

    void FBDrawNormal();
    void FBDrawSlideUp();
    void FBDrawSlideDown();
    void FBDrawSlideLeft();
    void FBDrawSlideRight();
    void FBDrawWipeUp();
    void FBDrawWipeDown();
    void FBDrawWipeLeft();
    void FBDrawWipeRight();
    void FBDrawWipeToHCenter();
    void FBDrawWipeFromHCenter();
    void FBDrawHorzBlindsOpen();
    void FBDrawHorzBlindsClose();
    void FBDrawMosaic();

    FrameBufferDevice* dev = nullptr;
    int fd = -1;
    std::vector<uint8_t> outputBuffer;
    std::mutex randomLock;
    unsigned randomSeed;
    std::atomic<bool> running{false};
    std::atomic<bool> newData{false};
    std::unique_ptr<std::thread> drawThread;
    // Held by every transition for its whole run and by the direct form of FBCopyData.
    std::mutex bufferLock;
    std::mutex wakeLock;
    bool wakeRequested = false;
    std::condition_variable drawCondition;
    timespec stepDeadline{};
    timespec syncDeadline{};
    std::vector<uint8_t> lastFrame;

    bool useDRM = false;
    uint32_t connectorId = 0;
    uint32_t crtcId = 0;
    drmModeModeInfo mode{};
    uint32_t fbIds[2] = {0, 0};
    DRMDumbBuffer dumbBuffers[2];
    // The first presentation of each path sets the CRTC; later ones flip.
    bool syncShown = false;
    bool syncLoopShown = false;

    fb_var_screeninfo vInfo{};
    fb_fix_screeninfo fInfo{};
    int consoleFd = -1;
    std::vector<uint16_t> RGB565Map;
};
