#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsProviderHttp.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWaitMs = 20000; // the bound of every wait on the loopback server

// A minimal HTTP/1.1 server on 127.0.0.1: records every request body with its "X-Seq" header
// and answers with the next planned reply; a planned "silence" holds the request until
// answerHeld().
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    struct Reply
    {
        int status;
        QByteArray body;
        bool silent = false;
    };
    struct Request
    {
        int seq;
        QByteArray body;
    };

    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }
    bool listening() const { return m_listening; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/collect").arg(m_server.serverPort()); }

    QList<Reply> plan; // taken in order; when empty, 200 "accepted"
    QList<Request> requests;

    void answerHeld(int status, const QByteArray& body)
    {
        for (const QPointer<QTcpSocket>& s : qAsConst(m_held))
            if (s)
                respond(s, status, body);
        m_held.clear();
    }

signals:
    void requestReceived();

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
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
            int length = 0;
            int seq = -1;
            for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toInt();
                if (l.toLower().startsWith("x-seq:"))
                    seq = l.mid(6).trimmed().toInt();
            }
            if (buffer.size() < headerEnd + 4 + length)
                return;
            requests.append({seq, buffer.mid(headerEnd + 4, length)});
            buffer.remove(0, headerEnd + 4 + length);
            const Reply reply = plan.isEmpty() ? Reply{200, "accepted"} : plan.takeFirst();
            if (reply.silent)
                m_held.append(socket);
            else
                respond(socket, reply.status, reply.body);
            emit requestReceived();
        }
    }
    static void respond(QTcpSocket* socket, int status, const QByteArray& body)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: text/plain\r\n"
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer m_server;
    bool m_listening = false;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
};

// A network access manager whose replies fail before anything is sent: the error is there as
// soon as post() returns (as when the network is unreachable), and the reply finishes later.
class RefusingNetworkManager : public QNetworkAccessManager
{
protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice*) override
    {
        return new RefusedReply(op, request, this);
    }

private:
    class RefusedReply : public QNetworkReply
    {
    public:
        RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
            : QNetworkReply(parent)
        {
            setOperation(op);
            setRequest(request);
            setUrl(request.url());
            open(QIODevice::ReadOnly); // before the error, which opening would clear
            setError(ConnectionRefusedError, QStringLiteral("Connection refused"));
            QMetaObject::invokeMethod(this, [this] {
                setFinished(true);
                emit finished();
            }, Qt::QueuedConnection);
        }
        void abort() override {}

    protected:
        qint64 readData(char*, qint64) override { return -1; }
    };
};

// Posts each event's text to the server, numbered in posting order; keeps failed payloads in
// memory and posts them again first at the next flush.
class TestHttpProvider : public ZAnalyticsProviderHttp
{
public:
    TestHttpProvider(QNetworkAccessManager* manager, const QString& url) : ZAnalyticsProviderHttp(manager)
    {
        setEndpointUrl(url);
    }

    QStringList stored;
    int storeCalls = 0;
    static int nextSeq;

    void sendPayload(const QString& payload)
    {
        QNetworkRequest request{QUrl(endpointUrl())};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Seq", QByteArray::number(nextSeq++));
        post(request, payload.toUtf8(), payload);
    }

protected:
    void prepareStore(QObject*) override {}
    void resendStored() override
    {
        const QStringList again = stored;
        stored.clear();
        for (const QString& p : again)
            sendPayload(p);
    }
    void sendRawEvent(ZAnalyticsRawEvent* event) override
    {
        ZAnalyticsEvent decoded;
        decoded.fromJsonString(event->value());
        if (isRecent(&decoded))
            sendPayload(event->value());
    }
    bool isReplyAccepted(const QString& body) override { return body == QStringLiteral("accepted"); }
    void storeRequest(const QString& payload) override
    {
        ++storeCalls;
        stored << payload;
    }
};

int TestHttpProvider::nextSeq = 0;

QString eventText(const QString& name, qint64 timestamp = QDateTime::currentMSecsSinceEpoch())
{
    ZAnalyticsEvent e;
    e.setType(ZAnalyticsEvent::EventAction);
    e.setTimestamp(timestamp);
    e.setCategory(QStringLiteral("TEST | HTTP"));
    e.setName(name);
    e.setValue(1);
    return e.toJsonString();
}

// A flush of raw events made from the texts.
void sendTexts(ZAnalyticsProvider& provider, const QStringList& texts)
{
    QList<ZAnalyticsRawEvent*> raw;
    for (int i = 0; i < texts.size(); ++i)
        raw << new ZAnalyticsRawEvent(i + 1, texts.at(i));
    provider.sendEvents(raw);
    qDeleteAll(raw);
}

bool waitDone(TestHttpProvider& provider)
{
    if (provider.pendingReplies().isEmpty())
        return true;
    QSignalSpy done(&provider, &ZAnalyticsProviderHttp::noMoreRepliesWaiting);
    return done.wait(kWaitMs) && provider.pendingReplies().isEmpty();
}

class AnalyticsProviderHttpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listening());
        m_network.setProxy(QNetworkProxy::NoProxy); // only the loopback server is ever reached
    }

    LoopbackServer m_server;
    QNetworkAccessManager m_network;
};

} // namespace

TEST_F(AnalyticsProviderHttpTest, AnAcceptedDeliveryIsForgotten)
{
    TestHttpProvider provider(&m_network, m_server.url());
    QSignalSpy done(&provider, &ZAnalyticsProviderHttp::noMoreRepliesWaiting);
    m_server.plan = {{200, "accepted"}, {200, QByteArray("accepted\0trailing", 17)}};
    sendTexts(provider, {eventText(QStringLiteral("ONE")), eventText(QStringLiteral("TWO"))});
    EXPECT_EQ(provider.pendingReplies().size(), 2);
    ASSERT_TRUE(waitDone(provider));
    EXPECT_EQ(done.count(), 1) << "once, when the last reply is in";
    EXPECT_TRUE(provider.stored.isEmpty());
    EXPECT_EQ(m_server.requests.size(), 2);
}

TEST_F(AnalyticsProviderHttpTest, AFailedDeliveryIsStoredOnceAndSentFirstAtTheNextFlush)
{
    TestHttpProvider provider(&m_network, m_server.url());
    const QString failed = eventText(QStringLiteral("FAILED"));
    const QString refused = eventText(QStringLiteral("REFUSED"));
    m_server.plan = {{500, "server error"}, {200, "no thanks"}};
    sendTexts(provider, {failed, refused});
    ASSERT_TRUE(waitDone(provider));
    EXPECT_EQ(provider.storeCalls, 2);
    EXPECT_EQ(QSet<QString>(provider.stored.begin(), provider.stored.end()), (QSet<QString>{failed, refused}));
    const QStringList kept = provider.stored;

    // An empty flush still sends the kept payloads; a new event goes after them.
    m_server.requests.clear();
    const QString fresh = eventText(QStringLiteral("FRESH"));
    sendTexts(provider, {fresh});
    ASSERT_TRUE(waitDone(provider));
    EXPECT_TRUE(provider.stored.isEmpty());
    ASSERT_EQ(m_server.requests.size(), 3);
    std::sort(m_server.requests.begin(), m_server.requests.end(),
              [](const LoopbackServer::Request& a, const LoopbackServer::Request& b) { return a.seq < b.seq; });
    EXPECT_EQ(QString::fromUtf8(m_server.requests.at(0).body), kept.at(0));
    EXPECT_EQ(QString::fromUtf8(m_server.requests.at(1).body), kept.at(1));
    EXPECT_EQ(QString::fromUtf8(m_server.requests.at(2).body), fresh);

    // Nothing kept and nothing new: nothing is posted.
    sendTexts(provider, {});
    EXPECT_TRUE(provider.pendingReplies().isEmpty());
}

TEST_F(AnalyticsProviderHttpTest, EachProviderFollowsOnlyItsOwnReplies)
{
    TestHttpProvider sender(&m_network, m_server.url());
    TestHttpProvider other(&m_network, m_server.url());
    QSignalSpy otherDone(&other, &ZAnalyticsProviderHttp::noMoreRepliesWaiting);
    m_server.plan = {{500, "server error"}};
    sendTexts(sender, {eventText(QStringLiteral("MINE"))});
    ASSERT_TRUE(waitDone(sender));
    EXPECT_EQ(sender.stored.size(), 1);
    EXPECT_TRUE(other.stored.isEmpty());
    EXPECT_EQ(otherDone.count(), 0);

    // A reply posted by someone else on the shared network access manager is left alone.
    QNetworkReply* foreign = m_network.get(QNetworkRequest(QUrl(m_server.url())));
    QSignalSpy foreignDone(foreign, &QNetworkReply::finished);
    ASSERT_TRUE(foreignDone.wait(kWaitMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(foreign->readAll().isEmpty()) << "not read nor deleted by the providers";
    delete foreign;
    EXPECT_EQ(sender.stored.size(), 1);
    EXPECT_TRUE(other.stored.isEmpty());
}

TEST_F(AnalyticsProviderHttpTest, FailuresAreLoggedAndTheDeliveryStored)
{
    static QStringList warnings;
    struct Case
    {
        const char* label;
        QString url;
        bool refusing; // the reply carries its error as soon as it is posted
        QStringList expected; // the warnings, each as far as given
    };
    // A loopback port nobody listens on.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString nobody = QStringLiteral("http://127.0.0.1:%1/collect").arg(closed.serverPort());
    closed.close();
    const Case cases[] = {
        {"nobody listening", nobody, false, {QStringLiteral("RESPONSE ERROR 1 ConnectionRefusedError | ")}},
        {"error at posting", m_server.url(), true,
         {QStringLiteral("HTTP error: Connection refused ConnectionRefusedError"),
          QStringLiteral("RESPONSE ERROR 1 ConnectionRefusedError | Connection refused")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<QNetworkAccessManager> network(c.refusing ? new RefusingNetworkManager
                                                                  : new QNetworkAccessManager);
        network->setProxy(QNetworkProxy::NoProxy);
        TestHttpProvider provider(network.get(), c.url);
        warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                              const QString& message) {
            if (type == QtWarningMsg && context.category && QByteArray(context.category) == "zanalyticsproviderhttp")
                warnings << message;
        });
        sendTexts(provider, {eventText(QStringLiteral("NOWHERE"))});
        const bool done = waitDone(provider);
        qInstallMessageHandler(previous);
        ASSERT_TRUE(done);
        ASSERT_EQ(warnings.size(), c.expected.size()) << warnings.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings.at(i).startsWith(c.expected.at(i))) << warnings.at(i).toStdString();
        EXPECT_EQ(provider.stored.size(), 1);
    }
    EXPECT_TRUE(m_server.requests.isEmpty());
}

// Usage data goes over https only, or where it never leaves the machine: plain http to a
// loopback host, a local file. A refused address is logged without its user part or query and
// leaves the provider without an endpoint: nothing is posted, nothing kept.
TEST_F(AnalyticsProviderHttpTest, OnlyHttpsAddressesAreUsed)
{
    static QStringList warnings;
    struct Case
    {
        QString url;
        bool allowed;
        const char* logged; // the address as the warning shows it
    };
    const Case cases[] = {
        {QStringLiteral("https://collector.example/collect"), true, nullptr},
        {QStringLiteral("HTTPS://collector.example/collect"), true, nullptr},
        {m_server.url(), true, nullptr},
        {QStringLiteral("http://localhost:9/collect"), true, nullptr},
        {QStringLiteral("http://[::1]:9/collect"), true, nullptr},
        {QStringLiteral("file:///var/spool/collect"), true, nullptr},
        {QStringLiteral("file://collector.example/collect"), false, "file://collector.example/collect"},
        {QStringLiteral("http://collector.example/collect"), false, "http://collector.example/collect"},
        {QStringLiteral("http://127.0.0.1.example/collect"), false, "http://127.0.0.1.example/collect"},
        {QStringLiteral("http://user:secret@collector.example/collect?key=k1"), false, "http://collector.example/collect"},
        {QStringLiteral("ftp://collector.example/collect"), false, "ftp://collector.example/collect"},
        {QStringLiteral("nosuchscheme://127.0.0.1/collect"), false, "nosuchscheme://127.0.0.1/collect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                              const QString& message) {
            if (type == QtWarningMsg && context.category && QByteArray(context.category) == "zserviceaddress")
                warnings << message;
        });
        TestHttpProvider provider(&m_network, c.url);
        qInstallMessageHandler(previous);
        if (c.allowed) {
            EXPECT_EQ(provider.endpointUrl(), c.url);
            EXPECT_TRUE(warnings.isEmpty());
            continue;
        }
        EXPECT_TRUE(provider.endpointUrl().isEmpty());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings.first(), QStringLiteral("Refused the usage statistics address %1 - only https addresses are used")
                                        .arg(QLatin1String(c.logged)));
        sendTexts(provider, {eventText(QStringLiteral("REFUSED ADDRESS"))});
        EXPECT_TRUE(provider.pendingReplies().isEmpty());
        EXPECT_TRUE(provider.stored.isEmpty());
    }
    EXPECT_TRUE(m_server.requests.isEmpty());
}

TEST_F(AnalyticsProviderHttpTest, TheWaitAtExitReturnsAtOnceWithNothingPending)
{
    TestHttpProvider provider(&m_network, m_server.url());
    bool ranEvents = false;
    QTimer::singleShot(0, [&] { ranEvents = true; });
    provider.waitBeforeExit();
    EXPECT_FALSE(ranEvents) << "no event loop was run";
    QCoreApplication::processEvents();
    EXPECT_TRUE(ranEvents);
}

TEST_F(AnalyticsProviderHttpTest, TheWaitAtExitStoresWhatASilentServerNeverAnswered)
{
    TestHttpProvider provider(&m_network, m_server.url());
    provider.setExitWaitLimit(200);
    m_server.plan = {{0, QByteArray(), true}};
    QSignalSpy received(&m_server, &LoopbackServer::requestReceived);
    const QString held = eventText(QStringLiteral("HELD"));
    sendTexts(provider, {held});
    ASSERT_TRUE(received.wait(kWaitMs));
    provider.waitBeforeExit();
    EXPECT_TRUE(provider.pendingReplies().isEmpty());
    EXPECT_EQ(provider.stored, QStringList{held});

    // A late answer finds its reply forgotten: nothing is stored twice.
    qRegisterMetaType<QNetworkReply*>();
    QSignalSpy late(&m_network, &QNetworkAccessManager::finished);
    m_server.answerHeld(500, "late");
    ASSERT_TRUE(late.wait(kWaitMs));
    EXPECT_EQ(provider.storeCalls, 1);
    delete late.at(0).at(0).value<QNetworkReply*>();
}

TEST_F(AnalyticsProviderHttpTest, OnlyEventsOfTheLastTenDaysCountAsRecent)
{
    TestHttpProvider provider(&m_network, m_server.url());
    ZAnalyticsEvent e;
    // The boundary is checked within one millisecond of the clock.
    bool checked = false;
    for (int attempt = 0; attempt < 1000 && !checked; ++attempt) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        e.setTimestamp(now - 864000000);
        const bool recent = provider.isRecent(&e);
        if (QDateTime::currentMSecsSinceEpoch() == now) {
            EXPECT_TRUE(recent);
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    e.setTimestamp(QDateTime::currentMSecsSinceEpoch() - 864000001);
    EXPECT_FALSE(provider.isRecent(&e));
    e.setTimestamp(QDateTime::currentMSecsSinceEpoch() + 60000);
    EXPECT_TRUE(provider.isRecent(&e)) << "the future counts as recent";

    // The old one is not sent; the one at the boundary is.
    m_server.plan.clear();
    sendTexts(provider, {eventText(QStringLiteral("OLD"), QDateTime::currentMSecsSinceEpoch() - 864000001),
                         eventText(QStringLiteral("NEW"))});
    ASSERT_TRUE(waitDone(provider));
    ASSERT_EQ(m_server.requests.size(), 1);
    EXPECT_TRUE(m_server.requests.at(0).body.contains("\"NEW\""));
}

#include "AnalyticsProviderHttpTest.moc"
