#pragma once
// The process's crash handling: one installed handler and one reporter launcher.

#include <QString>

class QObject;

// A private folder for dumps under the system temporary folder, one per user.
QString defaultCrashDumpFolder();

// Installs the handler on dumpFolder and the launcher of "<application folder>/./ZCrashReporter"
// with the installation's texts. dumpType is accepted for callers that pass one and not used.
// When receiver is given, the handler's crash_report_dumped is connected to its slot (a
// SLOT(...) signature) directly. Replaces an earlier installation.
void installCrashHandler(const QString& dumpFolder, const QString& product, const QString& version,
                         const QString& locale, const QString& user, int dumpType = 0,
                         QObject* receiver = nullptr, const char* slot = nullptr);

// Removes the handler, then the launcher.
void removeCrashHandler();

// The message the reporter receives as its eighth argument.
void setCrashReportMessage(const QString& message);

// Writes a dump of the running process and starts the reporter; the process goes on.
void writeDumpNow();
