// Answers Vantor tool packets for the integration tests, as multi-player sync will once it has a control socket:
//   vantor_session ADDRESS PORT
// Binds a UDP socket to ADDRESS:PORT, prints "ready", then hands every datagram to ProcessVantorPacket with ADDRESS
// as the local address, until standard input closes. Log lines go to standard error.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>

#include "Vantor.h"
#include "log.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    SetLogFile("stderr", false);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(atoi(argv[2]));
    local.sin_addr.s_addr = inet_addr(argv[1]);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        return 1;
    printf("ready\n");
    fflush(stdout);
    pollfd fds[2] = {{s, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    static unsigned char packet[65536];
    while (poll(fds, 2, -1) > 0) {
        char c;
        if (fds[1].revents && read(STDIN_FILENO, &c, 1) <= 0)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        ssize_t n = recvfrom(s, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n >= 0)
            ProcessVantorPacket(s, &from, local.sin_addr, packet, static_cast<int>(n));
    }
    close(s);
    return 0;
}
