#include "httpserver/webserver.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string_view>
#include <vector>

#include "body_budget.hpp"
#include "head_deadline_watch.hpp"
#include "httpserver/string_response.hpp"
#include "log.h"
#include "resource_router.hpp"

namespace httpserver {

namespace details {

struct daemon_stopper {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};

// What the workers share: read-only options, and the router, budget and watch, each with its own lock.
struct server_state {
    server_state(size_t content_size_limit, size_t total_content_size_limit, std::chrono::milliseconds head_timeout,
                 std::chrono::milliseconds keep_alive, size_t max_connections)
        : content_size_limit(content_size_limit), max_connections(max_connections), budget(total_content_size_limit),
          heads(head_timeout, keep_alive, max_connections) {}

    size_t content_size_limit;
    size_t max_connections;
    resource_router router;
    body_budget budget;
    head_deadline_watch heads;
    // Last, so the library's threads are gone before what they use.
    std::unique_ptr<MHD_Daemon, daemon_stopper> daemon;
    // The listening socket handed back by a quiesce; the server no longer closes it itself.
    int quiesced_socket = -1;
};

} // namespace details

namespace {

using details::server_state;

// One request from its first line to its completion.
struct pending_request {
    explicit pending_request(details::body_budget& budget) : share(budget) {}

    std::string querystring;
    std::string body;
    // What the body holds of the budget shared by all connections.
    details::body_share share;
    // Body bytes received so far, kept also while a refused body is dropped.
    size_t received = 0;
    bool headers_seen = false;
    // The body went over the size limit: what remains of it is dropped and the reply is 413.
    bool too_large = false;
    // The reply is queued.
    bool answered = false;
};

// The library reports mostly what clients do wrong (closed early, over a limit); at a higher level every connection a
// client opens could add a line to the log. Failures to start are reported by the server itself.
void log_from_library(void*, const char* format, va_list args) {
    if (!WillLog(LOG_DEBUG, QLXLogger::INSTANCE.HTTP)) {
        return;
    }
    char text[512];
    vsnprintf(text, sizeof(text), format, args);
    LogDebug(QLXLogger::INSTANCE.HTTP, std::string(text));
}

// Runs first for every request, with the URI as it arrived: the only place the raw query string is seen.
void* begin_request(void* cls, const char* uri, MHD_Connection*) {
    try {
        auto pending = std::make_unique<pending_request>(static_cast<server_state*>(cls)->budget);
        if (const char* query = std::strchr(uri, '?')) {
            pending->querystring = query;
        }
        return pending.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void end_request(void* cls, MHD_Connection* connection, void** req_cls, MHD_RequestTerminationCode) {
    delete static_cast<pending_request*>(*req_cls);
    *req_cls = nullptr;
    static_cast<server_state*>(cls)->heads.request_done(connection);
}

void notify_connection(void* cls, MHD_Connection* connection, void** socket_context,
                       MHD_ConnectionNotificationCode code) {
    auto& heads = static_cast<server_state*>(cls)->heads;
    if (code != MHD_CONNECTION_NOTIFY_STARTED) {
        heads.closed(connection);
        return;
    }
    try {
        heads.opened(connection, socket_context);
    } catch (const std::exception&) {
        // Left unwatched: the library's own idle timeout still ends it.
    }
}

void release_response(void* holder) {
    delete static_cast<std::shared_ptr<http_response>*>(holder);
}

MHD_Result queue(MHD_Connection* connection, std::shared_ptr<http_response> response) {
    const http_response& sent = *response;
    std::string_view body = sent.get_body();
    // The response stays alive, its body unchanged, until the library has sent it and calls release_response.
    auto holder = std::make_unique<std::shared_ptr<http_response>>(std::move(response));
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body.size(), const_cast<char*>(body.data()), release_response, holder.get());
    if (reply == nullptr) {
        return MHD_NO;
    }
    holder.release();
    for (const auto& [key, value] : sent.get_headers()) {
        if (MHD_add_response_header(reply, key.c_str(), value.c_str()) == MHD_NO) {
            LogWarn(QLXLogger::INSTANCE.HTTP, "Dropping invalid response header '%s'\n", key.c_str());
        }
    }
    MHD_Result result = MHD_queue_response(connection, sent.get_response_code(), reply);
    MHD_destroy_response(reply);
    return result;
}

template <typename Map>
MHD_Result collect_value(void* map, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                         size_t value_size) {
    // A query argument without "=" has no value; the first of repeated names is kept.
    static_cast<Map*>(map)->try_emplace(std::string(key, key_size),
                                        value ? std::string(value, value_size) : std::string());
    return MHD_YES;
}

template <typename Map> Map collect(MHD_Connection* connection, MHD_ValueKind kind) {
    Map map;
    MHD_get_connection_values_n(connection, kind, collect_value<Map>, &map);
    return map;
}

MHD_Result refuse_too_large(MHD_Connection* connection, pending_request& pending) {
    pending.answered = true;
    return queue(connection, std::make_shared<string_response>("Request body too large", 413));
}

void note_too_large(pending_request& pending, const char* url) {
    LogWarn(QLXLogger::INSTANCE.HTTP, "Refusing a request body over the size limit for %s\n", url);
    pending.too_large = true;
    pending.body = std::string();
    pending.share.clear();
}

// A refused body already on its way (no declared length, or a declared one sent without waiting for "100 Continue")
// is read and dropped up to this many bytes before the 413 goes out: the library takes no reply in the middle of a
// body, and a connection closed on unread bytes is reset, which can throw the answer away before the client reads
// it. Past the bound the connection ends without an answer.
constexpr size_t REFUSED_BODY_DRAIN_LIMIT = 16 * 1024 * 1024;

struct framing_headers {
    std::vector<std::string_view> content_lengths;
    bool transfer_encoding = false;
    bool space_before_colon = false;
};

bool same_name(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

MHD_Result note_framing_header(void* seen, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                               size_t value_size) {
    auto& framing = *static_cast<framing_headers*>(seen);
    std::string_view name(key, key_size);
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        framing.space_before_colon = true;
    } else if (same_name(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        framing.content_lengths.emplace_back(value != nullptr ? value : "", value != nullptr ? value_size : 0);
    } else if (same_name(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        framing.transfer_encoding = true;
    }
    return MHD_YES;
}

// True when the end of the body could be read in more than one way: lengths that differ, a length beside a transfer
// coding, or a header name followed by white space, which the library keeps as another name. A proxy or client
// reading the other way would see a second request hidden in this one's body.
bool framing_is_ambiguous(MHD_Connection* connection) {
    framing_headers framing;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, note_framing_header, &framing);
    const auto& lengths = framing.content_lengths;
    bool lengths_differ = std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end();
    return framing.space_before_colon || lengths_differ || (framing.transfer_encoding && !lengths.empty());
}

// Nothing more of the connection can be trusted to start where the next request begins, so it ends after the answer.
MHD_Result refuse_ambiguous_framing(MHD_Connection* connection, const char* url, pending_request& pending) {
    LogWarn(QLXLogger::INSTANCE.HTTP, "Refusing a request with ambiguous body framing for %s\n", url);
    pending.answered = true;
    auto reply = std::make_shared<string_response>("Ambiguous request framing", 400);
    reply->with_header(MHD_HTTP_HEADER_CONNECTION, "close");
    return queue(connection, std::move(reply));
}

// The body size the request announces, 0 when it announces none.
unsigned long long declared_length(MHD_Connection* connection) {
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
}

// The client sends its body only once told to go on, so an answer now comes before any of it.
bool waits_for_continue(MHD_Connection* connection) {
    const char* expect = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
    return expect != nullptr && strcasecmp(expect, "100-continue") == 0;
}

// At the headers: a declared body over the request's limit, or more than the budget of all connections has left, is
// refused and never kept. A client waiting for the go-ahead, or one announcing more than is ever drained, is
// answered at once; any other is already sending, so its body is dropped as it comes and answered at its end.
// Otherwise the body's room is taken whole, so the body grows in one piece.
MHD_Result check_declared_length(const server_state& state, MHD_Connection* connection, const char* url,
                                 pending_request& pending) {
    unsigned long long length = declared_length(connection);
    if (length > state.content_size_limit || !pending.share.grow(length)) {
        note_too_large(pending, url);
        if (waits_for_continue(connection) || length > REFUSED_BODY_DRAIN_LIMIT) {
            return refuse_too_large(connection, pending);
        }
        return MHD_YES;
    }
    pending.body.reserve(length);
    return MHD_YES;
}

// Keeps a piece of body, or drops it once the body is over a limit; false when a refused body goes on past the
// drain limit, which ends the connection without an answer.
bool take_body_piece(const server_state& state, const char* url, const char* data, size_t size,
                     pending_request& pending) {
    pending.received += size;
    if (!pending.too_large) {
        size_t unreserved = pending.received > pending.share.size() ? pending.received - pending.share.size() : 0;
        if (pending.received > state.content_size_limit || !pending.share.grow(unreserved)) {
            note_too_large(pending, url);
        }
    }
    if (pending.too_large) {
        return pending.received <= REFUSED_BODY_DRAIN_LIMIT;
    }
    pending.body.append(data, size);
    return true;
}

// Called once when the headers are in, once per piece of body, and once more when the request is complete.
MHD_Result handle(server_state& state, MHD_Connection* connection, const char* url, const char* method,
                  const char* upload_data, size_t* upload_data_size, pending_request& pending) {
    if (!pending.headers_seen) {
        pending.headers_seen = true;
        state.heads.head_complete(connection);
        if (framing_is_ambiguous(connection)) {
            return refuse_ambiguous_framing(connection, url, pending);
        }
        return check_declared_length(state, connection, url, pending);
    }
    if (*upload_data_size > 0) {
        size_t size = *upload_data_size;
        *upload_data_size = 0;
        if (pending.answered) {
            return MHD_YES;
        }
        return take_body_piece(state, url, upload_data, size, pending) ? MHD_YES : MHD_NO;
    }
    if (pending.answered) {
        return MHD_YES;
    }
    if (pending.too_large) {
        return refuse_too_large(connection, pending);
    }
    http_request request(method, url, std::move(pending.querystring),
                         collect<arg_map>(connection, MHD_GET_ARGUMENT_KIND),
                         collect<header_map>(connection, MHD_HEADER_KIND), std::move(pending.body));
    return queue(connection, state.router.route(request));
}

MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* upload_data, size_t* upload_data_size, void** req_cls) {
    auto* pending = static_cast<pending_request*>(*req_cls);
    if (pending == nullptr) {
        return MHD_NO;
    }
    try {
        return handle(*static_cast<server_state*>(cls), connection, url, method, upload_data, upload_data_size,
                      *pending);
    } catch (const std::exception& e) {
        LogErr(QLXLogger::INSTANCE.HTTP, "Dropping the connection for %s %s: %s\n", method, url, e.what());
        return MHD_NO;
    }
}

// Fills address from numeric text; false when it is neither an IPv4 nor an IPv6 address.
bool parse_address(const std::string& text, uint16_t port, sockaddr_storage& address) {
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return true;
    }
    return false;
}

template <typename Function> MHD_OptionItem callback_option(MHD_OPTION option, Function function, void* cls = nullptr) {
    return {option, reinterpret_cast<intptr_t>(function), cls};
}

// An option item's value is an intptr_t, which is no wider than an unsigned int on 32-bit boards.
intptr_t non_negative(int value) {
    return value > 0 ? value : 0;
}

// Descriptors left to the rest of the program (files, output sockets, devices) when the cap comes from the limit.
constexpr rlim_t RESERVED_DESCRIPTORS = 256;
constexpr rlim_t MAX_DESCRIPTORS_COUNTED = 65536;
// Connections told to close that the library has not closed yet.
constexpr size_t CLOSING_ALLOWANCE = 16;

size_t connection_cap(int asked) {
    if (asked > 0) {
        return static_cast<size_t>(asked);
    }
    rlimit limit{};
    rlim_t descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    // A limit raised very high is no reason for a small board to take tens of thousands of clients.
    descriptors = std::min<rlim_t>(descriptors, MAX_DESCRIPTORS_COUNTED);
    return static_cast<size_t>(descriptors > 2 * RESERVED_DESCRIPTORS ? descriptors - RESERVED_DESCRIPTORS
                                                                      : descriptors / 2);
}

std::chrono::seconds keep_alive_time(int connection_timeout, int keep_alive_timeout) {
    unsigned int timeout = non_negative(connection_timeout);
    unsigned int keep_alive = non_negative(keep_alive_timeout);
    if (keep_alive == 0 || (timeout > 0 && timeout < keep_alive)) {
        keep_alive = timeout;
    }
    return std::chrono::seconds(keep_alive);
}

} // namespace

MHD_Daemon* webserver::start_daemon(bool dual_stack) {
    unsigned int flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    // The logger comes first so that the library reports nothing on standard error.
    std::vector<MHD_OptionItem> options = {
        callback_option(MHD_OPTION_EXTERNAL_LOGGER, log_from_library),
        {MHD_OPTION_CONNECTION_TIMEOUT, non_negative(params.connection_timeout_), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, non_negative(params.per_ip_connection_limit_), nullptr},
        // Above the cap by the connections that may be closing, and by one per worker, whose shares of the library's
        // limit are fixed: there is always a worker that takes the connection that closes the longest-idle one.
        {MHD_OPTION_CONNECTION_LIMIT,
         static_cast<intptr_t>(state->max_connections + CLOSING_ALLOWANCE + std::max(params.max_threads_, 1)), nullptr},
        callback_option(MHD_OPTION_URI_LOG_CALLBACK, begin_request, state.get()),
        callback_option(MHD_OPTION_NOTIFY_COMPLETED, end_request, state.get()),
        callback_option(MHD_OPTION_NOTIFY_CONNECTION, notify_connection, state.get()),
    };
    if (params.max_threads_ > 1) {
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, params.max_threads_, nullptr});
    }
    sockaddr_storage address;
    if (!params.bind_address_.empty()) {
        if (!parse_address(params.bind_address_, params.port_, address)) {
            LogErr(QLXLogger::INSTANCE.HTTP, "Invalid listening address '%s'\n", params.bind_address_.c_str());
            return nullptr;
        }
        options.push_back({MHD_OPTION_SOCK_ADDR, 0, &address});
        if (address.ss_family == AF_INET6) {
            flags |= dual_stack ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
        }
    } else if (dual_stack) {
        flags |= MHD_USE_DUAL_STACK;
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return MHD_start_daemon(flags, params.port_, nullptr, nullptr, answer, state.get(), MHD_OPTION_ARRAY,
                            options.data(), MHD_OPTION_END);
}

webserver::webserver(const create_webserver& params)
    : params(params), state(std::make_unique<details::server_state>(
                          params.content_size_limit_, params.total_content_size_limit_,
                          std::chrono::seconds(non_negative(params.request_head_timeout_)),
                          keep_alive_time(params.connection_timeout_, params.keep_alive_timeout_),
                          connection_cap(params.max_connections_))) {}

webserver::~webserver() {
    stop();
}

bool webserver::register_resource(const std::string& resource, http_resource* res, bool family) {
    return state->router.add(resource, res, family);
}

void webserver::unregister_resource(const std::string& resource) {
    state->router.remove(resource);
}

bool webserver::start() {
    std::lock_guard guard(lifecycle_lock);
    if (state->daemon) {
        return true;
    }
    state->daemon.reset(start_daemon(params.dual_stack_));
    if (!state->daemon && params.dual_stack_ && params.bind_address_.empty()) {
        // A board booted without IPv6 still serves IPv4 clients.
        LogWarn(QLXLogger::INSTANCE.HTTP, "Could not listen on IPv6 and IPv4 port %d, trying IPv4 only\n",
                (int)params.port_);
        state->daemon.reset(start_daemon(false));
    }
    if (!state->daemon) {
        LogErr(QLXLogger::INSTANCE.HTTP, "Could not start the HTTP server on port %d\n", (int)params.port_);
    }
    return state->daemon != nullptr;
}

bool webserver::stop() {
    std::lock_guard guard(lifecycle_lock);
    if (!state->daemon) {
        return false;
    }
    state->daemon.reset();
    if (state->quiesced_socket >= 0) {
        close(state->quiesced_socket);
        state->quiesced_socket = -1;
    }
    return true;
}

void webserver::sweet_kill() {
    std::lock_guard guard(lifecycle_lock);
    if (state->daemon && state->quiesced_socket < 0) {
        MHD_socket listening = MHD_quiesce_daemon(state->daemon.get());
        state->quiesced_socket = listening == MHD_INVALID_SOCKET ? -1 : listening;
    }
}

bool webserver::is_running() const {
    std::lock_guard guard(lifecycle_lock);
    return state->daemon != nullptr;
}

uint16_t webserver::get_bound_port() const {
    std::lock_guard guard(lifecycle_lock);
    if (!state->daemon) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state->daemon.get(), MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

} // namespace httpserver
