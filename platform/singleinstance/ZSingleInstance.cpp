#include "ZSingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMetaObject>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// A message travels as a 32-bit byte count followed by the text in UTF-8, so that any text
// arrives as it was sent.
constexpr int kConnectTimeoutMs = 1000;

QByteArray encode(const QString& message)
{
    return message.toUtf8();
}

QString decode(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

QString defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base;
}

} // namespace

ZSingleInstance::ZSingleInstance(const QString& identifier, QObject* parent, const QString& folder) : QObject(parent)
{
    const QString uid = QString::number(::getuid());
    const QByteArray hash = QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString dir = (folder.isEmpty() ? defaultFolder() : folder) + QStringLiteral("/zsingle-") + uid;
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socketPath = dir + QLatin1Char('/') + QString::fromLatin1(hash) + QLatin1Char('-') + uid;

    // Somebody already listening answers the connection.
    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(kConnectTimeoutMs))
            return;
    }
    m_lock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(kConnectTimeoutMs)) {
        // Another process holds the lock: it is starting its listener right now.
        m_lock.reset();
        return;
    }
    listen();
}

ZSingleInstance::~ZSingleInstance()
{
    if (m_server)
        m_server->close();
}

bool ZSingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a process that ended without closing it answers nobody: remove it.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        qWarning("Single instance: cannot listen on %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
        // Still the first instance: it only cannot receive messages.
        return false;
    }
    QFile::setPermissions(m_socketPath, QFile::ReadOwner | QFile::WriteOwner);
    connect(m_server, &QLocalServer::newConnection, this, &ZSingleInstance::acceptConnection);
    return true;
}

void ZSingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            QDataStream in(*buffer);
            quint32 size = 0;
            in >> size;
            // A message longer than any command line is not ours.
            if (size > (64u << 20)) {
                socket->abort();
                return;
            }
            if (quint32(buffer->size() - 4) < size)
                return;
            const QString message = decode(buffer->mid(4, int(size)));
            buffer->clear();
            socket->write("ok", 2);
            socket->flush();
            // Delivered from the event loop, not from inside the socket's read: a receiver that
            // runs a dialog would otherwise let the socket be deleted under the read.
            QMetaObject::invokeMethod(
                this, [this, message] { emit messageReceived(message); }, Qt::QueuedConnection);
        });
    }
}

bool ZSingleInstance::sendMessage(const QString& message, int timeoutMs)
{
    if (!isRunning())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray bytes = encode(message);
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out << quint32(bytes.size());
    packet.append(bytes);
    socket.write(packet);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    const bool answered = socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith("ok");
    socket.disconnectFromServer();
    return answered;
}

QtSingleApplication::QtSingleApplication(const QString& identifier, int& argc, char** argv,
                                         const std::function<bool(const QStringList&)>& takesPart)
    : QApplication(argc, argv), m_instance(nullptr)
{
    if (takesPart && !takesPart(arguments()))
        return;
    m_instance = new ZSingleInstance(identifier, this);
    connect(m_instance, &ZSingleInstance::messageReceived, this, &QtSingleApplication::messageReceived);
}

QtSingleApplication::~QtSingleApplication() = default;
