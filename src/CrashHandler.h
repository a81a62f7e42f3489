#pragma once

// Crash handling of the daemon. Fatal signals (SIGFPE, SIGILL, SIGBUS, SIGSEGV, SIGABRT) are handled in the
// signal handler itself: the crashed thread's stack trace, a crash report by a helper process (CrashReport.h), the
// crash text in the warnings file and exit status 255. SIGQUIT and SIGUSR1 only wake the main loop through the
// signal pipe; the loop then has the same report made with HandleRequestedCrashReport and shuts down in order.

// First call installs the handlers and routes SIGQUIT and SIGUSR1 into the signal pipe; a second call restores
// the previous handlers of the fatal signals. True when every handler was installed.
bool setupExceptionHandlers();

// The handler of the fatal signals.
void handleCrash(int signal);

// Has the crash report made for SIGQUIT or SIGUSR1 on the main loop and asks the loop to end.
void HandleRequestedCrashReport(int signal);

// A new, private crash log at path, open for writing: an existing file or link of that name is removed first and
// never written through. Safe in a signal handler.
int CreateCrashLog(const char* path);
