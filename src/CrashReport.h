#pragma once

// The crash report proper, made by a helper process that the crash handler starts: the daemon itself, run again
// with CRASH_REPORT_OPTION. A fresh process may allocate, fork and log where the crashed one may not (a fault inside
// malloc leaves the heap lock taken).
//
// Its arguments, in this order: the option, the crashed process's id, the signal, the log file name and "1" when
// log lines are echoed on standard output.
constexpr const char* CRASH_REPORT_OPTION = "--crash-report";

// True when the program was started as the crash-report helper.
bool IsCrashReportRun(int argc, char** argv);

// Logs the crash, takes a trace of every thread with a debugger (or keeps the crashed thread's own trace, which the
// handler wrote into the crash log) and makes the crash archive. Returns the helper's exit status.
int RunCrashReport(char** argv);
