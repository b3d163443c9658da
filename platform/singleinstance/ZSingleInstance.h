#pragma once
// One running instance per user and identifier. The first process of an identifier listens on a
// local socket whose name is made from the identifier and the user id; its folder and the socket
// itself are the user's own (mode 0700 / owner-only). A later process finds the listener,
// hands it a message and ends. A lock file beside the socket keeps two processes that start
// together from both becoming the listener.
//
// Main thread only: messages arrive through the event loop as messageReceived, once the socket
// that brought them has been answered (a slot may open a dialog or load a project).

#include <QApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class ZSingleInstance : public QObject
{
    Q_OBJECT

public:
    // Decides at once whether this process is the first one: a peer that answers makes it a
    // second start; otherwise it becomes the listener. folder: where the lock and socket live
    // (empty: the user's runtime folder, else the system's temporary folder).
    explicit ZSingleInstance(const QString& identifier, QObject* parent = nullptr, const QString& folder = QString());
    ~ZSingleInstance() override;

    // True when another process of the identifier was running when this one started.
    bool isRunning() const { return !m_server; }
    // Sends the message to the running instance; false when it is not delivered in time.
    bool sendMessage(const QString& message, int timeoutMs);

    // The socket's full path (for checks and tests).
    QString socketPath() const { return m_socketPath; }

signals:
    void messageReceived(const QString& message);

private:
    bool listen();
    void acceptConnection();

    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

// A Qt widget application with a single-instance peer. A process whose command line takes no part
// in the hand-off (takesPart answers false for its arguments) has no peer: it neither listens
// nor looks for a running instance, and runs on its own.
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(const QString& identifier, int& argc, char** argv,
                        const std::function<bool(const QStringList&)>& takesPart = {});
    ~QtSingleApplication() override;

    bool isRunning() const { return m_instance && m_instance->isRunning(); }
    bool sendMessage(const QString& message, int timeoutMs = 5000)
    {
        return m_instance && m_instance->sendMessage(message, timeoutMs);
    }
    // Null when the process takes no part in the hand-off.
    ZSingleInstance* instance() const { return m_instance; }

signals:
    void messageReceived(const QString& message);

private:
    ZSingleInstance* m_instance;
};
