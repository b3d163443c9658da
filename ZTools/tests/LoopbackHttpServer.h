#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for the network tests: records every
// request whole (method, target, header lines in the order they came, body) and answers each
// with what the test's responder says. Nothing but this server is ever reached by the tests;
// their network access managers run without proxy. The server stops answering after
// kMaxRequests requests, so a client looping on it cannot keep a test alive.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSignalSpy>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

namespace ztest {

class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRequests = 200;
    static constexpr int kWaitMs = 20000; // the bound of every wait on the server

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of the first header of that name (case-insensitive), or empty bytes.
        QByteArray header(const QByteArray& name) const
        {
            for (const auto& h : headers)
                if (h.first.toLower() == name.toLower())
                    return h.second;
            return QByteArray();
        }
        QList<QByteArray> headerNames() const
        {
            QList<QByteArray> names;
            for (const auto& h : headers)
                names << h.first;
            return names;
        }
        QString path() const { return QUrl::fromEncoded("http://h" + target).path(); }
        QUrlQuery query() const { return QUrlQuery(QUrl::fromEncoded("http://h" + target)); }
    };
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };
    using Responder = std::function<Reply(const Request&)>;

    LoopbackHttpServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }
    ~LoopbackHttpServer() override
    {
        // The open connections go first, while the state their handlers use is still there.
        m_server.close();
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
            delete socket;
        }
    }

    bool listening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>/" followed by `path`.
    QString url(const QString& path = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1/").arg(port()) + path;
    }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    QList<Request> requests;

    // Runs the event loop until `count` requests have come in (true) or the bound is over.
    bool waitForRequests(int count)
    {
        QSignalSpy received(this, &LoopbackHttpServer::requestReceived);
        while (requests.size() < count)
            if (!received.wait(kWaitMs))
                return requests.size() >= count;
        return true;
    }

signals:
    void requestReceived();

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.target = start.value(1);
            int length = 0;
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines.at(i).left(colon).trimmed();
                const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.toLower() == "content-length")
                    length = value.toInt();
            }
            if (length < 0 || buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            if (requests.size() >= kMaxRequests) {
                socket->abort();
                return;
            }
            requests.append(request);
            const Reply reply = m_responder ? m_responder(request) : Reply{};
            socket->write("HTTP/1.1 " + QByteArray::number(reply.status)
                          + " Status\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                          + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
            emit requestReceived();
        }
    }

    QTcpServer m_server;
    bool m_listening = false;
    Responder m_responder;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace ztest
