/*
 * Keeps the overlay models by name, lays them over each channel frame passed to doOverlays, and
 * answers the HTTP requests that change them. Initialize loads the models and starts a thread that
 * runs effect updates when they fall due; Shutdown ends that thread before it removes the models.
 * modelsLock guards the models, the active list and the channel overrides, while updateLock guards
 * the schedule and the thread's run flag. modelSetLock keeps a POST or DELETE, with the file it
 * saves, from mixing with another. Shared pointers keep a model alive while a request or update
 * still uses it.
 */
#include "overlays/PixelOverlayManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <pthread.h>

#include "MainLoopWake.h"
#include "SafeJson.h"
#include "Sequence.h"
#include "common.h"
#include "jsonutils.h"
#include "log.h"
#include "overlays/PixelOverlayEffects.h"
#include "overlays/PixelOverlayModelFB.h"
#include "overlays/PixelOverlayModelSub.h"
#include "settings.h"

using httpserver::http_request;

PixelOverlayManager PixelOverlayManager::INSTANCE;

namespace {

const char* const MODELS_FILE = "/config/model-overlays.json";
const char* const FONT_FOLDER = "/usr/share/fonts/truetype";
const char* const DEFAULT_FONT = "DejaVuSans";

// Reads the mark from the model's own configuration. Auto-created models are left out of the saved
// file and survive a POST of a new set.
bool isAutoCreated(const PixelOverlayModel& model) {
    Json::Value config;
    model.toJson(config);
    return config.isObject() && config["autoCreated"].isBool() && config["autoCreated"].asBool();
}

// The text after prefix when text starts with it.
bool afterPrefix(const std::string& text, const std::string& prefix, std::string& rest) {
    if (!startsWith(text, prefix))
        return false;
    rest = text.substr(prefix.size());
    return true;
}

bool parseBody(const std::string& body, Json::Value& out) {
    return LoadJsonFromString(body, out) && out.isObject();
}

// An integer member inside [low, high]; false when it is missing, of another kind or out of range.
bool intMember(const Json::Value& body, const char* key, int low, int high, int& out) {
    // JsonCpp counts 3.0 as integral but not 3.5. Numbers too large for a signed 64-bit value are
    // compared as unsigned, because asInt64 would throw on them.
    const Json::Value& v = memberOf(body, key);
    if (!v.isIntegral() || (v.isInt64() && (v.asInt64() < low || v.asInt64() > high)) ||
        (!v.isInt64() && v.asUInt64() > (uint64_t)high))
        return false;
    out = (int)v.asInt64();
    return true;
}

// Accepts only the JSON value true; 1 and "true" do not count, which matters for the delete
// requests.
bool trueMember(const Json::Value& body, const char* key) {
    const Json::Value& v = memberOf(body, key);
    return v.isBool() && v.asBool();
}

// Returns the code it was given, so a handler can fill in the result and leave in a single
// statement.
int answer(Json::Value& result, int code, const std::string& message) {
    result["Status"] = code == 200 ? "OK" : "ERROR";
    result["Message"] = message;
    return code;
}

int notFound(Json::Value& result, const std::string& what) {
    return answer(result, 404, what + " not found");
}

// A channel number of the range paths: decimal digits only, 1 up to the channel buffer's size.
bool rangeChannel(const std::string& text, int& channel) {
    // Eight digits at most keep the number far inside the range of int, so atoi cannot overflow.
    // Leading zeros are accepted: "007" is channel 7.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    channel = atoi(text.c_str());
    return channel >= 1 && channel <= QLXD_MAX_CHANNELS;
}

} // namespace

PixelOverlayManager::~PixelOverlayManager() {
    Shutdown();
}

// A missing or unknown type gives a plain PixelOverlayModel. Constructors refuse a configuration
// by throwing; this is turned into a null pointer, so one bad entry does not stop the loading of
// the others.
std::unique_ptr<PixelOverlayModel> PixelOverlayManager::createModel(const Json::Value& config) {
    // isObject must come first, since JsonCpp throws when a member is asked of an array or a text.
    if (!config.isObject() || !config["Name"].isString() || config["Name"].asString().empty()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Overlay model configuration without a name\n");
        return nullptr;
    }
    try {
        std::string type = config["Type"].isString() ? config["Type"].asString() : "";
        if (type == "Sub")
            return std::make_unique<PixelOverlayModelSub>(config);
        if (type == "FB")
            return std::make_unique<PixelOverlayModelFB>(config);
        return std::make_unique<PixelOverlayModel>(config);
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Overlay model %s refused: %s\n", config["Name"].asString().c_str(),
               e.what());
        return nullptr;
    }
}

// A second call reads fonts and models again but starts no second thread. Assigning to a
// std::thread that is still running would end the process.
void PixelOverlayManager::Initialize() {
    scanFonts();
    loadModelsFile();
    std::lock_guard<std::mutex> lock(updateLock);
    if (updateThreadRun)
        return;
    updateThreadRun = true;
    updateThread = std::thread([this] { updateLoop(); });
}

// Can run more than once, as the destructor calls it again: the second time there is no thread to
// join and no model left.
void PixelOverlayManager::Shutdown() {
    {
        // The flag changes under the lock, so the update thread cannot miss the wake-up between
        // testing the flag and starting to wait.
        std::lock_guard<std::mutex> lock(updateLock);
        updateThreadRun = false;
    }
    updateWake.notify_all();
    // Joined with updateLock released, because the thread needs that lock to leave its wait. After
    // this no update runs while the models are taken away.
    if (updateThread.joinable())
        updateThread.join();
    for (const auto& name : getModelNames())
        removeModel(name);
    removeAllOverrides();
}

// A '/' in the wanted name is looked up as '_', so "Hall/Left" finds "Hall_Left". The returned
// pointer keeps the model alive even when it is removed in the meantime.
PixelOverlayManager::ModelPtr PixelOverlayManager::findModel(const std::string& name) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '/', '_');
    // The lock is recursive because removeModel calls this while already holding it.
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    auto it = models.find(key);
    return it == models.end() ? nullptr : it->second;
}

// Compares addresses without following the pointer, so it can be asked about a model that may be
// gone. The update pass relies on this.
PixelOverlayManager::ModelPtr PixelOverlayManager::findModel(const PixelOverlayModel* model) {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    for (const auto& [name, m] : models)
        if (m.get() == model)
            return m;
    return nullptr;
}

// The plain pointer does not keep the model alive; code that must outlast a removal takes
// getModelShared.
PixelOverlayModel* PixelOverlayManager::getModel(const std::string& name) {
    return findModel(name).get();
}

std::shared_ptr<PixelOverlayModel> PixelOverlayManager::getModelShared(const std::string& name) {
    return findModel(name);
}

// Returns a copy, so callers can add or remove models while going through it. They must look each
// name up again and expect null.
std::vector<std::string> PixelOverlayManager::getModelNames() {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    std::vector<std::string> names;
    for (const auto& [name, m] : models)
        names.push_back(name);
    return names;
}

void PixelOverlayManager::insertModel(ModelPtr model) {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    // std::move only marks the pointer; it is emptied by the assignment itself, after getName has
    // been called.
    models[model->getName()] = std::move(model);
    rebuildActiveList();
}

bool PixelOverlayManager::addModel(const Json::Value& config) {
    if (config.isObject() && config["Name"].isString())
        removeModel(config["Name"].asString()); // its shared memory goes before the new model claims the name
    std::unique_ptr<PixelOverlayModel> model = createModel(config);
    if (!model)
        return false;
    // Other processes find the overlay block as soon as the model exists.
    model->getOverlayBuffer();
    insertModel(ModelPtr(std::move(model)));
    return true;
}

void PixelOverlayManager::addAutoOverlayModel(const std::string& name, int startChannel, int channelCount,
                                              int channelsPerNode, const std::string& orientation,
                                              const std::string& startCorner, int strings, int strandsPerString) {
    Json::Value config;
    config["Name"] = name;
    config["Type"] = "Channel";
    // Callers count channels from 0 and the configuration counts from 1, so channel 0 is written
    // as 1.
    config["StartChannel"] = startChannel + 1;
    config["ChannelCount"] = channelCount;
    config["ChannelCountPerNode"] = channelsPerNode;
    // Every text except "V" and "vertical" means horizontal.
    config["Orientation"] = orientation == "V" || orientation == "vertical" ? "vertical" : "horizontal";
    config["StartCorner"] = startCorner;
    config["StringCount"] = strings;
    config["StrandsPerString"] = strandsPerString;
    config["autoCreated"] = true;
    addModel(config);
}

// "/dev/fb0" and "fb0" both lead to the name "FB - fb0". A model that already has this name is
// kept with its own size, and an unusable device or size gives an empty text.
std::string PixelOverlayManager::addAutoFBModel(std::string device, int width, int height, int pixelSize) {
    if (device.rfind("/dev/", 0) == 0)
        device.erase(0, 5);
    if (device.empty() || width < 1 || height < 1)
        return "";
    std::string name = "FB - " + device;
    if (!findModel(name)) {
        Json::Value config;
        config["Name"] = name;
        config["Type"] = "FB";
        config["Width"] = width;
        config["Height"] = height;
        config["PixelSize"] = pixelSize;
        config["Device"] = device;
        config["autoCreated"] = true;
        addModel(config);
    }
    return name;
}

// Tries the plain name, then name-1, name-2 and so on. The result is looked up, not reserved.
std::string PixelOverlayManager::unusedModelName(const std::string& base) {
    std::string name = base;
    for (int n = 1; findModel(name); n++)
        name = base + "-" + std::to_string(n);
    return name;
}

// Takes a model out of service after it has left the map: its effect is stopped and its address
// leaves the update schedule.
void PixelOverlayManager::retire(const ModelPtr& model) {
    model->stopRunningEffect();
    removePeriodicUpdate(model.get());
}

bool PixelOverlayManager::removeModel(const std::string& name) {
    // Declared outside the locked block, so this reference keeps the model alive until retire has
    // finished with it.
    ModelPtr model;
    {
        std::lock_guard<std::recursive_mutex> lock(modelsLock);
        model = findModel(name);
        if (!model)
            return false;
        models.erase(model->getName());
        // Sub-models refer to their parent, so they must let go of it before it can be destroyed.
        for (const auto& [n, m] : models)
            if (auto* sub = dynamic_cast<PixelOverlayModelSub*>(m.get()))
                sub->forgetParent(model.get());
        // The active list holds plain pointers. Rebuilding it under the same lock keeps doOverlays
        // from meeting a removed model.
        rebuildActiveList();
    }
    // Called with modelsLock released, so stopping the effect does not hold up an output frame.
    retire(model);
    return true;
}

// Needs modelsLock held, as its callers do. Pass 0 collects the sub-models and pass 1 all others,
// each in name order.
void PixelOverlayManager::rebuildActiveList() {
    active.clear();
    // Sub-models push into their parents before the parents are laid over the frame.
    for (int pass = 0; pass < 2; pass++) {
        for (const auto& [name, m] : models) {
            bool isSub = dynamic_cast<PixelOverlayModelSub*>(m.get()) != nullptr;
            // A disabled model with children stays in the list, because its sub-models still
            // deliver their pixels through it.
            if (isSub == (pass == 0) && (m->getState() != PixelOverlayState::Disabled || m->hasChildren()))
                active.push_back(m.get());
        }
    }
    updateAnyActive();
}

// exchange returns the former value, so the main loop is woken only on the change from nothing
// active to something active. A single channel override is enough to count as active.
void PixelOverlayManager::updateAnyActive() {
    bool nowActive = !active.empty() || !overrides.empty();
    if (nowActive && !anyActive.exchange(true, std::memory_order_acq_rel))
        MainLoopWake::INSTANCE.Wake(); // the loop starts the output thread for it
    else
        anyActive.store(nowActive, std::memory_order_release);
}

// Which model changed and how does not matter: the list is rebuilt from the states of all models.
void PixelOverlayManager::modelStateChanged(PixelOverlayModel*, const PixelOverlayState&, const PixelOverlayState&) {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    rebuildActiveList();
}

// Writes the active models into one frame of channel data. The lock stays held throughout, because
// the list holds plain pointers that removeModel may otherwise outdate.
void PixelOverlayManager::doOverlays(uint8_t* channels) {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    for (PixelOverlayModel* m : active) {
        if (m->overlayBufferIsDirty())
            m->flushOverlayBuffer();
        m->doOverlay(channels);
    }
    // Overrides come last and so win over every model. The index needs no test here, as
    // setOverride lets in only channels within the buffer.
    for (const auto& [channel, value] : overrides)
        channels[channel] = value;
}

// Channels count from 0 here, while the HTTP paths count from 1. A second value for the same
// channel replaces the first.
bool PixelOverlayManager::setOverride(int channel, int value) {
    if (channel < 0 || channel >= QLXD_MAX_CHANNELS || value < 0 || value > 255)
        return false;
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    overrides[channel] = (uint8_t)value;
    updateAnyActive();
    return true;
}

void PixelOverlayManager::removeOverride(int channel) {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    overrides.erase(channel);
    updateAnyActive();
}

void PixelOverlayManager::removeAllOverrides() {
    std::lock_guard<std::recursive_mutex> lock(modelsLock);
    overrides.clear();
    updateAnyActive();
}

int64_t PixelOverlayManager::nowMS() const {
    // clockLock is held during the call of an installed clock, so that function must not call
    // nowMS or setClock itself.
    std::lock_guard<std::mutex> lock(clockLock);
    if (clock)
        return clock();
    // The steady clock does not jump when the system time is set. Its starting point has no
    // meaning, so only differences between two readings are useful.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PixelOverlayManager::setClock(std::function<int64_t()> c) {
    std::lock_guard<std::mutex> lock(clockLock);
    clock = std::move(c);
}

// Schedules the model's next update. Each model has one entry, so a new call replaces the earlier
// time; a negative wait counts as zero.
void PixelOverlayManager::addPeriodicUpdate(int ms, PixelOverlayModel* model) {
    int64_t due = nowMS() + std::max(ms, 0);
    {
        std::lock_guard<std::mutex> lock(updateLock);
        updates[model] = due;
    }
    // The thread may be waiting for a later time, so it has to work out its wait again.
    updateWake.notify_all();
}

void PixelOverlayManager::removePeriodicUpdate(PixelOverlayModel* model) {
    std::lock_guard<std::mutex> lock(updateLock);
    updates.erase(model);
}

// Runs the effects due at the given time and returns when the next one is due, or -1 when none is
// scheduled.
int64_t PixelOverlayManager::runDueUpdates(int64_t now) {
    std::vector<PixelOverlayModel*> due;
    {
        std::lock_guard<std::mutex> lock(updateLock);
        for (auto it = updates.begin(); it != updates.end();) {
            if (it->second <= now) {
                due.push_back(it->first);
                // The entry goes before the update runs. If the model has one again afterwards, it
                // was made by an effect installed in the meantime.
                it = updates.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Updates run without updateLock, because an effect may schedule a model through
    // addPeriodicUpdate, which takes this non-recursive lock itself.
    for (PixelOverlayModel* m : due) {
        // The model may have been removed since its address was collected. Finding it again
        // confirms that it exists and keeps it alive during the update.
        ModelPtr model = findModel(m);
        if (!model)
            continue;
        // The result is the wait until the next pass. At a time of 5000, 25 schedules 5025 and -1
        // schedules 5000, so it is due at once; 0 means finished and schedules nothing.
        int next = model->updateRunningEffects();
        if (next == 0)
            continue;
        std::lock_guard<std::mutex> lock(updateLock);
        // An effect installed meanwhile keeps its own first update.
        updates.try_emplace(m, now + std::max(next, 0));
    }
    std::lock_guard<std::mutex> lock(updateLock);
    int64_t next = -1;
    for (const auto& [m, t] : updates)
        if (next < 0 || t < next)
            next = t;
    return next;
}

void PixelOverlayManager::updateLoop() {
    // Linux allows 15 characters for a thread name, and a longer one is refused.
    pthread_setname_np(pthread_self(), "qlx-overlays");
    std::unique_lock<std::mutex> lock(updateLock);
    while (updateThreadRun) {
        // The earliest time is worked out afresh in every round, so a wake-up without a cause does
        // no harm.
        int64_t next = -1;
        for (const auto& [m, t] : updates)
            if (next < 0 || t < next)
                next = t;
        int64_t now = nowMS();
        if (next < 0) {
            // With nothing scheduled the thread sleeps until addPeriodicUpdate or Shutdown wakes
            // it. Waiting releases updateLock, which lets them in.
            updateWake.wait(lock);
            continue;
        }
        if (next > now) {
            // The remaining time is added to the steady clock, because the schedule may follow a
            // clock of another origin set by setClock. A wait of any length can still be cut short
            // by a notification.
            updateWake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(next - now));
            continue;
        }
        // runDueUpdates takes updateLock itself, so it has to be free during the call.
        lock.unlock();
        runDueUpdates(now);
        lock.lock();
    }
}

// Reads "#FF8000" and "0xFF8000" as hexadecimal and plain digits as decimal, so "255" is full
// blue. Text without digits or with anything after them gives 0, which is black.
int PixelOverlayManager::mapColor(const std::string& text) {
    const char* digits = text.c_str();
    int base = 10;
    if (text.size() > 1 && text[0] == '#') {
        digits++;
        base = 16;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits += 2;
        base = 16;
    }
    char* end = nullptr;
    unsigned long v = strtoul(digits, &end, base);
    if (end == digits || *end != '\0')
        return 0;
    // Keeps the lowest 24 bits, so "#80FF0000" gives the same red as "#FF0000".
    return (int)(v & 0xFFFFFF);
}

void PixelOverlayManager::scanFonts() {
    // Collected in a local map, so fontsLock is not held while the folders are read. A missing
    // folder sets the error code instead of throwing and leaves the map empty.
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(FONT_FOLDER, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        // Fonts are known by file name without extension; of two files with the same stem, the one
        // met later is kept.
        if (it->is_regular_file(ec) && (path.extension() == ".ttf" || path.extension() == ".otf"))
            found[path.stem().string()] = path.string();
    }
    std::lock_guard<std::mutex> lock(fontsLock);
    fonts = std::move(found);
}

std::vector<std::string> PixelOverlayManager::getFontNames() {
    // The test has a locked block of its own, because scanFonts takes the same non-recursive lock.
    bool known;
    {
        std::lock_guard<std::mutex> lock(fontsLock);
        known = !fonts.empty();
    }
    if (!known)
        scanFonts(); // fonts installed after start-up
    std::lock_guard<std::mutex> lock(fontsLock);
    std::vector<std::string> names;
    for (const auto& [name, path] : fonts)
        names.push_back(name);
    return names;
}

// Gives the path of the named font, or of the default font when the name is unknown, or of the
// first font in name order when that is missing too. With no fonts found at all the name is
// returned unchanged.
std::string PixelOverlayManager::mapFont(const std::string& name) {
    if (getFontNames().empty())
        return name;
    std::lock_guard<std::mutex> lock(fontsLock);
    auto it = fonts.find(name);
    if (it == fonts.end())
        it = fonts.find(DEFAULT_FONT);
    return it == fonts.end() ? fonts.begin()->second : it->second;
}

void PixelOverlayManager::loadModelsFile() {
    std::string path = getQLXMediaDir(MODELS_FILE);
    // A missing file is normal and means no configured models, so it is not logged.
    if (!FileExists(path))
        return;
    Json::Value root;
    if (!LoadJsonFromFile(path, root) || !root.isObject()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not read overlay models from %s\n", path.c_str());
        return;
    }
    // Without a boolean in the file the present setting stays.
    if (root["autoCreate"].isBool())
        autoCreate = root["autoCreate"].asBool();
    const Json::Value& list = memberOf(root, "models");
    if (list.isArray())
        for (const auto& config : list)
            addModel(config);
}

bool PixelOverlayManager::saveModelsFile() {
    Json::Value root;
    root["autoCreate"] = autoCreate.load();
    // Set to an array explicitly, so that a set without models is saved as an empty list and not
    // as null.
    root["models"] = Json::Value(Json::arrayValue);
    {
        std::lock_guard<std::recursive_mutex> lock(modelsLock);
        for (const auto& [name, m] : models) {
            if (isAutoCreated(*m))
                continue;
            Json::Value config;
            m->toJson(config);
            root["models"].append(config);
        }
    }
    // The file is written after modelsLock is released, so a slow disk does not hold up
    // doOverlays.
    std::string path = getQLXMediaDir(MODELS_FILE);
    if (!PutFileContents(path, SaveJsonToString(root))) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Could not save overlay models to %s\n", path.c_str());
        return false;
    }
    return true;
}

// Auto-created models stay unless an entry in the list has the same name, in which case addModel
// replaces them.
void PixelOverlayManager::replaceConfiguredModels(const Json::Value& list) {
    for (const auto& name : getModelNames()) {
        ModelPtr m = findModel(name);
        if (m && !isAutoCreated(*m))
            removeModel(name);
    }
    for (const auto& config : list)
        addModel(config);
}

void PixelOverlayManager::modelInfo(PixelOverlayModel& model, Json::Value& out) {
    Json::Value config;
    model.toJson(config);
    out["Name"] = model.getName();
    out["Type"] = model.getType();
    // Channels are reported counting from 1, as in the configuration.
    out["StartChannel"] = model.getStartChannel() + 1;
    out["ChannelCount"] = model.getChannelCount();
    out["StringCount"] = intOf(memberOf(config, "StringCount"), 0);
    out["StrandsPerString"] = intOf(memberOf(config, "StrandsPerString"), 1);
    out["width"] = model.getWidth();
    out["height"] = model.getHeight();
    // Holds the number of the state, 0 to 3 as accepted by the state request, and not a plain yes
    // or no.
    out["isActive"] = model.getState().getState();
    std::string effect = model.runningEffectName();
    out["effectRunning"] = !effect.empty();
    out["effectName"] = effect;
}

// ---- HTTP ----

namespace {

PixelOverlayManager::Reply jsonReply(int code, const Json::Value& result) {
    return std::make_shared<httpserver::string_response>(SaveJsonToString(result, ""), code, "application/json");
}

} // namespace

// Like the other three methods, only unpacks the request and wraps the answer. The handlers take
// path and body as text and return the status code, so they can be called without a web server.
PixelOverlayManager::Reply PixelOverlayManager::render_GET(const http_request& req) {
    Json::Value result;
    int code = handleGet(req.get_path(), result);
    return jsonReply(code, result);
}

PixelOverlayManager::Reply PixelOverlayManager::render_PUT(const http_request& req) {
    Json::Value result;
    int code = handlePut(req.get_path(), req.get_content(), result);
    return jsonReply(code, result);
}

PixelOverlayManager::Reply PixelOverlayManager::render_POST(const http_request& req) {
    Json::Value result;
    int code = handlePost(req.get_path(), req.get_content(), result);
    return jsonReply(code, result);
}

PixelOverlayManager::Reply PixelOverlayManager::render_DELETE(const http_request& req) {
    Json::Value result;
    int code = handleDelete(req.get_path(), result);
    return jsonReply(code, result);
}

int PixelOverlayManager::handleGet(const std::string& path, Json::Value& result) {
    std::string rest;
    // The form with a final slash is tested here, since below it would be taken for a model with
    // an empty name.
    if (path == "/models" || path == "/models/") {
        result = Json::Value(Json::arrayValue);
        for (const auto& name : getModelNames()) {
            // The names are a copy, so a model removed since then is simply skipped.
            if (ModelPtr m = findModel(name)) {
                Json::Value config;
                m->toJson(config);
                result.append(config);
            }
        }
        return 200;
    }
    if (afterPrefix(path, "/models/", rest)) {
        ModelPtr m = findModel(rest);
        if (!m)
            return notFound(result, "Model " + rest);
        m->toJson(result);
        return 200;
    }
    if (afterPrefix(path, "/overlays/", rest))
        return getOverlays(rest, result);
    return notFound(result, path);
}

// Takes the path after "/overlays/". Models are described here by modelInfo with their present
// state and effect, while "/models" returns their configuration.
int PixelOverlayManager::getOverlays(const std::string& rest, Json::Value& result) {
    std::string name;
    if (rest == "models") {
        result = Json::Value(Json::arrayValue);
        for (const auto& n : getModelNames()) {
            if (ModelPtr m = findModel(n)) {
                Json::Value info;
                modelInfo(*m, info);
                result.append(info);
            }
        }
        return 200;
    }
    if (afterPrefix(rest, "model/", name)) {
        ModelPtr m = findModel(name);
        if (!m)
            return notFound(result, "Model " + name);
        modelInfo(*m, result);
        return 200;
    }
    if (rest == "effects") {
        result = Json::Value(Json::arrayValue);
        for (const auto& e : PixelOverlayEffect::GetPixelOverlayEffects())
            result.append(e);
        return 200;
    }
    if (afterPrefix(rest, "effects/", name)) {
        PixelOverlayEffect* effect = PixelOverlayEffect::GetPixelOverlayEffect(name);
        if (!effect)
            return notFound(result, "Effect " + name);
        result = effect->getDescription();
        return 200;
    }
    if (rest == "fonts") {
        result = Json::Value(Json::arrayValue);
        for (const auto& f : getFontNames())
            result.append(f);
        return 200;
    }
    return notFound(result, "/overlays/" + rest);
}

int PixelOverlayManager::handlePut(const std::string& path, const std::string& body, Json::Value& result) {
    std::string rest;
    Json::Value request;
    // The path is tested before the body, so a wrong path gives 404 whatever was sent with it.
    if (!startsWith(path, "/overlays/"))
        return notFound(result, path);
    if (!parseBody(body, request))
        return answer(result, 400, "Body is not a JSON object");
    if (afterPrefix(path, "/overlays/model/", rest)) {
        // The action follows the last slash, so the name itself may contain slashes:
        // "Hall/Left/state" is the action "state" on "Hall/Left".
        size_t slash = rest.rfind('/');
        if (slash == std::string::npos)
            return answer(result, 400, "No action given");
        return putModel(rest.substr(0, slash), rest.substr(slash + 1), request, result);
    }
    // For the path without a channel, rest is still empty, which putRange takes as a request about
    // all ranges.
    if (path == "/overlays/range" || afterPrefix(path, "/overlays/range/", rest))
        return putRange(rest, request, result);
    return notFound(result, path);
}

int PixelOverlayManager::putModel(const std::string& name, const std::string& action, const Json::Value& body,
                                  Json::Value& result) {
    // This reference keeps the model alive until the answer is made, even if another request
    // removes it.
    ModelPtr m = findModel(name);
    if (!m)
        return notFound(result, "Model " + name);
    int value;
    if (action == "state") {
        if (!intMember(body, "State", 0, 3, value))
            return answer(result, 400, "State must be 0 to 3");
        m->setState(PixelOverlayState(value));
        return answer(result, 200, "Model " + name + " state set");
    }
    if (action == "fill") {
        if (!intMember(body, "Value", 0, 255, value))
            return answer(result, 400, "Value must be 0 to 255");
        m->setValue((uint8_t)value);
        return answer(result, 200, "Model " + name + " filled");
    }
    if (action == "effect") {
        const Json::Value& effect = memberOf(body, "effect");
        const Json::Value& args = memberOf(body, "args");
        // The arguments may be left out, but not given as another kind of value. A null value
        // yields nothing in the loop below, so the effect then gets an empty list.
        if (!effect.isString() || (!args.isNull() && !args.isArray()))
            return answer(result, 400, "An effect needs an \"effect\" name and an \"args\" array");
        std::vector<std::string> texts;
        for (const auto& a : args)
            texts.push_back(textOf(a));
        // Without this member the text is "false", which leaves the state of the model to others.
        std::string autoEnable = textOf(memberOf(body, "AutoEnable"), "false");
        if (!m->applyEffect(autoEnable, effect.asString(), texts))
            return answer(result, 400, "Effect " + effect.asString() + " could not be started");
        return answer(result, 200, "Effect " + effect.asString() + " started");
    }
    return answer(result, 400, "Unknown action " + action);
}

int PixelOverlayManager::putRange(const std::string& rest, const Json::Value& body, Json::Value& result) {
    if (rest.empty()) {
        // Clearing everything needs an explicit true, so an empty object does not do it.
        if (!trueMember(body, "deleteAll"))
            return answer(result, 400, "Only {\"deleteAll\": true} applies to all ranges");
        removeAllOverrides();
        return answer(result, 200, "All ranges deleted");
    }
    int channel;
    if (!rangeChannel(rest, channel))
        return answer(result, 400, "Bad channel " + rest);
    // Tested before the value, so a delete request needs no "Value".
    if (trueMember(body, "delete")) {
        removeOverride(channel - 1);
        return answer(result, 200, "Range deleted");
    }
    int value;
    if (!intMember(body, "Value", 0, 255, value))
        return answer(result, 400, "Value must be 0 to 255");
    // Channel 12 in the path is index 11 in the buffer. The result needs no test, as both numbers
    // have already been checked against the same limits.
    setOverride(channel - 1, value);
    return answer(result, 200, "Range set");
}

int PixelOverlayManager::handlePost(const std::string& path, const std::string& body, Json::Value& result) {
    if (path != "/models" && path != "/models/")
        return notFound(result, path);
    Json::Value request;
    if (!LoadJsonFromString(body, request))
        return answer(result, 400, "Body is not JSON");
    // The body may be the bare array or an object that holds it under "models"; only the object
    // form can carry "autoCreate".
    const Json::Value& list = request.isArray() ? request : memberOf(request, "models");
    if (!list.isArray())
        return answer(result, 400, "Expected an array of models");
    // The whole list is checked before any model is touched, so a refused entry leaves the current
    // set unchanged.
    for (const auto& config : list) {
        if (!config.isObject() || !config["Name"].isString() || config["Name"].asString().empty())
            return answer(result, 400, "Every model needs a \"Name\"");
        try {
            // Built only to see whether the constructor throws, and gone at the end of the block.
            // Entries of type "Sub" and "FB" are tried as plain models here too.
            PixelOverlayModel check(config, false);
        } catch (const std::exception& e) {
            return answer(result, 400, "Model " + config["Name"].asString() + ": " + e.what());
        }
    }
    // The set saved is the one this request made, not a mix with one replaced meanwhile.
    std::lock_guard<std::mutex> saving(modelSetLock);
    if (request.isObject() && request["autoCreate"].isBool())
        autoCreate = request["autoCreate"].asBool();
    replaceConfiguredModels(list);
    // The new models are already in use at this point; the 500 says that only the file did not
    // follow.
    if (!saveModelsFile())
        return answer(result, 500, "Models applied but not saved");
    return answer(result, 200, "Models saved");
}

int PixelOverlayManager::handleDelete(const std::string& path, Json::Value& result) {
    std::string name;
    if (!afterPrefix(path, "/models/", name))
        return notFound(result, path);
    // The same lock as in handlePost, so the file is not written from a set that is half replaced.
    std::lock_guard<std::mutex> saving(modelSetLock);
    ModelPtr m = findModel(name);
    if (!m)
        return notFound(result, "Model " + name);
    // Must be asked before the removal, while the model and its configuration are still at hand.
    bool configured = !isAutoCreated(*m);
    // Gives up this reference, so that removeModel can release the last one and the model is not
    // kept until the end of the request.
    m.reset();
    removeModel(name);
    // An auto-created model was not in the file, so deleting it needs no save.
    if (configured && !saveModelsFile())
        return answer(result, 500, "Model deleted but the models file not saved");
    return answer(result, 200, "Model " + name + " deleted");
}
