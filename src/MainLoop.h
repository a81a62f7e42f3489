#pragma once

// The daemon's event loop on the main thread: watches the descriptors that other parts register, serves the HTTP
// API while it runs, fires timers and advances HTTP client transfers. Returns when the daemon is to stop.
void MainLoop();

// Registered as the shutdown handler: ends the loop at its next check and remembers whether to restart.
void ShutdownQLXDCallback(bool restart);
