#pragma once

// Benchmark traffic must not reach a real network: a benchmark moves into a network namespace of its own (it needs
// root) holding a veth pair. Packets to CONTROLLER leave through "eth0" (10.99.0.1) to a fixed neighbour entry and
// cross to "eth1", which has no address and drops them.
#include <sched.h>

#include <cstdlib>

constexpr const char* BENCH_CONTROLLER = "10.99.0.2";
constexpr const char* BENCH_NO_NETWORK = "needs root and veth support for a network namespace of its own";

// Call while the process has one thread, so that every later thread shares the namespace.
inline bool EnterBenchNetwork() {
    return unshare(CLONE_NEWNET) == 0 &&
           std::system("ip link set lo up && ip link add eth0 type veth peer name eth1 && "
                       "ip addr add 10.99.0.1/24 dev eth0 && ip link set eth0 up && ip link set eth1 up && "
                       "ip neigh add 10.99.0.2 dev eth0 lladdr $(ip -br link show eth1 | awk '{print $3}')") == 0;
}
