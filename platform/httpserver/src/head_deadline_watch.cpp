/*
 * Ends connections by shutting down their sockets, from a sweeper thread for a missed deadline or
 * from the opening of one connection too many. The library then reports the close, and only that
 * frees the entry. An entry is reached in two ways: request events change its atomics through the
 * library's socket context without the lock, while the sweep and the cap walk the map under it.
 */
#include "head_deadline_watch.hpp"

#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstring>

#include "log.h"

namespace httpserver::details {

namespace {

// A connection can outlast its deadline by about this long.
constexpr std::chrono::milliseconds SWEEP_INTERVAL(250);

socklen_t address_length(const sockaddr* address) {
    return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The descriptor may have been closed and reused by the time a sweep runs; only the same peer is ended.
bool still_same_peer(int fd, const sockaddr_storage& peer, socklen_t length) {
    // A closed descriptor makes getpeername fail, which counts as another peer. The compared bytes
    // include the port, so another connection from the same host normally differs too.
    sockaddr_storage now{};
    socklen_t now_length = sizeof(now);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&now), &now_length) == 0 && now_length == length &&
           std::memcmp(&now, &peer, length) == 0;
}

} // namespace

head_deadline_watch::head_deadline_watch(std::chrono::milliseconds head_timeout, std::chrono::milliseconds keep_alive,
                                         size_t max_connections)
    : head_timeout(head_timeout), keep_alive(keep_alive), max_connections(max_connections) {
    // With both times zero no thread runs, and the cap still works because opened() enforces it
    // itself.
    if (head_timeout.count() > 0 || keep_alive.count() > 0) {
        sweeper = std::thread([this] { run(); });
    }
}

head_deadline_watch::~head_deadline_watch() {
    {
        // Set under the lock, so the sweeper cannot test the flag, miss the notification and then
        // sleep on.
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (sweeper.joinable()) {
        sweeper.join();
    }
}

void head_deadline_watch::opened(MHD_Connection* connection, void** socket_context) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Such a connection gets no entry: it has no deadline and does not count towards the cap.
    if (fd == nullptr || peer == nullptr || peer->client_addr == nullptr) {
        return;
    }
    auto entry = std::make_unique<watched>();
    entry->fd = fd->connect_fd;
    entry->peer_length = address_length(peer->client_addr);
    std::memcpy(&entry->peer, peer->client_addr, entry->peer_length);
    // Both times are set before the entry enters the map, so a sweep never reads them unset.
    set_deadline(entry.get(), head_timeout);
    entry->idle_since = clock::now().time_since_epoch().count();
    bool was_empty;
    {
        std::lock_guard guard(lock);
        *socket_context = entry.get();
        was_empty = connections.empty();
        watched& added = *entry;
        if (connections.insert_or_assign(connection, std::move(entry)).second) {
            live++;
        }
        // With a cap of 2 and two idle connections, a third makes live 3; the one idle longer is
        // ended and live is 2 again. When the others are all handling requests none is ended, and
        // live stays above the cap.
        if (max_connections > 0 && live > max_connections) {
            end_longest_idle(added);
        }
    }
    // The sweeper sleeps without a time limit only while the map is empty, so only the first
    // connection has to wake it.
    if (was_empty) {
        wake.notify_all();
    }
}

head_deadline_watch::watched* head_deadline_watch::entry_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<watched*>(info->socket_context) : nullptr;
}

void head_deadline_watch::head_complete(MHD_Connection* connection) {
    // Null for an unwatched connection, which set_deadline accepts as well.
    watched* entry = entry_of(connection);
    set_deadline(entry, std::chrono::milliseconds(0));
    if (entry != nullptr) {
        entry->idle_since = NO_DEADLINE;
    }
}

void head_deadline_watch::request_done(MHD_Connection* connection) {
    watched* entry = entry_of(connection);
    set_deadline(entry, keep_alive);
    if (entry != nullptr) {
        entry->idle_since = clock::now().time_since_epoch().count();
    }
}

void head_deadline_watch::closed(MHD_Connection* connection) {
    std::lock_guard guard(lock);
    auto it = connections.find(connection);
    if (it == connections.end()) {
        return;
    }
    // end() has already taken an ending connection out of the count.
    if (!it->second->ending) {
        live--;
    }
    connections.erase(it);
}

// The library sees the connection end at its next turn and closes it as usual.
void head_deadline_watch::end(watched& entry) {
    entry.deadline = NO_DEADLINE;
    entry.idle_since = NO_DEADLINE;
    entry.ending = true;
    live--;
    // Only shut down, not closed: the descriptor still belongs to the library.
    if (still_same_peer(entry.fd, entry.peer, entry.peer_length)) {
        shutdown(entry.fd, SHUT_RDWR);
    }
}

void head_deadline_watch::end_longest_idle(const watched& except) {
    watched* oldest = nullptr;
    for (auto& [connection, entry] : connections) {
        if (entry.get() != &except && !entry->ending && entry->idle_since != NO_DEADLINE &&
            (oldest == nullptr || entry->idle_since < oldest->idle_since)) {
            oldest = entry.get();
        }
    }
    if (oldest != nullptr) {
        LogDebug(QLXLogger::INSTANCE.HTTP, "Closing the longest idle connection to take a new one\n");
        end(*oldest);
    }
}

// Zero means no deadline.
void head_deadline_watch::set_deadline(watched* entry, std::chrono::milliseconds from_now) {
    if (entry != nullptr) {
        entry->deadline = from_now.count() > 0 ? (clock::now() + from_now).time_since_epoch().count() : NO_DEADLINE;
    }
}

void head_deadline_watch::sweep(clock::time_point now) {
    std::lock_guard guard(lock);
    for (auto& [connection, entry] : connections) {
        // A request finishing after end() sets a new deadline on the entry, so the flag, not the
        // deadline, keeps live from being lowered twice.
        if (entry->ending || entry->deadline > now.time_since_epoch().count()) {
            continue;
        }
        LogDebug(QLXLogger::INSTANCE.HTTP, "Closing a connection that sent no complete request in time\n");
        end(*entry);
    }
}

// With no connection open there is nothing to sweep: the thread sleeps until one opens, so an idle server never
// wakes.
void head_deadline_watch::run() {
    pthread_setname_np(pthread_self(), "qlx-http-heads");
    std::unique_lock guard(lock);
    while (true) {
        wake.wait(guard, [this] { return stopping || !connections.empty(); });
        // The predicate keeps a notification from opened() from cutting the interval short; false
        // means the time has passed and a sweep is due.
        if (wake.wait_for(guard, SWEEP_INTERVAL, [this] { return stopping; })) {
            return;
        }
        // sweep() takes this same non-recursive lock, so holding it here would deadlock.
        guard.unlock();
        sweep(clock::now());
        guard.lock();
    }
}

} // namespace httpserver::details
