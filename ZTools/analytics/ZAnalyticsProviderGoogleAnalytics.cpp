/*
 * Turns the JSON text of an event into a form-encoded hit and posts it. Fresh events from
 * sendRawEvent and kept texts from resendStored meet in sendRequest, which decodes the text, drops
 * old events, builds the query and passes the body to post in the HTTP base class. The event's
 * JSON travels along as the payload, and the base class gives it back to storeRequest when the
 * delivery fails, so the next flush starts again from the same text.
 */
#include "analytics/ZAnalyticsProviderGoogleAnalytics.h"

#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsPendingPayloads.h"
#include "ZSettingsManager.h"

#include <QLocale>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString kPendingName = QStringLiteral("providerGA");

// UTF-8, every byte but letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits. Never the null text: the query writes an empty value as "key=".
QString encoded(const QString& text)
{
    const QByteArray bytes = QUrl::toPercentEncoding(text);
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromLatin1(bytes);
}

} // namespace

ZAnalyticsProviderGoogleAnalytics::ZAnalyticsProviderGoogleAnalytics(QNetworkAccessManager* networkManager,
                                                                     const QString& trackingId,
                                                                     const QString& appName, QObject* parent)
    : ZAnalyticsProviderHttp(networkManager, parent), m_trackingId(trackingId), m_appName(appName)
{
    // The setting is read once, at construction; a provider that already exists does not follow a
    // later change of it.
    setEndpointUrl(globalSettingsManager().getString(endpointSettingsKey(), QString()));
}

ZAnalyticsProviderGoogleAnalytics::~ZAnalyticsProviderGoogleAnalytics() = default;

QString ZAnalyticsProviderGoogleAnalytics::endpointSettingsKey()
{
    return QStringLiteral("analytics/measurementEndpoint");
}

void ZAnalyticsProviderGoogleAnalytics::prepareStore(QObject*)
{
    ZAnalyticsPendingPayloads::prepare(db(), file(), kPendingName);
}

void ZAnalyticsProviderGoogleAnalytics::discardStored()
{
    // The base class goes first: it forgets and aborts the requests under way, so none of them can
    // fail later and put its payload back into the store emptied next.
    ZAnalyticsProviderHttp::discardStored();
    ZAnalyticsPendingPayloads::take(db(), file(), kPendingName);
}

void ZAnalyticsProviderGoogleAnalytics::resendStored()
{
    // The store is emptied before the first post, so a payload that fails again is added afresh by
    // storeRequest and is not held twice.
    const QStringList payloads = ZAnalyticsPendingPayloads::take(db(), file(), kPendingName);
    for (const QString& payload : payloads)
        sendRequest(payload);
}

void ZAnalyticsProviderGoogleAnalytics::sendRawEvent(ZAnalyticsRawEvent* event)
{
    if (event)
        sendRequest(event->value());
}

void ZAnalyticsProviderGoogleAnalytics::sendRequest(const QString& eventJson)
{
    ZAnalyticsEvent event;
    event.fromJsonString(eventJson);
    // Tested here and not in sendRawEvent so that kept payloads are tested too: one that passed
    // when it was new can be dropped at a resend.
    if (!isRecent(&event))
        return;

    const auto* manager = qobject_cast<const ZAnalyticsManager*>(parent());
    const QString version = manager ? manager->version() : QString();
    const QString userId = manager ? manager->userId() : QString();
    const QString platform = QStringLiteral("X11;U; Linux %1").arg(QSysInfo::currentCpuArchitecture());
    // The three-argument arg() fills all places in one pass, so a "%2" inside the app name stays
    // as text.
    const QString userAgent = QStringLiteral("%1/%2 (%3)").arg(m_appName, version, platform);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("tid"), m_trackingId);
    query.addQueryItem(QStringLiteral("cid"), userId);
    query.addQueryItem(QStringLiteral("an"), m_appName);
    query.addQueryItem(QStringLiteral("av"), version);
    query.addQueryItem(QStringLiteral("t"), QStringLiteral("event"));
    query.addQueryItem(QStringLiteral("ua"), userAgent);
    query.addQueryItem(QStringLiteral("ul"), QLocale::system().bcp47Name());
    query.addQueryItem(QStringLiteral("dp"),
                       encoded(QStringLiteral("/app/%1/%2/%3").arg(m_appName, event.category(), event.name())));
    query.addQueryItem(QStringLiteral("ec"), encoded(event.category()));
    query.addQueryItem(QStringLiteral("ea"), encoded(event.name()));
    // toMap() gives an empty map for a plain value, which then goes out as "ev"; an empty map
    // takes the same branch. The value {"b": 2, "a": 1} gives cd1=1 and cd2=2.
    const QVariantMap map = event.value().toMap();
    if (map.isEmpty()) {
        query.addQueryItem(QStringLiteral("ev"), encoded(event.value().toString()));
    } else {
        // Entry values in ascending key order; the keys are not sent.
        int index = 1;
        for (auto it = map.cbegin(); it != map.cend(); ++it, ++index)
            query.addQueryItem(QStringLiteral("cd%1").arg(index), encoded(it.value().toString()));
    }
    const QByteArray body = query.query().toUtf8();

    QNetworkRequest request{QUrl(endpointUrl())};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    post(request, body, eventJson);
}

bool ZAnalyticsProviderGoogleAnalytics::isReplyAccepted(const QString&)
{
    return true;
}

void ZAnalyticsProviderGoogleAnalytics::storeRequest(const QString& payload)
{
    ZAnalyticsPendingPayloads::keep(db(), file(), kPendingName, payload);
}
