// Messages per second through MosquittoClient::PublishRaw at QoS 0 and 1, beside a bare libmosquitto publish loop
// sending the same messages to the same broker: a mosquitto started here on a free loopback port.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "FreeLoopbackPort.h"
#include "MosquittoClient.h"

namespace {

const std::string PAYLOAD = "255,128,0";
const std::string TOPIC = "bench/lamp";

// The broker and both clients, made once for the whole run.
class Setup {
public:
    Setup() : port(FreeLoopbackPort()) {
        broker = fork();
        if (broker == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string p = std::to_string(port);
            execlp("mosquitto", "mosquitto", "-p", p.c_str(), (char*)nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client = std::make_unique<MosquittoClient>("127.0.0.1", port, "");
        client->Init("", "", "");
        mosquitto_lib_init();
        bare = mosquitto_new("bench-bare", true, nullptr);
        mosquitto_connect(bare, "127.0.0.1", port, 60);
        mosquitto_loop_start(bare);
        for (int i = 0; i < 100 && !client->IsConnected(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Setup() {
        client.reset();
        mosquitto_disconnect(bare);
        mosquitto_loop_stop(bare, false);
        mosquitto_destroy(bare);
        kill(broker, SIGTERM);
        waitpid(broker, nullptr, 0);
    }

    int port;
    pid_t broker = -1;
    std::unique_ptr<MosquittoClient> client;
    struct mosquitto* bare = nullptr;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_PublishRaw(benchmark::State& state) {
    MosquittoClient& c = *setup().client;
    if (!c.IsConnected()) {
        state.SkipWithError("no broker");
        return;
    }
    int qos = (int)state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.PublishRaw(TOPIC, PAYLOAD, false, qos));
    state.SetItemsProcessed(state.iterations());
}

void BM_Reference_BarePublish(benchmark::State& state) {
    struct mosquitto* m = setup().bare;
    int qos = (int)state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            mosquitto_publish(m, nullptr, TOPIC.c_str(), (int)PAYLOAD.size(), PAYLOAD.data(), qos, false));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Interleaved, so both see the broker in the same state.
BENCHMARK(BM_PublishRaw)->Arg(0)->Iterations(50000);
BENCHMARK(BM_Reference_BarePublish)->Arg(0)->Iterations(50000);
BENCHMARK(BM_PublishRaw)->Arg(1)->Iterations(50000);
BENCHMARK(BM_Reference_BarePublish)->Arg(1)->Iterations(50000);
