/*
 * Carries signals out of handler context: the installed handler writes the signal number as one
 * byte into a pipe, and Drain later reads the bytes and runs the callback in ordinary code. Create
 * has to succeed before Route, which otherwise returns false.
 */
#include "SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Written once before any routed handler is installed; the handler only reads them.
std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};

void writeSignal(int signal) {
    // The write may change errno, which the interrupted code may be about to check.
    int savedErrno = errno;
    unsigned char byte = (unsigned char)signal;
    // A full pipe already holds enough wake-ups; the byte may be dropped.
    ssize_t ignored = write(writeEnd.load(), &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

} // namespace

bool SignalPipe::Create() {
    if (readEnd.load() >= 0)
        return true;
    int fds[2];
    // Non-blocking at both ends: a full pipe cannot stall the handler, and Drain's loop ends once
    // the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    writeEnd = fds[1];
    readEnd = fds[0];
    return true;
}

bool InstallSignalHandler(int signal, void (*handler)(int), int flags, struct sigaction* previous) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return sigaction(signal, &action, previous) == 0;
}

bool SignalPipe::Route(int signal) {
    return writeEnd.load() >= 0 && InstallSignalHandler(signal, writeSignal, SA_RESTART);
}

int SignalPipe::ReadDescriptor() {
    return readEnd.load();
}

void SignalPipe::Drain(const std::function<void(int signal)>& handler) {
    unsigned char buf[64];
    ssize_t n;
    while ((n = read(readEnd.load(), buf, sizeof(buf))) > 0) {
        for (ssize_t i = 0; i < n; i++)
            handler(buf[i]);
    }
}
