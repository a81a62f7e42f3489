#pragma once

// The daemon's command line. parseArguments sets settings from the options and points the log at its file; it
// ends the process itself for help, version, hardware detection and bad options.
int parseArguments(int argc, char** argv);
void usage(const char* programPath);

// Detaches from the terminal and the session; returns only in the final daemon process.
void CreateDaemon();
