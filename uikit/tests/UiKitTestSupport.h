#pragma once
// Shared by the kit's tests: the kit's resource bundle and "UI:" search path, a recorder that
// stands in for the desktop's browser, and readable Qt values in failure messages.

#include "testing/TestSupport.h"
#include "ZuiInitialize.h"

#include <QDesktopServices>
#include <QDir>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <ostream>

inline void ensureUiKitResources()
{
    zuiInitialize();
}

// Receives every URL handed to the desktop for the schemes it is installed for, instead of a
// browser; uninstalls itself when destroyed.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit UrlRecorder(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")})
        : m_schemes(std::move(schemes))
    {
        for (const QString& s : m_schemes)
            QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~UrlRecorder() override
    {
        for (const QString& s : m_schemes)
            QDesktopServices::unsetUrlHandler(s);
    }

    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }

private:
    QStringList m_schemes;
};

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
