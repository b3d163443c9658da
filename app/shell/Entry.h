#pragma once
// The program's entry: start-up order, the second start that only forwards its command line
// (a "-batch" start never does: it renders on its own),
// the kernels around the event loop and the texts of fatal start-up errors.

#include <QString>
#include <QStringList>

#include <functional>

// The whole program; returns the process exit status. For the tests of the program as a
// process only: ZEVRA_TEST_FAIL_KERNEL_START="message|location" makes the kernels' start fail
// with that exception and answers every message box at once, writing it to the standard error.
int dorazadMain(int argc, char** argv);

// The message a second start sends: every argument after the program name as "\"arg\"",
// with nothing between them.
QString forwardedMessage(const QStringList& argumentsAfterProgram);

// True when the command line (the arguments after the program name) asks for a "-batch" render:
// such a start takes no part in the single-instance hand-off.
bool isBatchCommandLine(const QStringList& argumentsAfterProgram);

// The arguments after the program name with every path made absolute against startFolder, the
// folder the program was started in ("-batch" and empty arguments stay as they are).
QStringList absoluteCommandLine(const QStringList& argumentsAfterProgram, const QString& startFolder);

// The text kept for the crash report of an exception that ends start-up: "message [location]"
// for a ZException, what() for another standard exception, else "Unknown exception".
QString crashTextOfCurrentException();

// Runs the kernels' start; a ZException it raises is shown in a critical box without parent
// ("Can not initialize application", the exception's message, OK; through the kit's message-box
// road), then a copy is raised again.
void startKernelsGuarded(const std::function<void()>& start);
// Runs the body; any exception leaving it stores its crash text as the crash report's message
// and passes on unchanged.
int runGuarded(const std::function<int()>& body);
// The crash report's message stored last (empty before any).
QString lastCrashReportMessage();
