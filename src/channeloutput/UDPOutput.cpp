/*
 * Turns the configured IP destinations into packet lists for each frame and sends them with
 * sendmmsg, while a background thread pings the controllers. PrepData lets the destinations fill
 * the lists, one per key, and SendData sends them on the calling thread or on detached workers.
 * messageLock guards the lists and sockets against network changes, workLock the job queue and
 * pingLock the flags of the ping thread. PrepData has to run before SendData, and the lists and
 * sockets may be cleared only after waitForWorkers has reported that no worker still uses them.
 */
#include "UDPOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <unistd.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include "ArtNetOutput.h"
#include "DDPOutput.h"
#include "E131Output.h"
#include "KiNetOutput.h"
#include "NetworkMonitor.h"
#include "Ping.h"
#include "SafeJson.h"
#include "TwinklyOutput.h"
#include "Warnings.h"
#include "common.h"
#include "log.h"
#include "netutils.h"
#include "settings.h"

UDPOutput* UDPOutput::INSTANCE = nullptr;

namespace {

constexpr int SOCKETS_PER_KEY = 5;
// The kernel takes at most this many messages per sendmmsg call (UIO_MAXIOV) and quietly sends only those.
constexpr int SENDMMSG_MAX = 1024;
// Calls that fail before a key's batch is given up for this frame.
constexpr int MAX_SEND_FAILURES = 10;
constexpr int SLOW_SEND_MS = 100;
// Just under 50 ms, shared by both waits of sendThreaded: if the first one takes 20 ms, about 30
// ms are left for the second.
constexpr auto WORKER_WAIT = std::chrono::nanoseconds(49999999);

bool isSpecialKey(uint32_t key) {
    return key == UDPOutputMessages::LOCAL_KEY || key == UDPOutputMessages::BROADCAST_KEY;
}

std::unique_ptr<UDPOutputData> createDestination(const Json::Value& config) {
    if (!config.isObject()) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Skipping an IP output entry that is not an object\n");
        return nullptr;
    }
    int type = intOf(memberOf(config, "type"), 0);
    switch (type) {
    case 0:
    case 1:
        return std::make_unique<E131OutputData>(config);
    case 2:
    case 3:
        return std::make_unique<ArtNetOutputData>(config);
    case 4:
    case 5:
        return std::make_unique<DDPOutputData>(config);
    case 6:
    case 7:
        return std::make_unique<KiNetOutputData>(config);
    case 8:
        return std::make_unique<TwinklyOutputData>(config);
    default:
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unknown IP output type %d\n", type);
        return nullptr;
    }
}

// A warning is removed by its text, so adding and removing must both build it here from the same
// address, type and description.
std::string createWarning(const std::string& address, const std::string& typeText, const std::string& description) {
    return "Cannot Ping " + typeText + " Channel Data Target " + address + " " + description;
}

// Brings back a destination that was taken out of the output. One that is still valid is left as
// it is, failure count included.
void markAnswered(UDPOutputData& d) {
    if (d.valid)
        return;
    WarningHolder::RemoveWarning(createWarning(d.address, d.GetOutputTypeString(), d.description));
    LogWarn(QLXLogger::INSTANCE.ChannelOut, "Could ping host %s, re-adding to outputs\n", d.address.c_str());
    d.failedCount = 0;
    d.valid = true;
}

// HEAD requests to the root pages of controllers that ignore pings, one per address per pass.
class ProbeTransfers {
public:
    ProbeTransfers() : multi(curl_multi_init()) {}
    ~ProbeTransfers() {
        for (auto& [address, easy] : transfers) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(multi);
    }
    // Only registers the request; nothing is sent until finish drives the multi handle. Two
    // destinations on one controller cost one request, since a known address is skipped.
    void start(const std::string& address) {
        if (transfers.count(address))
            return;
        CURL* easy = curl_easy_init();
        std::string url = "http://" + address;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi, easy);
        transfers[address] = easy;
    }
    // Runs every transfer to its end and returns the addresses that answered at all.
    std::set<std::string> finish() {
        std::set<std::string> answered;
        // Starts at 1 so that the loop runs at least once; curl_multi_perform then stores the real
        // number. The limit of 5000 ms on each transfer ends the loop even when no controller
        // answers.
        int runningCount = 1;
        while (runningCount > 0) {
            curl_multi_perform(multi, &runningCount);
            if (runningCount > 0)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        int left = 0;
        // The HTTP status does not matter: without CURLOPT_FAILONERROR a 404 also ends in
        // CURLE_OK, and it proves that the controller is there. Refused connections and timeouts
        // end in other codes.
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->data.result == CURLE_OK)
                for (auto& [address, easy] : transfers)
                    if (easy == m->easy_handle)
                        answered.insert(address);
        return answered;
    }
    bool empty() const { return transfers.empty(); }

private:
    CURLM* multi;
    std::map<std::string, CURL*> transfers;
};

} // namespace

// Both arguments are ignored: the base class gets a fixed 1, 1, and the channels really needed are
// reported by GetRequiredChannelRanges. Sockets would bind to any address until InitNetwork sets
// that of the interface.
UDPOutput::UDPOutput(unsigned int, unsigned int) : ChannelOutput(1, 1) {
    localAddress.sin_family = AF_INET;
    localAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    INSTANCE = this;
}

UDPOutput::~UDPOutput() {
    running = false;
    workSignal.notify_all();
    if (INSTANCE == this)
        INSTANCE = nullptr;
    stopPingThread();
    if (networkCallbackId >= 0)
        NetworkMonitor::INSTANCE.removeCallback(networkCallbackId);
    // The workers are detached, so this count is what tells that they are gone, and they use
    // members until then. The signal is repeated because a worker may have tested running just
    // before it was cleared and begun to wait after the first notify.
    while (liveWorkers.load() > 0) {
        workSignal.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int UDPOutput::Init(Json::Value config) {
    enabled = intOf(memberOf(config, "enabled"), 0) != 0;
    E131SetSourceId(InstallationE131SourceId());
    const Json::Value& universes = memberOf(config, "universes");
    if (universes.isArray()) {
        for (const auto& u : universes)
            if (auto d = createDestination(u))
                keepDestination(std::move(d));
    }
    threaded = intOf(memberOf(config, "threaded"), 1) != 0;
    interface = textOf(memberOf(config, "interface"));
    chooseInterface();
    if (getSettingInt("DisableFakeNetworkBridges", 0) == 0)
        disableSelfTargets();
    networkCallbackId = NetworkMonitor::INSTANCE.registerCallback(
        [this](NetworkMonitor::NetEventType type, int flag, const std::string& name) {
            NetworkChanged(type, flag, name);
        });
    openNetwork();
    // Three passes before the ping thread starts take a silent controller out early: the first
    // leaves its failure count at 1, the second at 2 and the third at 3, which clears valid. The
    // last two skip destinations that have not failed.
    PingControllers(false);
    PingControllers(true);
    PingControllers(true);
    pingThread = std::thread([this]() {
        SetThreadName("qlx-udp-ping");
        BackgroundThreadPing();
    });
    return ChannelOutput::Init(config);
}

// The configured interface, else the first one starting with 'e', else the first that is not loopback.
void UDPOutput::chooseInterface() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        interfaces = nullptr;
    std::string firstOther;
    bool chosen = !interface.empty();
    for (ifaddrs* i = interfaces; i && !chosen; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || strcmp(i->ifa_name, "lo") == 0)
            continue;
        if (firstOther.empty())
            firstOther = i->ifa_name;
        if (i->ifa_name[0] == 'e') {
            interface = i->ifa_name;
            chosen = true;
        }
    }
    if (interfaces)
        freeifaddrs(interfaces);
    // When no interface has an IPv4 address yet, eth0 is assumed, and NetworkChanged then reacts
    // to the events of that name.
    if (interface.empty())
        interface = firstOther.empty() ? "eth0" : firstOther;
}

void UDPOutput::disableSelfTargets() {
    std::set<std::string> local;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return;
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
        local.insert(text);
    }
    freeifaddrs(interfaces);
    for (auto& d : outputs) {
        if (d->IsPingable() && d->active && local.count(d->address)) {
            std::string warning = "UDP Output set to send data to myself.  Disabling " + d->address;
            LogWarn(QLXLogger::INSTANCE.ChannelOut, "%s\n", warning.c_str());
            WarningHolder::AddWarning(warning);
            d->active = false;
        }
    }
}

int UDPOutput::Close() {
    // The ping thread and the callback go first: a network event could otherwise open sockets
    // again after they are cleared below.
    stopPingThread();
    if (networkCallbackId >= 0)
        NetworkMonitor::INSTANCE.removeCallback(networkCallbackId);
    networkCallbackId = -1;
    {
        std::lock_guard<std::mutex> lock(messageLock);
        waitForWorkers();
        messages.clearMessages();
        messages.clearSockets();
    }
    return ChannelOutput::Close();
}

// Takes ownership, and keepDestination may delete the object before this returns, so the caller
// cannot count on the pointer afterwards.
void UDPOutput::addOutput(UDPOutputData* destination) {
    keepDestination(std::unique_ptr<UDPOutputData>(destination));
}

void UDPOutput::keepDestination(std::unique_ptr<UDPOutputData> d) {
    if (!d->channelsInBuffer()) {
        std::string warning = "UDP Output " + d->GetOutputTypeString() + " " + d->description +
                              " has channels outside the channel buffer (start " + std::to_string(d->startChannel) +
                              ", count " + std::to_string(d->channelCount) + ").  Skipping it";
        LogErr(QLXLogger::INSTANCE.ChannelOut, "%s\n", warning.c_str());
        WarningHolder::AddWarning(warning);
        return;
    }
    std::lock_guard<std::mutex> lock(outputsLock);
    outputs.push_back(std::move(d));
}

// Generic UDP outputs append while the ping thread may be walking the list, so a pass works on a copy. Destinations
// are never removed before the output is deleted, so the pointers stay good.
std::vector<UDPOutputData*> UDPOutput::monitoredDestinations() {
    std::lock_guard<std::mutex> lock(outputsLock);
    std::vector<UDPOutputData*> list;
    for (auto& d : outputs)
        if (d->IsPingable() && d->Monitor() && d->active)
            list.push_back(d.get());
    return list;
}

// Called with the message lock held. Other keys may already have sockets (the shared Art-Net one opens with the
// first Art-Net frame): only the broadcast socket tells whether this already ran.
bool UDPOutput::InitNetwork() {
    if (messages.HasSocket(UDPOutputMessages::BROADCAST_KEY))
        return true;
    char address[32] = "";
    GetInterfaceAddress(interface.c_str(), address, nullptr, nullptr);
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "UDPLocalAddress = %s\n", address);
    if (strlen(address) >= 4 && strncmp(address, "127", 3) == 0)
        return true;
    localAddress = {};
    localAddress.sin_family = AF_INET;
    localAddress.sin_addr.s_addr = inet_addr(address);
    int s = createSocket(0, true);
    if (s >= 0)
        messages.ForceSocket(UDPOutputMessages::BROADCAST_KEY, s);
    return true;
}

void UDPOutput::CloseNetwork() {
    {
        std::lock_guard<std::mutex> lock(messageLock);
        // A worker may be inside sendmmsg on one of these sockets, and a closed descriptor number
        // can be reused for something else.
        waitForWorkers();
        messages.SetNetworkUp(false);
        messages.clearSockets();
    }
    // Runs outside the message lock, since pings and probes can take seconds and PrepData and
    // SendData would have to wait for them.
    PingControllers(false);
}

// The network is up from start-up on and again once the interface has an address.
void UDPOutput::openNetwork() {
    std::lock_guard<std::mutex> lock(messageLock);
    messages.SetNetworkUp(true);
    InitNetwork();
}

// Takes the message lock itself, and that mutex is not recursive, so code that already holds it
// must not call this.
bool UDPOutput::isNetworkUp() {
    std::lock_guard<std::mutex> lock(messageLock);
    return messages.NetworkUp();
}

// A failure is logged and warned; the caller skips the key (the output keeps running).
int UDPOutput::createSocket(int port, bool broadcast) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error opening datagram socket: %s\n", strerror(errno));
        WarningHolder::AddWarningTimeout("UDP: could not open a datagram socket", 60);
        return -1;
    }
    sockaddr_in address = localAddress;
    address.sin_port = htons(port);
    unsigned char loop = 0;
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error setting IP_MULTICAST_LOOP error\n");
        close(s);
        return -1;
    }
    int one = 1;
    if (broadcast) {
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0) {
            LogErr(QLXLogger::INSTANCE.Sync, "Error setting SO_BROADCAST: \n");
            WarningHolder::AddWarningTimeout("UDP: could not enable broadcast", 60);
            close(s);
            return -1;
        }
    } else if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) < 0) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error setting IP_MULTICAST_IF error\n");
    }
    // A failed bind or connect is only logged and the socket is still returned, unlike the
    // failures above that close it and return -1.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0)
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error in bind:errno=%d, %s\n", errno, strerror(errno));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0)
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Error connecting IP_MULTICAST_LOOP socket\n");
    return s;
}

// Null tells the caller to skip the key for this frame. A plain socket that cannot be created is
// stored as -1 and keeps its slot; SendMessages tries to open it again when its turn comes.
SendSocketInfo* UDPOutput::findOrCreateSocket(uint32_t key, int count) {
    SendSocketInfo& info = messages.GetOrCreateSocketInfo(key);
    // Plain sockets cannot broadcast, and Art-Net must leave from port 6454: these keys wait for their own socket.
    if (info.sockets.empty() && (key == UDPOutputMessages::BROADCAST_KEY || key == UDPOutputMessages::ARTNET_KEY))
        return nullptr;
    if (info.sockets.empty())
        for (int i = 0; i < count; i++)
            info.sockets.push_back(createSocket(0, false));
    if (info.nextIndex == -1)
        info.nextIndex = 0;
    return &info;
}

// Returns how many packets went out, which may be fewer than the list holds. If the kernel takes
// full batches, 2500 packets need three calls of 1024, 1024 and 452, each starting right after the
// last packet sent.
int UDPOutput::SendMessages(uint32_t key, SendSocketInfo* info, UDPOutputMessages::MessageList& list) {
    int n = static_cast<int>(list.size());
    if (n == 0 || info->sockets.empty())
        return 0;
    // The sockets of a key take turns: with five of them and nextIndex 4, this call starts on
    // socket 4 and the next one on socket 0.
    size_t index = info->nextIndex % info->sockets.size();
    info->nextIndex = static_cast<int>((index + 1) % info->sockets.size());
    int& first = info->sockets[index];
    if (first < 0)
        first = createSocket(0, false);
    int current = first;
    if (current < 0)
        return 0;
    int sent = 0;
    for (int failures = 0; sent < n && failures < MAX_SEND_FAILURES;) {
        int r = sendmmsg(current, list.data() + sent, std::min(n - sent, SENDMMSG_MAX), MSG_DONTWAIT);
        // A short count is no failure: the kernel stops at its batch limit, or before a packet that fails, whose
        // error the next call then reports.
        if (r > 0) {
            sent += r;
            continue;
        }
        int err = errno;
        failures++;
        sendErrors.Failed(
            "sendmmsg() failed for UDP output (key: %X   Socket: %d   output count: %d/%d) with error: %d   %s\n", key,
            current, sent, n, err, strerror(err));
        if (err != EAGAIN && err != EWOULDBLOCK)
            continue;
        // No plain socket can take over here, because createSocket opens those without
        // SO_BROADCAST. The rest of the list is dropped for this frame.
        if (key == UDPOutputMessages::BROADCAST_KEY)
            break;
        // The send buffer of this socket is full. Each socket has its own, so the rest of the list
        // moves on to the next one; if that cannot be opened, the current one is tried again.
        index = (index + 1) % info->sockets.size();
        if (info->sockets[index] < 0)
            info->sockets[index] = createSocket(0, false);
        if (info->sockets[index] >= 0)
            current = info->sockets[index];
    }
    return sent;
}

void UDPOutput::PrepData(unsigned char* channelData) {
    if (!enabled)
        return;
    std::lock_guard<std::mutex> lock(messageLock);
    // A list a worker still sends from the last frame must not be cleared under it.
    waitForWorkers();
    messages.clearMessages();
    for (auto& d : outputs)
        if (d->takesPart())
            d->PrepareData(channelData, messages);
    // A second loop, so that PostPrepareData runs only after every destination that takes part has
    // added its packets.
    for (auto& d : outputs)
        if (d->takesPart())
            d->PostPrepareData(channelData, messages);
}

// The channel data is not needed, since PrepData has already built the packets. The lock keeps a
// network change from closing sockets during the send.
int UDPOutput::SendData(unsigned char*) {
    std::lock_guard<std::mutex> lock(messageLock);
    if (!enabled || !messages.NetworkUp() || !messages.HasSockets())
        return 0;
    if (threaded)
        sendThreaded();
    else
        sendUnthreaded();
    return 1;
}

// Workers send different keys at once; each destination's packets all go under one key.
void UDPOutput::sendKey(uint32_t key, SendSocketInfo* info, UDPOutputMessages::MessageList& list) {
    auto start = std::chrono::steady_clock::now();
    int sent = SendMessages(key, info, list);
    messages.PacketsSent(key, sent);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A good send is both complete and quick, and it clears the count, so errCount grows only over
    // bad sends in a row. For example, 40 of 40 packets in 120 ms is a bad send.
    if (ms <= SLOW_SEND_MS && sent == static_cast<int>(list.size())) {
        info->errCount = 0;
        sendErrors.Passed();
        return;
    }
    info->errCount++;
    LogDebug(QLXLogger::INSTANCE.ChannelOut,
             "Bad send for UDP output (key: %X   output count: %d/%d   time: %u ms    errCount: %d)\n", key, sent,
             static_cast<int>(list.size()), static_cast<unsigned>(ms), info->errCount);
}

// The third bad send in a row starts a ping pass now instead of after the regular wait, and the
// count begins again. The callers run it when no worker is sending, so errCount is not being
// changed meanwhile.
void UDPOutput::checkBadSends(SendSocketInfo* info) {
    if (info->errCount > 2) {
        wakePingThread();
        info->errCount = 0;
    }
}

void UDPOutput::sendUnthreaded() {
    for (auto& [key, list] : messages.AllMessages()) {
        if (list.empty())
            continue;
        SendSocketInfo* info = findOrCreateSocket(key, SOCKETS_PER_KEY);
        if (!info)
            continue;
        sendKey(key, info, list);
        checkBadSends(info);
    }
}

int UDPOutput::workerLists() {
    int lists = 0;
    for (auto& [key, list] : messages.AllMessages())
        if (!list.empty() && !isSpecialKey(key))
            lists++;
    return lists;
}

void UDPOutput::sendThreaded() {
    Deadline deadline = std::chrono::steady_clock::now() + WORKER_WAIT;
    // A job queued by an earlier call may still be sending these very lists: they are not handed out twice.
    if (!waitForWorkers(deadline))
        return;
    // Handing a single list to a worker only adds a wake-up and a wait to the frame.
    if (workerLists() <= 1) {
        sendUnthreaded();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(workLock);
        workQueue.clear();
        // All earlier jobs are complete at this point, so the counters can restart; waitForWorkers
        // then waits until completedJobs reaches the queuedJobs set below.
        workTaken = 0;
        completedJobs = 0;
        for (auto& [key, list] : messages.AllMessages())
            if (!list.empty() && !isSpecialKey(key))
                workQueue.push_back({key, findOrCreateSocket(key, SOCKETS_PER_KEY), &list});
        queuedJobs = static_cast<int>(workQueue.size());
        // The pool grows to one thread per list and is kept for later frames. With three lists and
        // one live worker, two more start as numbers 1 and 2. The count goes up before the thread
        // exists, so the destructor also waits for one that has not run yet.
        while (static_cast<int>(workQueue.size()) > liveWorkers.load()) {
            int number = liveWorkers++;
            std::thread([this, number]() {
                SetThreadName("qlx-udp-" + std::to_string(number));
                BackgroundOutputWork();
            }).detach();
        }
        workSignal.notify_all();
    }
    // After a timeout the special keys are left out of this frame. The workers go on, and the next
    // PrepData waits for them before it clears the lists.
    if (!waitForWorkers(deadline))
        return;
    for (auto& [key, list] : messages.AllMessages()) {
        if (list.empty())
            continue;
        SendSocketInfo* info = findOrCreateSocket(key, SOCKETS_PER_KEY);
        if (!info)
            continue;
        if (isSpecialKey(key))
            sendKey(key, info, list);
        checkBadSends(info);
    }
}

// Called with the message lock held: true once no worker is still sending from the lists, false when the deadline
// passed first.
bool UDPOutput::waitForWorkers(Deadline deadline) {
    std::unique_lock<std::mutex> lock(workLock);
    auto done = [this] { return completedJobs.load() >= queuedJobs.load(); };
    // A wait without limit uses the plain wait, because converting the largest time point between
    // clocks inside wait_until can overflow.
    if (deadline == Deadline::max()) {
        doneSignal.wait(lock, done);
        return true;
    }
    return doneSignal.wait_until(lock, deadline, done);
}

// Each turn takes one job under the lock, sends it unlocked so that other workers can send at the
// same time, and counts it under the lock again so that waitForWorkers cannot miss the notify.
void UDPOutput::BackgroundOutputWork() {
    while (running) {
        std::unique_lock<std::mutex> lock(workLock);
        // Waits only when no job is left, so a thread that starts after the notify in sendThreaded
        // still finds its job. The test is repeated below because a wake-up can be spurious or
        // another worker may have been faster.
        if (workTaken >= workQueue.size())
            workSignal.wait(lock);
        if (workTaken >= workQueue.size() || !running)
            continue;
        WorkItem item = workQueue[workTaken++];
        lock.unlock();
        // A key without a socket, such as the Art-Net one before its own is open, is not sent but
        // still counts as completed; otherwise waitForWorkers would wait for it in vain.
        if (item.info)
            sendKey(item.key, item.info, *item.list);
        lock.lock();
        completedJobs++;
        doneSignal.notify_all();
    }
    liveWorkers--;
}

// The flag stays set until the next wait of the ping thread, so a wake-up that comes during a pass
// is not lost: another pass follows at once.
void UDPOutput::wakePingThread() {
    std::lock_guard<std::mutex> lock(pingLock);
    pingWake = true;
    pingSignal.notify_all();
}

void UDPOutput::stopPingThread() {
    {
        std::lock_guard<std::mutex> lock(pingLock);
        pingThreadRunning = false;
        pingSignal.notify_all();
    }
    // The lock is already released here, because the ping thread needs it to see the flag and end.
    // A second call, from the destructor after Close, finds nothing to join.
    if (pingThread.joinable())
        pingThread.join();
}

void UDPOutput::BackgroundThreadPing() {
    std::unique_lock<std::mutex> lock(pingLock);
    auto waitFor = [&](std::chrono::seconds period) {
        pingSignal.wait_for(lock, period, [this]() { return pingWake || !pingThreadRunning; });
        pingWake = false;
    };
    waitFor(std::chrono::seconds(10));
    while (pingThreadRunning) {
        // Released during the pass so that wakePingThread, which the sending path calls, does not
        // wait for the pings.
        lock.unlock();
        PingControllers(false);
        lock.lock();
        waitFor(std::chrono::seconds(15));
    }
}

// Returns whether a valid flag changed. From a count of 0, a silent controller gets 250, 500 and
// 1000 ms to answer in turn: the second failure starts an HTTP probe, and the third clears valid
// and adds the warning. The fifth sets the count back to 0, so the cycle begins again, probe
// included.
bool UDPOutput::PingControllers(bool failedOnly) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "Pinging controllers to see what is online\n");
    std::map<std::string, int> results;
    ProbeTransfers probes;
    bool changed = false;
    std::vector<UDPOutputData*> monitored = monitoredDestinations();
    for (UDPOutputData* d : monitored) {
        if (failedOnly && d->failedCount == 0)
            continue;
        // 0 means not pinged yet in this pass. Destinations with the same address share one ping
        // but count their failures separately.
        int& result = results[d->address];
        if (result == 0) {
            int timeout = d->failedCount == 1 ? 500 : d->failedCount == 2 ? 1000 : 250;
            result = ping(d->address, timeout) < 1 ? -1 : 1;
        }
        if (result > 0) {
            changed |= !d->valid;
            markAnswered(*d);
            continue;
        }
        int count = ++d->failedCount;
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Could not ping host %s   Fail count: %d   Currently Valid: %d\n",
                 d->address.c_str(), count, d->valid ? 1 : 0);
        if (count == 2) {
            probes.start(d->address);
        } else if (count == 3 && d->valid) {
            WarningHolder::AddWarning(createWarning(d->address, d->GetOutputTypeString(), d->description));
            LogWarn(QLXLogger::INSTANCE.ChannelOut, "Could not ping host %s, removing from output\n",
                    d->address.c_str());
            d->valid = false;
            changed = true;
        } else if (count > 4) {
            d->failedCount = 0;
        }
    }
    if (probes.empty())
        return changed;
    for (const std::string& address : probes.finish()) {
        for (UDPOutputData* d : monitored) {
            if (d->address != address)
                continue;
            changed |= !d->valid;
            // A probed destination is often still valid, and markAnswered leaves those alone, so
            // the count is cleared here. A controller that ignores pings but answers its probes
            // goes from 2 back to 0 and does not reach 3.
            d->failedCount = 0;
            markAnswered(*d);
        }
    }
    return changed;
}

void UDPOutput::NetworkChanged(int type, int flag, const std::string& name) {
    if (name != interface)
        return;
    if (type == NetworkMonitor::NEW_ADDR && flag) {
        if (isNetworkUp()) {
            // An address that arrives after start-up still needs its broadcast socket; InitNetwork keeps one it has.
            openNetwork();
            wakePingThread();
            return;
        }
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "UDP Interface %s now up\n", name.c_str());
        // Pinged before the network is marked up, so that controllers that answer are valid again
        // by the time SendData sends.
        PingControllers(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        openNetwork();
    } else if (type == NetworkMonitor::DEL_ADDR) {
        LogInfo(QLXLogger::INSTANCE.ChannelOut, "UDP Interface %s now down\n", name.c_str());
        CloseNetwork();
    }
}

// Goes by active and not by valid: a controller that does not answer now may come back later, and
// its channels are needed then.
void UDPOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    if (!enabled)
        return;
    for (auto& d : outputs) {
        if (!d->active)
            continue;
        int first = 0;
        int last = 0;
        d->GetRequiredChannelRange(first, last);
        addRange(first, last);
    }
}

void UDPOutput::StartingOutput() {
    for (auto& d : outputs)
        if (d->takesPart())
            d->StartingOutput();
}

void UDPOutput::StoppingOutput() {
    for (auto& d : outputs)
        if (d->takesPart())
            d->StoppingOutput();
}

void UDPOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    for (auto& d : outputs)
        d->DumpConfig();
}
