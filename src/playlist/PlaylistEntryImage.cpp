/*
 * Shows randomly picked pictures on a pixel overlay model, each prepared ahead of time by a worker
 * thread. Init starts the thread, which picks a file, takes it from the cache or scales it, and
 * fills m_buffer; StartPlaying or Process then draws the buffer and wakes the thread for the next
 * picture. m_bufferLock guards the buffer, and m_imagePrepped tells the playlist side that it
 * holds a picture not yet drawn. Without a file to show, m_noPicture lets Process finish the
 * entry.
 */
#include "playlist/PlaylistEntryImage.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "ImageModule.h"
#include "SafeJson.h"
#include "common.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {
// FNV-1a: stable from run to run, so cache names stay valid across restarts.
uint64_t pathHash(const std::string& text) {
    // The unsigned product wraps modulo 2^64, which the hash relies on. Reading the text as
    // unsigned char keeps bytes above 127 from being sign-extended and changing the result.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives 0 on failure, so a source that cannot be examined does not count as newer than its cache
// file.
time_t modificationTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}
} // namespace

PlaylistEntryImage::PlaylistEntryImage(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent), m_cacheDir(getQLXMediaDir("/cache")),
      m_randomSeed((unsigned)(uintptr_t)this + (unsigned)time(nullptr)) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryImage::PlaylistEntryImage()\n");
    m_type = "image";
}

PlaylistEntryImage::~PlaylistEntryImage() {
    {
        // The flag changes under the lock so the worker cannot miss it between testing its
        // condition and going to sleep. The join comes next because the thread uses this object's
        // members; it waits for a picture in progress.
        std::lock_guard<std::mutex> lock(m_bufferLock);
        m_runLoop = false;
    }
    m_prepSignal.notify_all();
    if (m_prepThread.joinable())
        m_prepThread.join();
    if (m_restoreModel) {
        if (PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(m_modelName)) {
            model->clear();
            model->setState(PixelOverlayState(PixelOverlayState::Disabled));
        }
    }
}

int PlaylistEntryImage::Init(Json::Value& config) {
    m_modelName = textOf(memberOf(config, "modelName"));
    if (m_modelName.empty()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Empty Pixel Overlay Model name\n");
        return 0;
    }
    PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(m_modelName);
    if (!model) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Invalid Pixel Overlay Model: '%s'\n", m_modelName.c_str());
        return 0;
    }
    m_width = model->getWidth();
    m_height = model->getHeight();
    m_modelOrigState = model->getState();
    // Only a model found disabled is switched on, and only that one is cleared and disabled again
    // by the destructor, even if a later check in Init fails.
    if (m_modelOrigState == PixelOverlayState(PixelOverlayState::Disabled)) {
        model->setState(PixelOverlayState(PixelOverlayState::Enabled));
        m_restoreModel = true;
    }
    const Json::Value& imagePath = memberOf(config, "imagePath");
    if (!imagePath.isString()) {
        LogErr(QLXLogger::INSTANCE.Playlist, "Missing imagePath\n");
        return 0;
    }
    m_imagePath = imagePath.asString();
    m_imageFullPath = startsWith(m_imagePath, "/") ? m_imagePath : getQLXMediaDir("/images/") + m_imagePath;
    // Three bytes per pixel: a 64 x 32 model needs 6144. The size_t cast comes first so the
    // product is not computed in int.
    m_buffer.assign((size_t)m_width * m_height * 3, 0);
    m_runLoop = true;
    m_imagePrepped = false;
    m_imageDrawn = false;
    m_prepWanted = true;
    // Buffer and flags must be set before the thread starts: with m_runLoop false PrepLoop would
    // return at once, and without m_prepWanted it would sleep instead of preparing the first
    // picture.
    if (!m_prepThread.joinable())
        m_prepThread = std::thread(&PlaylistEntryImage::PrepLoop, this);
    return PlaylistEntryBase::Init(config);
}

void PlaylistEntryImage::SetFileList() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryImage::SetFileList()\n");
    m_files.clear();
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(m_imageFullPath, ec)) {
        m_files.push_back(m_imageFullPath);
        return;
    }
    if (!fs::is_directory(m_imageFullPath, ec))
        return;
    // Regular files only (links followed): folders and dead links are no pictures. Unreadable folders are skipped.
    fs::recursive_directory_iterator it(m_imageFullPath, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code, so one unreadable file does not end the walk through ec.
        std::error_code fileError;
        if (it->is_regular_file(fileError))
            m_files.push_back(it->path().string());
    }
    if (ec)
        LogWarn(QLXLogger::INSTANCE.Playlist, "Error listing %s: %s\n", m_imageFullPath.c_str(), ec.message().c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "%d images in directory\n", (int)m_files.size());
}

std::string PlaylistEntryImage::GetNextFile() {
    bool rebuilt = false;
    while (true) {
        if (m_files.empty()) {
            // Once per call: a list whose files all vanished is read again, but not for ever.
            if (!rebuilt)
                SetFileList();
            rebuilt = true;
            if (m_files.empty()) {
                LogWarn(QLXLogger::INSTANCE.Playlist, "No files found in GetNextFile()\n");
                return "";
            }
        }
        // Picked files leave the list, so each is chosen once before the folder is read again;
        // three files are drawn from 3, then 2, then 1. Removing vanished files too is what ends
        // this loop.
        size_t index = (unsigned)rand_r(&m_randomSeed) % m_files.size();
        std::string path = m_files[index];
        m_files.erase(m_files.begin() + (long)index);
        if (FileExists(path)) {
            LogDebug(QLXLogger::INSTANCE.Playlist, "GetNextFile() = %s\n", path.c_str());
            return path;
        }
    }
}

// The hash of the full path separates files of the same name in different folders: /a/x.jpg and
// /b/x.jpg both end in -x.jpg.png but differ in the 16 hex digits. The model size is not part of
// the name, so PrepImage has to check the size.
std::string PlaylistEntryImage::CacheFileName(const std::string& path) const {
    char hash[17];
    snprintf(hash, sizeof(hash), "%016llx", (unsigned long long)pathHash(path));
    return m_cacheDir + "/pei-" + hash + "-" + fileNameOf(path) + ".png";
}

// True means that a cache file no older than the source exists, not that it could be read; the
// caller's size check decides whether the picture is usable.
bool PlaylistEntryImage::GetImageFromCache(const std::string& path, Picture& image) {
    std::string cacheFile = CacheFileName(path);
    if (!FileExists(cacheFile) || modificationTime(path) > modificationTime(cacheFile))
        return false;
    try {
        image.Read(cacheFile);
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.Playlist, "GraphicsMagick exception reading %s: %s\n", cacheFile.c_str(), e.what());
    }
    return true;
}

// Replaced whole, so a reader never sees half a picture. A cache that cannot be written only costs the next use its
// scaling: the picture is still shown.
void PlaylistEntryImage::CacheImage(const std::string& path, Picture& image) {
    std::string cacheFile = CacheFileName(path);
    try {
        std::error_code ec;
        std::filesystem::create_directories(m_cacheDir, ec);
        PutFileContents(cacheFile, image.Encode("PNG"));
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.Playlist, "GraphicsMagick exception writing %s: %s\n", cacheFile.c_str(), e.what());
    }
}

void PlaylistEntryImage::PrepImage() {
    std::string path = GetNextFile();
    m_noPicture = path.empty();
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(m_bufferLock);
    if (path == m_lastFile) { // the buffer still holds it
        m_imagePrepped = true;
        return;
    }
    // Remembered even if decoding fails below; the same file picked again then reuses the black
    // buffer.
    m_lastFile = path;
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    try {
        ImageModule* images = ImageModule::Get();
        if (!images)
            throw std::runtime_error("no image library");
        std::unique_ptr<Picture> image = images->NewPicture();
        auto exactSize = [&] { return image->Columns() == m_width && image->Rows() == m_height; };
        if (!GetImageFromCache(path, *image) || !exactSize()) {
            image->Read(path);
            if (!exactSize()) {
                image->Fit(m_width, m_height);
                CacheImage(path, *image);
            }
        }
        std::vector<uint8_t> rgb = image->Pixels("RGB", false);
        // A picture smaller than the model (a damaged file) leaves the rest black.
        memcpy(m_buffer.data(), rgb.data(), std::min(rgb.size(), m_buffer.size()));
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.Playlist, "GraphicsMagick exception reading %s: %s\n", path.c_str(), e.what());
    }
    // Set after a failure too, so a black frame is drawn and the playlist goes on instead of
    // waiting.
    m_imagePrepped = true;
}

void PlaylistEntryImage::PrepLoop() {
    pthread_setname_np(pthread_self(), "qlx-image");
    std::unique_lock<std::mutex> lock(m_bufferLock);
    while (m_runLoop) {
        if (m_prepWanted) {
            // Cleared before the work, so a wake-up that arrives meanwhile causes another round.
            m_prepWanted = false;
            if (!m_imagePrepped) {
                // PrepImage locks the same mutex, which is not recursive, so it must be released
                // first.
                lock.unlock();
                PrepImage();
                lock.lock();
            }
        }
        m_prepSignal.wait(lock, [this] { return !m_runLoop || m_prepWanted; });
    }
}

// Must be called without m_bufferLock held, since it takes the lock itself; Draw closes its locked
// block first.
void PlaylistEntryImage::WakePrepThread() {
    {
        std::lock_guard<std::mutex> lock(m_bufferLock);
        m_prepWanted = true;
    }
    m_prepSignal.notify_one();
}

void PlaylistEntryImage::Draw() {
    {
        std::lock_guard<std::mutex> lock(m_bufferLock);
        PixelOverlayModel* model = PixelOverlayManager::INSTANCE.getModel(m_modelName);
        if (!model) {
            LogErr(QLXLogger::INSTANCE.Playlist, "Invalid Pixel Overlay Model: '%s'\n", m_modelName.c_str());
            return;
        }
        model->setData(m_buffer.data());
        // Kept apart from m_lastFile, which the worker changes as soon as it prepares the next
        // picture.
        m_imageFilename = m_lastFile;
    }
    m_imageDrawn = true;
    // Must be cleared before the wake-up, or PrepLoop would see a picture still waiting and
    // prepare nothing.
    m_imagePrepped = false;
    WakePrepThread();
}

int PlaylistEntryImage::StartPlaying() {
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    if (m_imagePrepped)
        Draw();
    else
        WakePrepThread();
    return PlaylistEntryBase::StartPlaying();
}

int PlaylistEntryImage::Process() {
    if (m_imagePrepped && !m_imageDrawn)
        Draw();
    if (m_imageDrawn) {
        FinishPlay();
    } else if (m_noPicture && !m_imagePrepped) {
        // An empty or missing folder would otherwise hold the playlist for ever.
        LogWarn(QLXLogger::INSTANCE.Playlist, "No picture to show from %s\n", m_imageFullPath.c_str());
        FinishPlay();
    }
    return PlaylistEntryBase::Process();
}

int PlaylistEntryImage::Stop() {
    FinishPlay();
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryImage::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "Image Path     : %s\n", m_imagePath.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Image Full Path: %s\n", m_imageFullPath.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Model Name     : %s\n", m_modelName.c_str());
}

Json::Value PlaylistEntryImage::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    result["imagePath"] = m_imagePath;
    result["modelName"] = m_modelName;
    // The name of the picture last drawn, without its folder; empty until the first one is drawn.
    result["imageFilename"] = fileNameOf(m_imageFilename);
    return result;
}
