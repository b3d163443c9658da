#pragma once
// Requests to end the program: SIGTERM (what `timeout` and a desktop logout send) and SIGINT
// (Ctrl+C in a terminal). Their handler only notes the signal and writes one byte into a pipe
// whose reading end the main thread's event loop watches (a QSocketNotifier), so the program ends
// its work in order: a render then ends as a failed one. The handler is reset by its first
// signal: a second SIGTERM or SIGINT ends the process at once, for a program that does not end.

// Installs the handlers of both signals; false when the pipe cannot be made. Installing twice
// keeps the first installation.
bool installTerminationHandler();
// Restores the signals' earlier actions and closes the pipe; the noted request stays.
void removeTerminationHandler();
// The reading end of the pipe, readable once a request arrived (-1 when not installed).
int terminationNotifier();
// Empties the pipe; the signal of the last request (0: none yet).
int takeTerminationRequest();
// Whether a request arrived since the handlers were installed.
bool terminationRequested();
