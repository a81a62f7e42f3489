#pragma once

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
