/*
 * Builds and owns single libcurl transfers. Create makes the object and runs configure, which
 * points the handle at the object's own response text, header list and body; the caller then
 * performs the transfer through handle() and reads httpStatus() and response(). CreateKeptHandle
 * instead sets up a bare handle that writes into a string of the caller's. Both paths share the
 * protocol limit.
 */
#include "CurlTransfer.h"

#include "log.h"
#include "qlx-version.h"
#include "urlutils.h"

namespace {

// A long because curl_easy_setopt is variadic and reads numeric options as long.
constexpr long CONNECT_TIMEOUT_SECONDS = 2;
// Anything else (file://, dict://, gopher://, ...) could read local files or reach other services.
constexpr const char* ALLOWED_PROTOCOLS = "http,https";

} // namespace

// curl may be null after this; Create checks it before configure uses it.
CurlTransfer::CurlTransfer(const std::string& u, const std::string& b)
    : curl(curl_easy_init()), url(u), urlForLog(RedactURL(u)), body(b),
      userAgent(std::string("QLX/") + getQLXVersionTriplet()) {}

CurlTransfer::~CurlTransfer() {
    // The handle goes first because it still refers to the header list, which libcurl does not
    // copy.
    if (curl)
        curl_easy_cleanup(curl);
    if (headerList)
        curl_slist_free_all(headerList);
}

std::unique_ptr<CurlTransfer> CurlTransfer::Create(const std::string& method, const std::string& url,
                                                   const std::string& body, const std::vector<std::string>& headers,
                                                   unsigned int timeoutSeconds) {
    std::unique_ptr<CurlTransfer> t(new CurlTransfer(url, body));
    if (!t->curl) {
        LogDebug(QLXLogger::INSTANCE.General, "Unable to create curl instance in urlHelper()\n");
        return nullptr;
    }
    // On failure the unique_ptr frees the handle and the headers gathered so far.
    if (!t->configure(method, headers, timeoutSeconds))
        return nullptr;
    return t;
}

// Looks at the outer characters only and does not parse: {"a":1} passes, while [1] or an object
// followed by a line feed does not.
bool CurlTransfer::IsJsonBody(const std::string& body) {
    return !body.empty() && body.front() == '{' && body.back() == '}';
}

std::string CurlTransfer::RedactURL(const std::string& url) {
    size_t scheme = url.find("://");
    size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    // Searching backwards from the authority's end ignores an @ in the path or query, and taking
    // the last one also removes a password that contains @.
    size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityStart)
        return url;
    return url.substr(0, authorityStart) + url.substr(at + 1);
}

CURLcode CurlTransfer::AllowOnlyHttp(CURL* handle) {
    CURLcode status = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    // Redirect targets have their own protocol list, so limiting the first URL alone would not
    // cover them.
    if (status == CURLE_OK)
        status = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    return status;
}

// Stays 0 when no response has arrived.
long CurlTransfer::httpStatus() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool CurlTransfer::configure(const std::string& method, const std::vector<std::string>& headers,
                             unsigned int timeoutSeconds) {
    CURLcode status = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, urlWriteData);
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.General, "curl_easy_setopt() Error setting write callback function: %s\n",
               curl_easy_strerror(status));
        return false;
    }
    // libcurl keeps this pointer, so responseText must stay at its address; moving the owning
    // unique_ptr does not move it.
    status = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &responseText);
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.General, "curl_easy_setopt() Error setting class pointer: %s\n",
               curl_easy_strerror(status));
        return false;
    }
    status = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.General, "curl_easy_setopt() Error setting URL: %s\n", curl_easy_strerror(status));
        return false;
    }
    status = AllowOnlyHttp(curl);
    if (status != CURLE_OK) {
        LogErr(QLXLogger::INSTANCE.General, "curl_easy_setopt() Error setting protocols: %s\n",
               curl_easy_strerror(status));
        return false;
    }

    // JSON headers are added for a matching body whatever the method; the caller's headers follow
    // them.
    if (IsJsonBody(body)) {
        headerList = curl_slist_append(headerList, "Accept: application/json");
        headerList = curl_slist_append(headerList, "Content-Type: application/json");
    }
    for (const std::string& h : headers)
        headerList = curl_slist_append(headerList, h.c_str());
    if (headerList)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    if (method == "POST" || method == "PUT") {
        // The explicit size lets a body with zero bytes go out whole, as libcurl would otherwise
        // use strlen. POSTFIELDS is not copied, which is why the object holds its own body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size());
        status = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        if (status != CURLE_OK) {
            LogErr(QLXLogger::INSTANCE.General, "curl_easy_setopt() Error setting postfields data: %s\n",
                   curl_easy_strerror(status));
            return false;
        }
    }

    // Limits the whole transfer, including the connection phase limited separately below.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, (long)timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    // No signals, so a transfer can run on any thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    // For PUT with a body set above, libcurl prepares a POST and CUSTOMREQUEST replaces just the
    // method word. Other methods than these three are sent as libcurl's default, GET.
    if (method == "POST")
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else if (method == "PUT" || method == "DELETE")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());

    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    return true;
}

bool CurlTransfer::CheckOptions(std::initializer_list<OptionResult> results, QLXLoggerInstance& log) {
    for (const OptionResult& r : results) {
        if (r.status != CURLE_OK) {
            LogErr(log, r.error, curl_easy_strerror(r.status));
            return false;
        }
    }
    return true;
}

// The caller owns the returned handle and must keep response alive, at the same address, for as
// long as the handle is used. Nothing here empties response between requests.
CURL* CurlTransfer::CreateKeptHandle(std::string& response, QLXLoggerInstance& log) {
    CURL* handle = curl_easy_init();
    if (!handle) {
        LogErr(log, "Unable to create curl instance\n");
        return nullptr;
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Set in order: the first that fails is the one reported.
    if (CheckOptions({{curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, urlWriteData),
                       "curl_easy_setopt() Error setting write callback function: %s\n"},
                      {curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response),
                       "curl_easy_setopt() Error setting class pointer: %s\n"},
                      {AllowOnlyHttp(handle), "curl_easy_setopt() Error setting protocols: %s\n"}},
                     log))
        return handle;
    // Reached only when an option failed, so the half-configured handle is freed rather than
    // returned.
    curl_easy_cleanup(handle);
    return nullptr;
}
