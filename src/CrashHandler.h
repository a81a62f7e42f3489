#pragma once

// Crash handling of the daemon. Fatal signals (SIGFPE, SIGILL, SIGBUS, SIGSEGV, SIGABRT) are handled in the
// signal handler itself: a stack trace, a crash archive, the crash text in the warnings file and exit status 255.
// SIGQUIT and SIGUSR1 only wake the main loop through the signal pipe; the loop then makes the same report with
// HandleRequestedCrashReport and shuts down in order.

// First call installs the handlers and routes SIGQUIT and SIGUSR1 into the signal pipe; a second call restores
// the previous handlers of the fatal signals. True when every handler was installed.
bool setupExceptionHandlers();

// The handler of the fatal signals.
void handleCrash(int signal);

// Makes the crash report for SIGQUIT or SIGUSR1 on the main loop and asks the loop to end.
void HandleRequestedCrashReport(int signal);
