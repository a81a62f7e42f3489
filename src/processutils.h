#pragma once

#include <functional>

// The daemon's main loop registers how it is asked to stop (true asks for a restart); until then ShutdownQLXD does
// nothing. ShutdownQLXD may be called from any thread and from signal handlers.
void RegisterShutdownHandler(const std::function<void(bool restart)>& handler);
void ShutdownQLXD(bool restart);

// Closes every descriptor above standard error. Safe between fork and exec: no allocation, no locks.
void CloseOpenFiles();
