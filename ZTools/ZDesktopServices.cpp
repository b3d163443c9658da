#include "ZDesktopServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace {

const QStringList& openerSchemes()
{
    static const QStringList schemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
    return schemes;
}

// The failure of the request being handed to QDesktopServices; the program's opener takes it.
ZDesktopServices::Failure& pendingFailure()
{
    static ZDesktopServices::Failure failure;
    return failure;
}

bool sandboxed()
{
    return !qEnvironmentVariableIsEmpty("FLATPAK_ID") || !qEnvironmentVariableIsEmpty("SNAP");
}

class Opener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // An opener still running holds the program the user works in: leaving the program lets it
    // run on instead of ending it with this object.
    ~Opener() override
    {
        for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly))
            process->setParent(nullptr);
    }

    void install()
    {
        for (const QString& scheme : openerSchemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    void remove()
    {
        for (const QString& scheme : openerSchemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

public slots:
    void open(const QUrl& url)
    {
        ZDesktopServices::Failure failed = std::move(pendingFailure());
        pendingFailure() = nullptr;
        const QString xdgOpen = sandboxed() ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty()) {
            // The platform's own way, which answers at once.
            remove();
            const bool opened = QDesktopServices::openUrl(url);
            install();
            if (!opened && failed)
                failed();
            return;
        }
        // "xdg-open" runs the program it finds until that program ends and answers 0 when one
        // took the file; anything else means nothing here opened it.
        auto* process = new QProcess(this);
        process->setObjectName(QStringLiteral("ZDesktopOpener"));
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        auto report = [process, failed](bool ok) {
            process->deleteLater();
            if (!ok && failed)
                failed();
        };
        QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), qApp,
                         [report](int code, QProcess::ExitStatus status) {
                             report(status == QProcess::NormalExit && code == 0);
                         });
        QObject::connect(process, &QProcess::errorOccurred, qApp, [report](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                report(false);
        });
        process->start(xdgOpen, {QString::fromUtf8(url.toEncoded())});
    }
};

Opener*& opener()
{
    static Opener* instance = nullptr;
    return instance;
}

} // namespace

bool ZDesktopServices::openUrl(const QUrl& url, Failure failed)
{
    pendingFailure() = std::move(failed);
    const bool opened = QDesktopServices::openUrl(url);
    // Not taken by the program's opener: the desktop answered at once.
    Failure left = std::move(pendingFailure());
    pendingFailure() = nullptr;
    if (!opened && left)
        left();
    return opened;
}

bool ZDesktopServices::openFile(QString absoluteFilename)
{
    return openFile(absoluteFilename, Failure());
}

bool ZDesktopServices::openFile(const QString& absoluteFilename, Failure failed)
{
    return openUrl(QUrl::fromLocalFile(absoluteFilename), std::move(failed));
}

bool ZDesktopServices::openPathInExplorer(QString absolutePath)
{
    return openPathInExplorer(absolutePath, Failure());
}

bool ZDesktopServices::openPathInExplorer(const QString& absolutePath, Failure failed)
{
    const QFileInfo info(absolutePath);
    if (!info.exists())
        return false;
    // For "/a/b/" the containing folder is "/a/b", for "/a/b" it is "/a".
    return openUrl(QUrl::fromLocalFile(info.absolutePath()), std::move(failed));
}

void ZDesktopServices::installOpener()
{
    if (!opener())
        opener() = new Opener(qApp);
    opener()->install();
}

void ZDesktopServices::removeOpener()
{
    if (opener())
        opener()->remove();
}

#include "ZDesktopServices.moc"
