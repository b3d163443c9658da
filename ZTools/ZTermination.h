#pragma once
// Requests to end the program: SIGTERM (what `timeout` and a desktop logout send) and SIGINT
// (Ctrl+C in a terminal). Their handler only notes the signal and writes one byte into a pipe
// whose reading end the main thread's event loop watches (a QSocketNotifier), so the program ends
// its work in order: a render then ends as a failed one. The first signal gives both signals
// their default action back: a second SIGTERM or SIGINT ends the process at once, for a program
// that does not end.
//
// A program whose work does not end after a request (a thread stuck in a library's reader, or the
// main thread itself) is ended by a watchdog thread kTerminationGraceMs after the first signal:
// it removes the part files the process has not committed (platform/files/ZPartFile.h), says why
// on the standard error and leaves with status 1 (_exit), without waiting for any other thread.

// The time the program has to end in order after the first request.
constexpr int kTerminationGraceMs = 5000;

// Installs the handlers of both signals and starts the watchdog; false when the pipes or the
// thread cannot be made. Installing twice keeps the first installation.
bool installTerminationHandler();
// Restores the signals' earlier actions, stops the watchdog (the program has reached its end in
// order) and closes the pipes; the noted request stays.
void removeTerminationHandler();
// The reading end of the pipe, readable once a request arrived (-1 when not installed).
int terminationNotifier();
// Empties the pipe; the signal of the last request (0: none yet).
int takeTerminationRequest();
// Whether a request arrived since the handlers were installed.
bool terminationRequested();
