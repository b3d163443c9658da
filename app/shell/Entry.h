#pragma once
// The program's entry: start-up order, the second start that only forwards its command line,
// the kernels around the event loop and the texts of fatal start-up errors.

#include <QString>
#include <QStringList>

// The whole program; returns the process exit status.
int dorazadMain(int argc, char** argv);

// The message a second start sends: every argument after the program name as "\"arg\"",
// with nothing between them.
QString forwardedMessage(const QStringList& argumentsAfterProgram);

// The text kept for the crash report of an exception that ends start-up.
QString crashTextOfCurrentException();
