/*
 * Follows each posted request until its reply is settled. post files the reply with its payload in
 * m_pendingReplies; finished removes the entry and calls storeRequest unless the subclass accepts
 * the answer. Clearing the table early is how discardStored and waitBeforeExit disown replies,
 * since finished ignores a reply it cannot find there. noMoreRepliesWaiting ends the wait at exit;
 * it is emitted when finished or discardStored empties the table, or when the exit timer fires.
 */
#include "analytics/ZAnalyticsProviderHttp.h"

#include "ZServiceAddress.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimerEvent>

Q_LOGGING_CATEGORY(lcAnalyticsProviderHttp, "zanalyticsproviderhttp", QtWarningMsg)

namespace {

// A 404 reply, for example, gives "ContentNotFoundError"; a code without an enum name gives an
// empty text, since valueToKey returns null for it.
QString errorName(QNetworkReply::NetworkError code)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
}

} // namespace

ZAnalyticsProviderHttp::ZAnalyticsProviderHttp(QNetworkAccessManager* networkManager, QObject* parent)
    : ZAnalyticsProvider(parent), m_networkManager(networkManager)
{
    if (m_networkManager)
        connect(m_networkManager, &QNetworkAccessManager::finished, this, &ZAnalyticsProviderHttp::finished);
}

ZAnalyticsProviderHttp::~ZAnalyticsProviderHttp() = default;

void ZAnalyticsProviderHttp::setEndpointUrl(const QString& url)
{
    m_endpointUrl = checkedServiceAddress(url, QStringLiteral("usage statistics"));
}

void ZAnalyticsProviderHttp::discardStored()
{
    ZAnalyticsProvider::discardStored();
    // Forgotten first, so that the aborted replies finish as strangers and store nothing.
    const QList<QNetworkReply*> replies = m_pendingReplies.keys();
    m_pendingReplies.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
    if (!replies.isEmpty())
        emit noMoreRepliesWaiting();
}

void ZAnalyticsProviderHttp::post(const QNetworkRequest& request, const QByteArray& body, const QString& payload)
{
    if (!m_networkManager || m_endpointUrl.isEmpty())
        return;
    QNetworkReply* reply = m_networkManager->post(request, body);
    if (!reply)
        return;
    m_pendingReplies.insert(reply, payload);
    // Only logged: the entry stays in the table, and finished decides later whether the payload is
    // stored.
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcAnalyticsProviderHttp).noquote()
            << "HTTP error:" << reply->errorString() << errorName(reply->error());
}

void ZAnalyticsProviderHttp::finished(QNetworkReply* reply)
{
    const auto it = m_pendingReplies.find(reply);
    if (it == m_pendingReplies.end())
        return;
    bool accepted = false;
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        // Text from the first zero byte on is cut off: the bytes "OK", 0, "x" reach the subclass
        // as "OK".
        const int end = body.indexOf('\0');
        accepted = isReplyAccepted(QString::fromUtf8(end < 0 ? body : body.left(end)));
    }
    if (!accepted) {
        qCWarning(lcAnalyticsProviderHttp).noquote()
            << "RESPONSE ERROR" << int(reply->error()) << errorName(reply->error()) << "|" << reply->errorString();
        // Runs before erase, because the iterator still has to supply the payload.
        storeRequest(it.value());
    }
    m_pendingReplies.erase(it);
    reply->deleteLater();
    if (m_pendingReplies.isEmpty())
        emit noMoreRepliesWaiting();
}

void ZAnalyticsProviderHttp::waitBeforeExit()
{
    if (m_pendingReplies.isEmpty())
        return;
    m_exitTimer = startTimer(m_exitWaitLimit, Qt::CoarseTimer);
    QEventLoop loop;
    connect(this, &ZAnalyticsProviderHttp::noMoreRepliesWaiting, &loop, &QEventLoop::quit);
    loop.exec();
    // The timer repeats until it is killed, so without this a later tick would emit the signal
    // again after the wait is over.
    if (m_exitTimer) {
        killTimer(m_exitTimer);
        m_exitTimer = 0;
    }
    // What is still on its way is kept for the next run rather than lost; a late answer finds
    // its reply forgotten and stores nothing twice.
    for (auto it = m_pendingReplies.cbegin(); it != m_pendingReplies.cend(); ++it)
        storeRequest(it.value());
    m_pendingReplies.clear();
}

void ZAnalyticsProviderHttp::timerEvent(QTimerEvent* event)
{
    // Ends the wait through the same signal as the last reply, so waitBeforeExit knows a timeout
    // only by the entries still in the table.
    if (event->timerId() == m_exitTimer) {
        emit noMoreRepliesWaiting();
        return;
    }
    ZAnalyticsProvider::timerEvent(event);
}
