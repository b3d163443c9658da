/*
 * Builds a JSON report for each recent event and posts it with headers signed for that one
 * request. sendRawEvent decodes the event, checks its age and lets requestBody make the text;
 * resendStored feeds sendRequest with texts finished earlier. The body serves as its own payload,
 * so when a delivery fails the base class hands exactly that text to storeRequest. Signing happens
 * in sendRequest, outside the body, and thus a kept text never carries an old token.
 */
#include "analytics/ZAnalyticsProviderRQC.h"

#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsPendingPayloads.h"
#include "ZSettingsManager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

namespace {

const QString kPendingName = QStringLiteral("providerRQC");
// The quoted T and Z are literal letters, so the format converts nothing and needs times already
// in UTC. Milliseconds are dropped: 1500 ms after the epoch reads "1970-01-01T00:00:01Z".
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'");

} // namespace

ZAnalyticsProviderRQC::ZAnalyticsProviderRQC(QNetworkAccessManager* networkManager, const QString& apiKey,
                                             const QString& dataCategory, const QString& userAgent,
                                             const QString& environmentShort, const QString& environment,
                                             QObject* parent)
    : ZAnalyticsProviderHttp(networkManager, parent)
    , m_apiKey(apiKey)
    , m_dataCategory(dataCategory)
    , m_userAgent(userAgent)
    , m_environment(environment)
{
    QString endpoint = globalSettingsManager().getString(endpointSettingsKey(), QString());
    // Filled in before setEndpointUrl, which then checks the final address. replace() changes
    // every "%1" and leaves a setting without one as it is.
    endpoint.replace(QLatin1String("%1"), environmentShort);
    setEndpointUrl(endpoint);
}

ZAnalyticsProviderRQC::~ZAnalyticsProviderRQC() = default;

QString ZAnalyticsProviderRQC::endpointSettingsKey()
{
    return QStringLiteral("analytics/collectorEndpoint");
}

QString ZAnalyticsProviderRQC::managerVersion() const
{
    // qobject_cast gives null both for no parent and for a parent of another class, and both end
    // in the empty text.
    const auto* manager = qobject_cast<const ZAnalyticsManager*>(parent());
    return manager ? manager->version() : QString();
}

QString ZAnalyticsProviderRQC::managerUserId() const
{
    const auto* manager = qobject_cast<const ZAnalyticsManager*>(parent());
    return manager ? manager->userId() : QString();
}

void ZAnalyticsProviderRQC::prepareStore(QObject*)
{
    ZAnalyticsPendingPayloads::prepare(db(), file(), kPendingName);
}

void ZAnalyticsProviderRQC::discardStored()
{
    ZAnalyticsProviderHttp::discardStored();
    ZAnalyticsPendingPayloads::take(db(), file(), kPendingName);
}

void ZAnalyticsProviderRQC::resendStored()
{
    // Bodies go out as they were stored, with the version, user identifier and system data of the
    // time when they were built.
    const QStringList payloads = ZAnalyticsPendingPayloads::take(db(), file(), kPendingName);
    for (const QString& body : payloads)
        sendRequest(body);
}

void ZAnalyticsProviderRQC::sendRawEvent(ZAnalyticsRawEvent* event)
{
    if (!event)
        return;
    ZAnalyticsEvent decoded;
    decoded.fromJsonString(event->value());
    if (!isRecent(&decoded))
        return;
    sendRequest(requestBody(decoded));
}

QString ZAnalyticsProviderRQC::requestBody(const ZAnalyticsEvent& event) const
{
    QJsonObject header;
    header.insert(QStringLiteral("version_id"), managerVersion());
    header.insert(QStringLiteral("entity_name"), event.name());
    header.insert(QStringLiteral("event_type"), QStringLiteral("create"));
    header.insert(QStringLiteral("primary_key"), QJsonArray{QStringLiteral("timestamp")});

    // Set in this order: a later member replaces an earlier one of the same name.
    QJsonObject record;
    record.insert(QStringLiteral("timestamp"), QJsonValue(qint64(event.timestamp())));
    record.insert(QStringLiteral("user_id"), managerUserId());
    const QVariantMap map = event.value().toMap();
    // A filled map spreads its entries into the record as members of their own; a plain value or
    // an empty map is written under "value".
    if (map.isEmpty()) {
        record.insert(QStringLiteral("value"), QJsonValue::fromVariant(event.value()));
    } else {
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            record.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    // From here on the fixed members win over the event's entries: an entry "os" is overwritten,
    // whereas an entry "user_id" has already replaced the manager's identifier.
    record.insert(QStringLiteral("value_type"), ZAnalyticsEvent::typeName(event.type()));
    record.insert(QStringLiteral("event_name"), event.name());
    record.insert(QStringLiteral("os"), QSysInfo::prettyProductName());
    record.insert(QStringLiteral("arch"), QSysInfo::currentCpuArchitecture());
    record.insert(QStringLiteral("locale"), QLocale::system().bcp47Name());

    QJsonObject body;
    body.insert(QStringLiteral("log_ts"),
                QDateTime::fromMSecsSinceEpoch(event.timestamp(), Qt::UTC).toString(kTimeFormat));
    body.insert(QStringLiteral("header"), header);
    body.insert(QStringLiteral("record"), record);
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void ZAnalyticsProviderRQC::sendRequest(const QString& body)
{
    const QByteArray dt = QDateTime::currentDateTimeUtc().toString(kTimeFormat).toLatin1();
    // Non-negative, from the process-wide generator that the system seeds.
    const quint32 r = QRandomGenerator::global()->generate() & 0x7fffffffU;
    // The digits hashed into the token must be the ones sent in the header "r", so the text is
    // made once and used for both; dt is shared in the same way.
    const QByteArray rText = QByteArray::number(r);
    const QByteArray token =
        QCryptographicHash::hash(rText + dt + m_apiKey.toLatin1(), QCryptographicHash::Sha512).toHex();
    const QByteArray payload = body.toUtf8();

    QNetworkRequest request{QUrl(endpointUrl())};
    request.setRawHeader("uuid_text", managerUserId().toUtf8());
    request.setRawHeader("user-agent", m_userAgent.toLatin1());
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("_xvxdatacategory_", m_dataCategory.toLatin1());
    request.setRawHeader("_xvxenvironment_", m_environment.toLatin1());
    request.setRawHeader("r", rText);
    request.setRawHeader("dt", dt);
    request.setRawHeader("access_token", token);
    request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    post(request, payload, body);
}

bool ZAnalyticsProviderRQC::isReplyAccepted(const QString& body)
{
    QJsonParseError error;
    // An empty body is a parse error, and a JSON array yields an object without "status"; both are
    // refused, so the payload is kept. {"status":"ok"} is accepted, while a numeric status reads
    // as empty text and is refused.
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return false;
    return doc.object().value(QStringLiteral("status")).toString().toUpper() == QLatin1String("OK");
}

void ZAnalyticsProviderRQC::storeRequest(const QString& payload)
{
    ZAnalyticsPendingPayloads::keep(db(), file(), kPendingName, payload);
}
