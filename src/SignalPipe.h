#pragma once

#include <csignal>
#include <functional>

// sigaction with an empty mask; the previous disposition is stored when previous is not null.
bool InstallSignalHandler(int signal, void (*handler)(int), int flags, struct sigaction* previous = nullptr);

// Hands signals to the main loop: the handler only writes the signal number into a pipe, whose read end the main
// loop watches, so logging, allocation and forking happen on the loop and never inside a signal handler.
class SignalPipe {
public:
    // Creates the pipe once; false when it cannot be made.
    static bool Create();
    // Routes the signal into the pipe; false when the handler cannot be installed.
    static bool Route(int signal);
    // The read end for the main loop's descriptor map, -1 before Create.
    static int ReadDescriptor();
    // Reads every pending signal number and passes each to the handler.
    static void Drain(const std::function<void(int signal)>& handler);
};
