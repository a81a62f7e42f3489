/*
 * Sends a web request with libcurl, using one handle kept for the life of the entry. Init reads
 * the method, address and data and sets up the handle, so it must succeed before StartPlaying uses
 * it. The request runs to its end inside StartPlaying, which blocks the caller meanwhile and
 * finishes the entry before it returns, whether the request worked or not.
 */
#include "playlist/PlaylistEntryURL.h"

#include "CurlTransfer.h"
#include "SafeJson.h"
#include "log.h"

namespace {
const long CONNECT_TIMEOUT_SECONDS = 2;
// Covers the whole transfer, connecting included, and so limits how long a start can hold up its
// caller.
const long TIMEOUT_SECONDS = 30;
} // namespace

PlaylistEntryURL::PlaylistEntryURL(Playlist* playlist, PlaylistEntryBase* parent)
    : PlaylistEntryBase(playlist, parent) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryURL::PlaylistEntryURL()\n");
    m_type = "url";
}

PlaylistEntryURL::~PlaylistEntryURL() {
    // The handle is still null if Init never ran or could not create it.
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

int PlaylistEntryURL::Init(Json::Value& config) {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryURL::Init()\n");
    m_method = textOf(memberOf(config, "method"));
    m_url = textOf(memberOf(config, "url"));
    m_data = textOf(memberOf(config, "data"));
    if (!setUpHandle())
        return 0;
    return PlaylistEntryBase::Init(config);
}

// The address comes from a playlist, which anyone reaching the web interface can write: the handle speaks http and
// https only.
bool PlaylistEntryURL::setUpHandle() {
    // A repeated Init keeps the existing handle. It is tied to this object's m_response, where the
    // answer arrives.
    if (!m_curl)
        m_curl = CurlTransfer::CreateKeptHandle(m_response, QLXLogger::INSTANCE.Playlist);
    // The null test comes first because both options are set while the argument list is built,
    // before CheckOptions itself runs.
    return m_curl &&
           CurlTransfer::CheckOptions({{curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS),
                                        "curl_easy_setopt() Error setting connect timeout: %s\n"},
                                       {curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, TIMEOUT_SECONDS),
                                        "curl_easy_setopt() Error setting timeout: %s\n"}},
                                      QLXLogger::INSTANCE.Playlist);
}

int PlaylistEntryURL::failStart(const char* what, CURLcode status) {
    // The text passed as what is the log format and must hold exactly one %s, for curl's error
    // text.
    LogErr(QLXLogger::INSTANCE.Playlist, what, curl_easy_strerror(status));
    FinishPlay();
    return 0;
}

int PlaylistEntryURL::StartPlaying() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryURL::StartPlaying()\n");
    if (!CanPlay()) {
        FinishPlay();
        return 0;
    }
    // Replaced at each start into local copies, so the configured texts stay as they were for the
    // next play.
    std::string url = ReplaceMatches(m_url);
    std::string body = m_data.empty() ? "" : ReplaceMatches(m_data);
    // The handle and its buffer serve every play; emptied here, the buffer holds only this
    // request's answer.
    m_response.clear();
    CURLcode status = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    if (status != CURLE_OK)
        return failStart("curl_easy_setopt() Error setting URL: %s\n", status);
    // The comparison is exact: "post" or any other text sends no body and leaves curl at its
    // default, GET.
    if (m_method == "POST") {
        // The whole body, however long: the size first, so the copy takes every byte.
        status = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size());
        // Setting this option also turns the request into a POST, even with an empty body.
        if (status == CURLE_OK)
            status = curl_easy_setopt(m_curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (status != CURLE_OK)
            return failStart("curl_easy_setopt() Error setting post data: %s\n", status);
    }
    status = curl_easy_perform(m_curl);
    if (status != CURLE_OK)
        return failStart("curl_easy_perform() failed: %s\n", status);
    // Any answer, error pages included, is a finished request.
    LogDebug(QLXLogger::INSTANCE.Playlist, "m_resp: %s\n", m_response.c_str());
    // Reached only after an answer, so a failed request never runs the base class's start.
    PlaylistEntryBase::StartPlaying();
    FinishPlay();
    return 1;
}

int PlaylistEntryURL::Stop() {
    LogDebug(QLXLogger::INSTANCE.Playlist, "PlaylistEntryURL::Stop()\n");
    // There is no transfer to cut short: it was over before StartPlaying returned.
    return PlaylistEntryBase::Stop();
}

void PlaylistEntryURL::Dump() {
    PlaylistEntryBase::Dump();
    LogDebug(QLXLogger::INSTANCE.Playlist, "URL     : %s\n", m_url.c_str());
    LogDebug(QLXLogger::INSTANCE.Playlist, "Method  : %s\n", m_method.c_str());
}

Json::Value PlaylistEntryURL::GetConfig() {
    Json::Value result = PlaylistEntryBase::GetConfig();
    // Reports the address as configured, not as ReplaceMatches filled it in; the post data is left
    // out.
    result["url"] = m_url;
    result["method"] = m_method;
    return result;
}
