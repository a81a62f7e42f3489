#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The daemon's main loop registers how it is asked to stop (true asks for a restart); until then ShutdownQLXD does
// nothing. ShutdownQLXD may be called from any thread and from signal handlers.
void RegisterShutdownHandler(const std::function<void(bool restart)>& handler);
void ShutdownQLXD(bool restart);

// Pointers to the texts followed by a null pointer, as exec takes them. Built before a fork: the child may not
// allocate. The texts must outlive the pointers.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);

// Closes every descriptor above standard error. Safe between fork and exec: no allocation, no locks.
void CloseOpenFiles();

// fork() for a child that will exec: the child starts with every signal handler back at its default and no signal
// blocked, so a signal meant for it (a stop's SIGTERM) ends it and never runs one of the daemon's handlers, which
// would write into the daemon's signal pipe. Signals are blocked across the fork so none lands in between.
pid_t ForkChild();
