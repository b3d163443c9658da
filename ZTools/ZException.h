#pragma once
// The one exception type of the system: thrown by value where a fault is found, caught by
// reference at thread, job and parallel-region boundaries.

#include <QString>

class ZException
{
public:
    ZException() = default;
    ZException(const QString& message, const QString& location)
        : m_location(location), m_message(message) {}

    QString message() const { return m_message; }
    QString location() const { return m_location; }

    // "File: \"<name>\" Line: <line>": <name> is the source's file name without folder and
    // extension ("ZImage" for .../ZImage/ZImage.cpp); a header (.h, .hpp, .inl) is shared by
    // several libraries and keeps the name of its folder ("ZTools/ZOmp" for .../ZTools/ZOmp.h).
    static QString sourceLocation(const char* file, int line);

private:
    QString m_location;
    QString m_message;
};

// The location text of the line where it stands.
#define Z_LOCATION (ZException::sourceLocation(__FILE__, __LINE__))
// Throws a ZException with the given message at the current location.
#define Z_THROW(message) throw ZException((message), Z_LOCATION)

class QObject;
class ZMessageConnector;

// The three handlers of a thread or job boundary, in their fixed order. Run `body` and turn
// anything it throws into a report handed to `connector`:
//   ZException          -> "Exception %1 in %2" (message, exception's location)
//   std::exception      -> "Exception %1 in %2" (what(), catchLocation)
//   anything else       -> "Unknown exception in %1" (catchLocation)
// Returns true when the body finished without an exception.
template <class Body>
bool zRunReporting(Body&& body, ZMessageConnector* connector, const QString& catchLocation);

// The report texts of the three handlers (used by zRunReporting and by catch sites that report
// elsewhere than to a connector).
QString zExceptionReport(const ZException& e);
QString zStdExceptionReport(const char* what, const QString& catchLocation);
QString zUnknownExceptionReport(const QString& catchLocation);

#include "ZException.inl"
