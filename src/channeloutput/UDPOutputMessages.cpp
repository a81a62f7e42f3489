/*
 * Collects the packets of a frame as ready-made sendmmsg records, grouped by send key, and keeps
 * the sockets for those keys. Add fills a key's list, PacketsSent reports back to the owners what
 * went out, and clearMessages empties the lists for the next frame. Sockets outlive the frame and
 * go only through ForceSocket, clearSockets or the destructor.
 */
#include "UDPOutputMessages.h"

#include <unistd.h>

#include <algorithm>

#include "UDPOutputData.h"

UDPOutputMessages::~UDPOutputMessages() {
    clearSockets();
}

void UDPOutputMessages::Add(uint32_t key, sockaddr_in* name, iovec* iov, size_t iovCount, unsigned int length,
                            UDPOutputData* owner, int packet) {
    // The record holds pointers only, so name and iov must stay alive and unmoved until the packet
    // is sent.
    mmsghdr m{};
    m.msg_hdr.msg_name = name;
    m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    m.msg_hdr.msg_iov = iov;
    m.msg_hdr.msg_iovlen = iovCount;
    m.msg_len = length;
    messages[key].push_back(m);
    // Pushed together with the record, so that index i means the same packet in both lists.
    owners[key].push_back({owner, packet});
}

void UDPOutputMessages::PacketsSent(uint32_t key, int count) {
    auto it = owners.find(key);
    if (it == owners.end())
        return;
    // Capped at the list's length; a count of zero or below tells no owner anything.
    int n = std::min(count, static_cast<int>(it->second.size()));
    for (int i = 0; i < n; i++)
        if (UDPOutputData* owner = it->second[i].owner)
            owner->PacketSent(it->second[i].packet);
}

// Asking for an unknown key creates its entry, still without a socket, and answers -1.
int UDPOutputMessages::GetSocket(uint32_t key) {
    SendSocketInfo& info = GetOrCreateSocketInfo(key);
    return info.sockets.empty() ? -1 : info.sockets.front();
}

void UDPOutputMessages::ForceSocket(uint32_t key, int descriptor) {
    SendSocketInfo& info = GetOrCreateSocketInfo(key);
    closeSockets(key, info);
    // The new descriptor becomes the key's only socket and is closed by this object later, except
    // under ARTNET_KEY.
    info.sockets.assign(1, descriptor);
    info.nextIndex = 0;
}

SendSocketInfo* UDPOutputMessages::FindSocketInfo(uint32_t key) {
    auto it = sockets.find(key);
    return it == sockets.end() ? nullptr : it->second.get();
}

bool UDPOutputMessages::HasSocket(uint32_t key) const {
    auto it = sockets.find(key);
    return it != sockets.end() && !it->second->sockets.empty();
}

SendSocketInfo& UDPOutputMessages::GetOrCreateSocketInfo(uint32_t key) {
    auto& info = sockets[key];
    if (!info) {
        info = std::make_unique<SendSocketInfo>();
        // Differs from the struct's default of 0: a fresh entry has no socket to point at yet.
        info->nextIndex = -1;
    }
    return *info;
}

void UDPOutputMessages::clearMessages() {
    // Only the lists are emptied. Their keys and capacity stay, so the next frame can refill them
    // without allocating, and a key may have an empty list.
    for (auto& [key, list] : messages)
        list.clear();
    for (auto& [key, list] : owners)
        list.clear();
}

void UDPOutputMessages::clearSockets() {
    for (auto& [key, info] : sockets)
        closeSockets(key, *info);
    // Pointers handed out by FindSocketInfo are dangling from here on.
    sockets.clear();
}

// The Art-Net key only ever holds the shared Art-Net socket, which belongs to its own unit and may already have been
// closed there (the bridge shuts down first): it is forgotten here, never closed.
void UDPOutputMessages::closeSockets(uint32_t key, SendSocketInfo& info) {
    if (key != ARTNET_KEY)
        for (int s : info.sockets)
            if (s >= 0)
                close(s);
    info.sockets.clear();
}
