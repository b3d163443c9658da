#pragma once
// The HTTP side shared by the providers: posts over the application's one network access
// manager (shared by every provider, not owned), follows its own replies (each provider sees
// every reply of the manager and ignores those it did not post), keeps the payload of a failed
// delivery in the store for the next flush, and waits for outstanding replies at exit.

#include "analytics/ZAnalyticsProvider.h"

#include <QHash>
#include <QLoggingCategory>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

Q_DECLARE_LOGGING_CATEGORY(lcAnalyticsProviderHttp)

class ZAnalyticsProviderHttp : public ZAnalyticsProvider
{
    Q_OBJECT
public:
    explicit ZAnalyticsProviderHttp(QNetworkAccessManager* networkManager, QObject* parent = nullptr);
    // Aborts nothing: the replies belong to the network access manager.
    ~ZAnalyticsProviderHttp() override;

    QString endpointUrl() const { return m_endpointUrl; }
    QNetworkAccessManager* networkManager() const { return m_networkManager; }
    // The replies not finished yet, each with the payload kept if its delivery fails.
    const QHash<QNetworkReply*, QString>& pendingReplies() const { return m_pendingReplies; }
    // How long waitBeforeExit waits at most (10000 ms); shortened by the tests.
    void setExitWaitLimit(int milliseconds) { m_exitWaitLimit = milliseconds; }

signals:
    void noMoreRepliesWaiting();

public slots:
    // A reply of this provider: accepted, or logged and its payload stored; then forgotten.
    void finished(QNetworkReply* reply);
    // Runs a local event loop until no reply is pending or the wait limit is reached; the
    // payloads still pending then are stored, and a later answer to them is ignored.
    void waitBeforeExit() override;

public:
    // Also aborts the deliveries on their way; their payloads are forgotten, not stored.
    void discardStored() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    // Whether the service took the delivery, from the body of a reply without error.
    virtual bool isReplyAccepted(const QString& body) = 0;
    // Keeps a payload in the store for the next flush.
    virtual void storeRequest(const QString& payload) = 0;

    // An address that is not https and leaves the machine is refused with a log line and leaves
    // the provider without an endpoint (ZServiceAddress.h).
    void setEndpointUrl(const QString& url);
    // Posts `body`; the reply is followed with `payload`, the text that rebuilds the request.
    // Without an endpoint nothing is posted and nothing kept.
    void post(const QNetworkRequest& request, const QByteArray& body, const QString& payload);

private:
    QString m_endpointUrl;
    QNetworkAccessManager* m_networkManager;
    QHash<QNetworkReply*, QString> m_pendingReplies;
    int m_exitWaitLimit = 10000;
    int m_exitTimer = 0;
};
