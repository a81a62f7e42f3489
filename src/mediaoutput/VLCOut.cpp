/*
 * Plays media through libvlc and keeps a player in step with a master's clock. The manager creates
 * one libvlc instance when the first file is loaded, and each output owns a record with its
 * player, media and rate control. Process polls the player and passes the position to the status,
 * to MultiSync and to the channel-output clock; AdjustSpeed compares that stored position with the
 * master's and changes the rate or seeks. Start and end are reported through libvlc events,
 * outside this polling. Stop releases the player, so after it Start fails and a new output is
 * needed.
 */
#include "mediaoutput/VLCOut.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <vector>

#include "ChannelOutputThread.h"
#include "MultiSync.h"
#include "SystemRoot.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "settings.h"

VLCManager vlcManager;

namespace {

const int MAX_KEPT_RATES = 20;

// The rates last chosen by any output, only for the rate log line; outputs decide on different threads.
struct RecentRates {
    std::mutex lock;
    std::deque<float> rates;
    float sum = 0.0f;

    // Starts the average from normal speed, so the first logged figures are not made up of a
    // single changed rate.
    void seedIfEmpty() {
        std::lock_guard<std::mutex> l(lock);
        if (rates.empty()) {
            rates.push_back(1.0f);
            sum = 1.0f;
        }
    }
    // Adds a rate; gives the average and sum after it, and how many are kept.
    void add(float r, float& average, float& total, int& count) {
        std::lock_guard<std::mutex> l(lock);
        rates.push_back(r);
        sum += r;
        // The sum is kept up to date instead of being added up again. With 20 rates kept, a new
        // one makes 21, the oldest leaves both the queue and the sum, and the count is 20 again.
        while ((int)rates.size() > MAX_KEPT_RATES) {
            sum -= rates.front();
            rates.pop_front();
        }
        count = (int)rates.size();
        total = sum;
        average = sum / count;
    }
};
RecentRates recentRates;

float nowSeconds() {
    return GetTimeMS() / 1000.0f;
}

// Compares the whole text, so a message that differs in a single character is still logged.
bool isDroppedError(const char* text) {
    static const char* const DROPPED[] = {
        "buffer deadlock prevented",
        "cannot estimate delay: Input/output error",
        "cannot connect to session bus: Unable to autolaunch a dbus-daemon without a $DISPLAY for X11",
        "kms window error: cannot open /dev/dri/card0",
        "cannot open /dev/dri/card0",
    };
    for (const char* d : DROPPED)
        if (strcmp(text, d) == 0)
            return true;
    return false;
}

void logCallback(void*, int level, const libvlc_log_t*, const char* fmt, va_list args) {
    char buf[512];
    switch (level) {
    case LIBVLC_DEBUG:
        // Asked before formatting, because libvlc sends a great many debug messages and most of
        // the cost would be in building the text.
        if (!WillLog(LOG_EXCESS, QLXLogger::INSTANCE.MediaOut))
            return;
        vsnprintf(buf, sizeof(buf), fmt, args);
        LogExcess(QLXLogger::INSTANCE.MediaOut, "%s\n", buf);
        return;
    case LIBVLC_NOTICE:
    case LIBVLC_WARNING:
        // Cuts the message to 254 characters and the closing null, half of what the buffer could
        // hold.
        vsnprintf(buf, 255, fmt, args);
        LogDebug(QLXLogger::INSTANCE.MediaOut, "%s\n", buf);
        return;
    case LIBVLC_ERROR:
        vsnprintf(buf, 255, fmt, args);
        if (!isDroppedError(buf))
            LogWarn(QLXLogger::INSTANCE.MediaOut, "%s\n", buf);
        return;
    default:
        return;
    }
}

// Splits at white space only. Quotes have no meaning here, so an option whose value contains a
// space ends up as two arguments.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// libvlc gives -1 when it cannot tell the length. That and 0 both become 0, which the rest of the
// code reads as not known yet.
int64_t knownLength(libvlc_media_player_t* player) {
    int64_t length = libvlc_media_player_get_length(player);
    return length > 0 ? length : 0;
}

} // namespace

// One per output: the player, its media and the state of rate control.
class VLCInternalData : public VLCRateTarget {
public:
    VLCInternalData(VLCOutput* o, const std::string& path) : owner(o), fullMediaPath(path) {}
    ~VLCInternalData() override { releasePlayer(); }

    // Needs a player; AdjustSpeed checks for one before it lets the rate control call this or
    // setTime.
    void setRate(float r) override { libvlc_media_player_set_rate(player, r); }
    void setTime(int64_t ms) override { libvlc_media_player_set_time(player, ms); }

    // Takes over the caller's references to both objects, which releasePlayer gives back. The
    // events carry a pointer to this record, so it must stay at its address until they are
    // detached.
    void attach(libvlc_media_player_t* p, libvlc_media_t* m) {
        player = p;
        media = m;
        libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
        for (libvlc_event_e type : EVENTS)
            libvlc_event_attach(events, type, onEvent, this);
    }

    // A seek made right after play is dropped when the input is not yet open (a loaded machine): the offset goes
    // with the media instead, as its start time, on a copy so that a later restart still plays from 0.
    void playFrom(int msTime) {
        libvlc_media_t* offset = libvlc_media_duplicate(media);
        if (offset) {
            char option[48];
            // A negative offset becomes 0. For 12345 ms the option reads ":start-time=12.345", and
            // the padding turns 5 ms into "0.005".
            int ms = std::max(msTime, 0);
            snprintf(option, sizeof(option), ":start-time=%d.%03d", ms / 1000, ms % 1000);
            libvlc_media_add_option(offset, option);
            libvlc_media_player_set_media(player, offset);
            // The player holds its own reference to the copy, so this one can go at once.
            libvlc_media_release(offset);
        }
        libvlc_media_player_play(player);
        // Without a copy, seeking after play is the only way left to reach the offset.
        if (!offset)
            libvlc_media_player_set_time(player, msTime);
    }

    // Stops the player (its stop is still reported) and lets it go; the events are detached before the release,
    // so no callback outlives it.
    void releasePlayer() {
        if (player) {
            libvlc_media_player_stop(player);
            libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
            for (libvlc_event_e type : EVENTS)
                libvlc_event_detach(events, type, onEvent, this);
            libvlc_media_player_release(player);
            // Cleared along with the release, so a second call does nothing and the other methods
            // can see that the player is gone.
            player = nullptr;
        }
        if (media) {
            libvlc_media_release(media);
            media = nullptr;
        }
        if (equalizer) {
            libvlc_audio_equalizer_release(equalizer);
            equalizer = nullptr;
        }
    }

    VLCOutput* owner;
    libvlc_media_player_t* player = nullptr;
    libvlc_media_t* media = nullptr;
    libvlc_equalizer_t* equalizer = nullptr;
    std::string fullMediaPath;
    int64_t length = 0;
    // Belongs to the record, so each output starts with its own rate history.
    VLCRateControl rateControl;
    // Set by the first end report of a play; a new play clears it.
    std::atomic<bool> endReported{false};

private:
    static constexpr libvlc_event_e EVENTS[] = {libvlc_MediaPlayerOpening, libvlc_MediaPlayerEndReached,
                                                libvlc_MediaPlayerStopped};

    // Called by libvlc on a thread of its own. Whatever is not the opening event is reported as an
    // end, so an event added to EVENTS needs its own branch here.
    static void onEvent(const libvlc_event_t* event, void* data) {
        auto* self = static_cast<VLCInternalData*>(data);
        if (event->type == libvlc_MediaPlayerOpening)
            self->owner->reportStart();
        else
            self->owner->reportEnd();
    }
};

VLCManager::~VLCManager() {
    if (m_instance)
        libvlc_release(m_instance);
}

// Builds the argument list, creates the instance and connects its log. The options from the
// settings come after the built-in ones.
bool VLCManager::createInstance() {
    // Has to happen before libvlc_new, since the video output looks for the display in the
    // environment. A DISPLAY that is already set is kept.
    if (FileExists(SystemRootPath("/etc/qlx/desktop")) && !getenv("DISPLAY"))
        setenv("DISPLAY", ":0", 1);
    int hardwareDecoding = getSettingInt("HardwareDecoding", 1);
    std::vector<std::string> args = {"--no-osd"};
    // libvlc 3 knows no "--no-hw-dec" and refuses to make an instance with it; this keeps decoding in software.
    if (hardwareDecoding == 0)
        args.push_back("--avcodec-hw=none");
    args.insert(args.end(), {"-A", "alsa"});
    // This video output is asked for only with hardware decoding; otherwise libvlc chooses one
    // itself.
    if (hardwareDecoding != 0)
        args.insert(args.end(), {"-V", "mmal_vout"});
    for (const std::string& w : splitWords(getSetting("VLCOptions", "")))
        args.push_back(w);
    // Holds pointers into the strings of args, so args must not change between here and
    // libvlc_new.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    m_instance = libvlc_new((int)argv.size(), argv.data());
    if (!m_instance) {
        // No VLC output can play without the instance, so this is an error, not only the warning.
        LogErr(QLXLogger::INSTANCE.MediaOut, "Could not create the libvlc instance with the options \"%s\"\n",
               joined(args).c_str());
        WarningHolder::AddWarningTimeout("Could not create Video Ouput Device.", 60);
        return false;
    }
    libvlc_log_set(m_instance, logCallback, nullptr);
    return true;
}

// Creates the instance on first use. If that fails m_instance stays null, and the next load tries
// again. On failure the record keeps no player, which is what the output's methods test for.
bool VLCManager::load(VLCInternalData* data) {
    if (!m_instance && !createInstance())
        return false;
    libvlc_media_t* media = libvlc_media_new_path(m_instance, data->fullMediaPath.c_str());
    if (!media)
        return false;
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    if (!player) {
        // The record has not taken over the media yet, so it has to be released here.
        libvlc_media_release(media);
        return false;
    }
    data->attach(player, media);
    // Often still 0 at this point, as the media may not have been read. Process asks again until
    // it gets a length.
    data->length = knownLength(player);
    if (getSetting("AudioCardType", "").rfind("Dummy", 0) == 0)
        WarningHolder::AddWarningTimeout("Outputting Audio to Dummy device.", 60);
    return true;
}

VLCOutput::VLCOutput(const std::string& mediaFilename, MediaOutputStatus* status, const std::string&) {
    LogExcess(QLXLogger::INSTANCE.MediaOut, "VLCOutput::VLCOutput(%s)\n", mediaFilename.c_str());
    m_mediaOutputStatus = status;
    // With remoteIgnoreSync set to anything but 0, AdjustSpeed leaves the player alone.
    m_allowSpeedAdjust = getSettingInt("remoteIgnoreSync", 0) == 0;
    status->status = 0;
    status->secondsElapsed = 0;
    status->subSecondsElapsed = 0;
    status->mediaSeconds = 0.0f;

    // Named also when the file is missing, so that its owner's failure line says which media failed.
    m_mediaFilename = mediaFilename;
    std::string path = mediaFilename;
    if (!FileExists(path)) {
        path = getQLXMediaDir("/music") + "/" + mediaFilename;
        if (!FileExists(path))
            path = getQLXMediaDir("/videos") + "/" + mediaFilename;
    }
    if (!FileExists(path)) {
        LogErr(QLXLogger::INSTANCE.MediaOut, "%s does not exist!\n", path.c_str());
        return;
    }
    m_data = new VLCInternalData(this, path);
    // The result is not needed: after a failed load the record has no player, and Start then
    // reports failure.
    vlcManager.load(m_data);
}

VLCOutput::~VLCOutput() {
    LogExcess(QLXLogger::INSTANCE.MediaOut, "VLCOutput::~VLCOutput(%p) %0.3f\n", (void*)this, nowSeconds());
    // Stops and releases the player while the record and its owner still exist, because stopping
    // can still send an end report through both.
    Close();
    delete m_data;
}

// A length of 245000 ms gives 4 minutes and 5 seconds, with 245 seconds remaining. Parts of a
// second are dropped.
void VLCOutput::setTotals(int64_t lengthMs) {
    int seconds = (int)(lengthMs / 1000);
    m_mediaOutputStatus->secondsRemaining = seconds;
    m_mediaOutputStatus->minutesTotal = seconds / 60;
    m_mediaOutputStatus->secondsTotal = seconds % 60;
    m_mediaOutputStatus->subSecondsRemaining = 0;
}

// Plays from the beginning, or through playFrom when an offset is given. The length may still be
// unknown, in which case the totals are 0 until Process learns it.
int VLCOutput::Start(int msTime) {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "VLCOutput::Start(%p, %d) %0.3f\n", (void*)this, msTime, nowSeconds());
    if (!m_data || !m_data->player) {
        m_mediaOutputStatus->status = 0;
        return false;
    }
    // Cleared before playing begins; done afterwards, it could wipe out the end report of a very
    // short play.
    m_data->endReported = false;
    if (msTime != 0)
        m_data->playFrom(msTime);
    else
        libvlc_media_player_play(m_data->player);
    m_data->length = knownLength(m_data->player);
    setTotals(m_data->length);
    m_mediaOutputStatus->status = 1;
    return true;
}

int VLCOutput::Restart() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "VLCOutput::Restart(%p) %0.3f\n", (void*)this, nowSeconds());
    if (!m_data) {
        m_mediaOutputStatus->status = 0;
        return false;
    }
    if (m_data->player) {
        m_data->endReported = false;
        // Puts the original media back, because playFrom may have left the player with the copy
        // that has a start time.
        libvlc_media_player_set_media(m_data->player, m_data->media);
        libvlc_media_player_play(m_data->player);
        libvlc_media_player_set_time(m_data->player, 0);
    }
    setTotals(m_data->length);
    m_mediaOutputStatus->status = 1;
    return true;
}

int VLCOutput::Stop() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "VLCOutput::Stop(%p) %0.3f\n", (void*)this, nowSeconds());
    if (m_data)
        m_data->releasePlayer();
    m_mediaOutputStatus->status = 0;
    return true;
}

int VLCOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.MediaOut, "VLCOutput::Close() %0.3f\n", nowSeconds());
    Stop();
    return 0;
}

int VLCOutput::IsPlaying() {
    LogExcess(QLXLogger::INSTANCE.MediaOut, "VLCOutput::IsPlaying() %0.3f\n", m_mediaOutputStatus->mediaSeconds);
    return m_mediaOutputStatus->status == 1;
}

// Turns the player's time and state into status fields, then sends the position on. It returns
// false once the player has ended, stopped or failed, and also when there is no player.
int VLCOutput::Process() {
    if (!m_data || !m_data->player)
        return false;
    MediaOutputStatus& s = *m_mediaOutputStatus;
    int64_t t = libvlc_media_player_get_time(m_data->player);
    // The length becomes known only after the media has been opened, so the totals are filled in
    // late here.
    if (m_data->length == 0) {
        m_data->length = knownLength(m_data->player);
        setTotals(m_data->length);
    }
    int64_t length = m_data->length;
    // Before the player has opened the media libvlc gives no time and no position; only its state tells a play
    // that has not begun from one that is over.
    libvlc_state_t state = libvlc_media_player_get_state(m_data->player);
    bool over = state == libvlc_Ended || state == libvlc_Stopped || state == libvlc_Error;
    // At 12345 ms this gives 12 seconds and (12345 / 10) % 100 = 34 hundredths. The remaining time
    // is split in the same way.
    if (!over && t > 0 && libvlc_media_player_is_playing(m_data->player)) {
        s.mediaSeconds = t / 1000.0f;
        s.secondsElapsed = (int)(t / 1000);
        s.subSecondsElapsed = (int)((t / 10) % 100);
        int64_t r = length - t;
        s.secondsRemaining = (int)(r / 1000);
        s.subSecondsRemaining = (int)((r / 10) % 100);
    } else if (!over) {
        // The player is not over but gives no usable time, so the position is 0 and the full
        // length remains.
        s.secondsElapsed = 0;
        s.subSecondsElapsed = 0;
        s.mediaSeconds = 0.0f;
        s.secondsRemaining = (int)(length / 1000);
        s.subSecondsRemaining = (int)((length / 10) % 100);
    } else {
        // A finished play is reported at its full length, since the player's own time is no longer
        // of use.
        s.status = 0;
        s.mediaSeconds = length / 1000.0f;
        s.secondsElapsed = (int)(length / 1000);
        s.subSecondsElapsed = (int)((length / 10) % 100);
        s.secondsRemaining = 0;
        s.subSecondsRemaining = 0;
    }
    if (multiSync->isMultiSyncEnabled())
        multiSync->SendMediaSyncPacket(m_mediaFilename, s.mediaSeconds);
    LogExcess(QLXLogger::INSTANCE.MediaOut, "Elapsed: %.2d.%.3d  Remaining: %.2d  Total %.2d:%.2d\n", s.secondsElapsed,
              s.subSecondsElapsed, s.secondsRemaining, s.minutesTotal, s.secondsTotal);
    CalculateNewChannelOutputDelay(s.mediaSeconds);
    return s.status == 1;
}

int VLCOutput::AdjustSpeed(float masterSeconds) {
    if (!m_data || !m_data->player || !m_allowSpeedAdjust)
        return true;
    // Uses the position stored by the last Process call, not a fresh one, so Process has to run
    // regularly for the comparison to mean anything.
    m_data->rateControl.Adjust(m_mediaOutputStatus->mediaSeconds, masterSeconds, *m_data);
    return true;
}

// Shifts the equalizer's preamp, which runs from -20 to +20 dB, by a share of the distance to the
// nearer end in the wanted direction. It starts from the present value, so repeated calls add up.
// A percentage of 0 changes nothing.
void VLCOutput::SetVolumeAdjustment(int percent) {
    if (!m_data || percent == 0)
        return;
    LogDebug(QLXLogger::INSTANCE.MediaOut, "Volume Adjustment:\t%d\n", percent);
    if (!m_data->equalizer)
        m_data->equalizer = libvlc_audio_equalizer_new_from_preset(0);
    if (!m_data->equalizer)
        return;
    float p = libvlc_audio_equalizer_get_preamp(m_data->equalizer);
    // From 12 dB, +50 covers half of the 8 dB up to the top and gives 16, while -50 covers half of
    // the 32 dB down to the bottom and gives -4.
    if (percent > 0)
        p += percent * (20 - p) / 100;
    else
        p += percent * (p + 20) / 100;
    libvlc_audio_equalizer_set_preamp(m_data->equalizer, p);
    if (m_data->player)
        libvlc_media_player_set_equalizer(m_data->player, m_data->equalizer);
}

float VLCOutput::VolumeAdjustmentDb() const {
    return m_data && m_data->equalizer ? libvlc_audio_equalizer_get_preamp(m_data->equalizer) : 0.0f;
}

bool VLCOutput::IsOpen() const {
    return m_data && m_data->player;
}

void VLCOutput::reportStart() {
    Starting();
}

void VLCOutput::reportEnd() {
    // Reaching the end and stopping both arrive here. The exchange lets just the first of them
    // through, even if they come on different threads.
    if (!m_data->endReported.exchange(true))
        Stopped();
}

void VLCOutput::Starting() {}

void VLCOutput::Stopped() {}

// Keeps the remembered rate equal to the one the player was given; later changes are worked out
// from it.
void VLCRateControl::setRate(VLCRateTarget& target, float r) {
    target.setRate(r);
    rate = r;
}

// Compares the two positions and corrects the player: nothing or normal speed when close, small
// rate steps when apart, a seek when very far. A positive difference means the local player is
// ahead and has to slow down. rateSteps remembers the correction in force, positive for slower,
// and lastDiff the difference it was based on.
void VLCRateControl::Adjust(float local, float master, VLCRateTarget& target) {
    if (local < 0.01f) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Can't adjust speed if not playing yet (%0.3f/%0.3f)\n", master, local);
        return;
    }
    recentRates.seedIfEmpty();
    // Each position is cut to whole milliseconds first: 12.5 against 12.25 seconds gives 250.
    int diff = (int)(local * 1000) - (int)(master * 1000);
    int sign = diff < 0 ? -1 : 1;
    int ad = std::abs(diff);
    // Decides only how prominently the figures are logged: early in the media or more than 3
    // seconds apart, they go to the debug log.
    if (local < 1.0f || ad > 3000)
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tMaster: %0.3f  Local: %0.3f  Rate: %0.3f\n", diff, master,
                 local, rate);
    else
        LogExcess(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tMaster: %0.3f  Local: %0.3f  Rate: %0.3f\n", diff, master,
                  local, rate);

    // The sign has changed since the remembered difference, so the player has passed the master.
    bool crossed = (lastDiff > 0 && sign == -1) || (lastDiff < 0 && sign == 1);
    if (crossed) {
        // The correction has done its work, and keeping it would drive the player away on the
        // other side. Normal speed comes first, and a later call decides whether more is needed.
        if (rate != 1.0f) {
            LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tFlipped, reset speed to normal\t(%0.3f)\n", diff, 1.0);
            setRate(target, 1.0f);
            rateSteps = 0;
            lastDiff = diff;
            return;
        }
        if (ad <= 29)
            return;
    } else if (ad <= 29) {
        // Within 29 ms at normal speed there is nothing to correct. lastDiff is left alone, so
        // small jitter does not count as a crossing.
        if (rate == 1.0f)
            return;
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tVery close, use normal rate\t(%0.3f)\n", diff, 1.0);
        setRate(target, 1.0f);
        rateSteps = 0;
        lastDiff = diff;
        return;
    }
    // More than 10 seconds would take far too long to make up by speed, so the player seeks to the
    // master's position.
    if (ad > 10000) {
        int64_t to = std::llround((double)master * 1000.0);
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tVery far, jumping to: %0.3f\t(currently at %0.3f)\n", diff,
                 master, local);
        target.setTime(to);
        setRate(target, 1.0f);
        rateSteps = 0;
        // Not 0, so the wait for a second reading is skipped after a jump. A positive difference
        // next time counts as a crossing.
        lastDiff = -1;
        return;
    }
    // A gap of 30 to 99 ms with no earlier difference on record is only remembered. If it is still
    // there on the next call, lastDiff is no longer 0 and the correction goes ahead.
    if (ad <= 99 && lastDiff == 0) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tVery close but could be transient, wait till next time\n",
                 diff);
        lastDiff = diff;
        return;
    }
    // During the first 10 seconds the correction is stronger: a step for each 50 ms, up to 20,
    // instead of one for each 100 ms, up to 10.
    float divisor = local > 10.0f ? 100.0f : 50.0f;
    float cap = local > 10.0f ? 10.0f : 20.0f;
    // Being 260 ms ahead gives 2.6, rounded to 3 steps, at 30 seconds, but 5 steps at 5 seconds.
    // Being 2500 ms behind at 30 seconds is capped at -10.
    int steps = (int)std::lround(sign * std::min(ad / divisor, cap));
    LogExcess(QLXLogger::INSTANCE.MediaOut, "Diff: %d\trateDiffI: %d  data->rateDiff: %d\n", diff, steps, rateSteps);
    if (steps == rateSteps) {
        LogExcess(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tno rate change\n", diff);
        return;
    }
    float newRate = rate;
    // Only the change in steps is applied, on top of the present rate. Going from 0 to 3 steps
    // multiplies by 0.98 three times and gives about 0.941; going from 3 back to 1 multiplies that
    // by 1.02 twice and gives about 0.979.
    if (rateSteps > steps) {
        for (int i = steps; i < rateSteps; i++)
            newRate = (float)(newRate * 1.02);
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tSpeedUp  %0.3f/%0.3f [goal/current]\n", diff, newRate, rate);
    } else {
        for (int i = rateSteps; i < steps; i++)
            newRate = (float)(newRate * 0.98);
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tSlowDown %0.3f/%0.3f [goal/current]\n", diff, newRate, rate);
    }
    float average = 0, total = 0;
    int count = 0;
    recentRates.add(newRate, average, total, count);
    LogExcess(QLXLogger::INSTANCE.MediaOut,
              "Diff: %d\toldDiff: %d\tnewRate: %0.3f oldRate: %0.3f avgRate: %0.3f rateSum: %0.3f/%d \n", diff,
              lastDiff, newRate, rate, average, total, count);
    // A change that would pass normal speed stops there first. It also catches the drift from 1.02
    // and 0.98 not cancelling out: three steps up and three down end at about 0.9988, which
    // becomes exactly 1.0 here.
    if ((newRate > 1.0f && rate < 1.0f) || (newRate < 1.0f && rate > 1.0f)) {
        rateSteps = 0;
        if ((int)(rate * 1000) != 1000) {
            LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tlibvlc_media_player_set_rate\t(%0.3f)\n", diff, 1.0);
            setRate(target, 1.0f);
        }
        lastDiff = diff;
        return;
    }
    // Twenty steps from normal speed give about 0.668 or 1.486, so the limits matter only when the
    // rate has drifted further.
    newRate = std::clamp(newRate, 0.5f, 2.0f);
    // Rates that agree to the thousandth are not sent again, and rateSteps then keeps describing
    // the rate that is in force.
    if ((int)(newRate * 1000) != (int)(rate * 1000)) {
        LogDebug(QLXLogger::INSTANCE.MediaOut, "Diff: %d\tlibvlc_media_player_set_rate\t(%0.3f)\n", diff, newRate);
        setRate(target, newRate);
        rateSteps = newRate == 1.0f ? 0 : steps;
    }
    lastDiff = diff;
}
