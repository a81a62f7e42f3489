#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlays/PixelOverlayModel.h"
#include "playlist/PlaylistEntryBase.h"

class Picture;

// Shows a picture on a pixel overlay model. Given a file or a folder (pictures picked at random, each once per
// round), a thread of its own reads the next picture, fits it to the model (aspect kept, black bands) and keeps the
// fitted picture in a cache, so that playing the entry is one copy into the model.
class PlaylistEntryImage : public PlaylistEntryBase {
public:
    PlaylistEntryImage(Playlist* playlist, PlaylistEntryBase* parent = nullptr);
    ~PlaylistEntryImage() override;

    int Init(Json::Value& config) override;
    int StartPlaying() override;
    int Process() override;
    int Stop() override;
    void Dump() override;
    Json::Value GetConfig() override;

    // The cache file of a picture: the hash of its full path keeps same-named pictures of two folders apart.
    std::string CacheFileName(const std::string& path) const;

private:
    void SetFileList();
    std::string GetNextFile();
    void PrepImage();
    bool GetImageFromCache(const std::string& path, Picture& image);
    void CacheImage(const std::string& path, Picture& image);
    void PrepLoop();
    void WakePrepThread();
    void Draw();

    std::string m_imagePath;
    std::string m_imageFullPath;
    std::string m_imageFilename; // the picture drawn last
    std::string m_lastFile;      // guarded by m_bufferLock
    std::string m_cacheDir;
    std::vector<std::string> m_files; // used by the preparation thread only
    int m_width = 0;
    int m_height = 0;
    std::string m_modelName;
    PixelOverlayState m_modelOrigState;
    bool m_restoreModel = false;   // Init enabled the model: the destructor disables it again
    std::vector<uint8_t> m_buffer; // guarded by m_bufferLock
    unsigned m_randomSeed;

    std::atomic<bool> m_runLoop{false};
    std::atomic<bool> m_imagePrepped{false};
    std::atomic<bool> m_imageDrawn{false};
    // A preparation finished without finding any picture.
    std::atomic<bool> m_noPicture{false};
    bool m_prepWanted = false; // guarded by m_bufferLock
    std::mutex m_bufferLock;
    std::condition_variable m_prepSignal;
    std::thread m_prepThread;
};
