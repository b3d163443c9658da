#include "update/ZUpdateManager.h"

#include "ZServiceAddress.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString kLastCheckKey = QStringLiteral("general/last_update_check");
const QString kStable = QStringLiteral("stable");
const QString kBeta = QStringLiteral("beta");
const QString kAwaited = QStringLiteral("CHECK");
constexpr qint64 kCheckInterval = 604800; // seconds: 7 days

// The request attributes that tell a reply what it answers.
constexpr auto kKindAttribute = QNetworkRequest::User;
constexpr auto kChannelAttribute = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);
constexpr auto kCheckAttribute = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 2);

const QRegularExpression& versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([\\d]+\\.[\\d]+\\.[\\d]+\\.[\\d]+)_([\\d-]+)"));
    return pattern;
}

} // namespace

ZUpdateManager::ZUpdateManager(ZSettingsManager* settings, const QString& rootUrl, QObject* parent)
    : QThread(parent)
    , m_rootUrl(checkedServiceAddress(rootUrl, QStringLiteral("update server")))
    , m_settings(settings)
    , m_networkManager(new QNetworkAccessManager)
{
    connect(m_networkManager, &QNetworkAccessManager::finished, this, &ZUpdateManager::OnNetReplyFinished);
    // Emitted by the worker thread, carried out on the thread that owns this object.
    connect(this, &ZUpdateManager::UrlResolved, this, &ZUpdateManager::OnUrlResolved);
}

ZUpdateManager::~ZUpdateManager()
{
    wait(); // a running thread must not be destroyed
    m_networkManager->disconnect(this);
    delete m_networkManager;
}

void ZUpdateManager::setApplication(const QString& productId, const QString& version, const QString& userData)
{
    m_productId = productId;
    m_currentVersion = ZVersion(version, false);
    m_userData = userData;
    const QDateTime never(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    const QDateTime last = m_settings ? m_settings->getDateTime(kLastCheckKey, never) : never;
    if (last.secsTo(QDateTime::currentDateTime()) > kCheckInterval)
        check(false);
}

void ZUpdateManager::check(bool forced)
{
    if (isRunning())
        return;
    if (m_rootUrl.isEmpty())
        return; // no update server configured
    m_forced = forced;
    start(QThread::currentThread()->priority());
}

void ZUpdateManager::run()
{
    emit UrlResolved();
}

QString ZUpdateManager::source() const
{
    return m_productId + QLatin1Char('/') + m_currentVersion.text();
}

void ZUpdateManager::request(RequestKind kind, const QString& channel, const QString& file, const QString& data)
{
    // Plain concatenation: the root's own path is kept whole.
    QUrl url(m_rootUrl + m_productId + QLatin1Char('/') + channel + QLatin1Char('/') + file);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("src"), source());
    if (!data.isEmpty())
        query.addQueryItem(QStringLiteral("data"), data);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setAttribute(kKindAttribute, int(kind));
    request.setAttribute(kChannelAttribute, channel);
    request.setAttribute(kCheckAttribute, m_checkNumber);
    m_networkManager->get(request);
}

void ZUpdateManager::OnUrlResolved()
{
    ++m_checkNumber;
    m_channelReplies.clear();
    m_repliesExpected = 1;
    m_channelReplies.insert(kStable, kAwaited);
    QString data;
    if (!m_userData.isEmpty()) {
        data = m_userData;
        m_userData.clear();
    }
    request(RequestKind::Version, kStable, QStringLiteral("version"), data);
    if (!data.isEmpty())
        emit ClearUserData();
    if (m_checkBeta || !m_currentVersion.isRelease()) {
        ++m_repliesExpected;
        m_channelReplies.insert(kBeta, kAwaited);
        request(RequestKind::Version, kBeta, QStringLiteral("version"));
    }
}

void ZUpdateManager::OnNetReplyFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return; // the check stays unfinished and silent
    const QNetworkRequest& request = reply->request();
    if (request.attribute(kCheckAttribute).toInt() != m_checkNumber)
        return; // an answer to an earlier check
    QByteArray bytes = reply->readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    const QString body = QString::fromUtf8(bytes);
    const QString channel = request.attribute(kChannelAttribute).toString();

    switch (RequestKind(request.attribute(kKindAttribute).toInt())) {
    case RequestKind::Version:
        versionReply(channel, body);
        break;
    case RequestKind::Changelog:
        m_changelog = body.trimmed();
        emit NewVersionAvailable();
        break;
    }
}

void ZUpdateManager::versionReply(const QString& channel, const QString& body)
{
    if (!m_channelReplies.contains(channel) || m_channelReplies.value(channel) != kAwaited)
        return; // not awaited by this check
    --m_repliesExpected;
    if (m_settings)
        m_settings->setValue(kLastCheckKey, QDateTime::currentDateTime());
    const QString text = body.trimmed();
    // A version with a field out of range is no version: the channel answered nothing usable.
    const QRegularExpressionMatch found = versionPattern().match(text);
    if (found.hasMatch() && ZVersion(found.captured(1), false).isValid())
        m_channelReplies.insert(channel, text);
    else
        m_channelReplies.remove(channel);
    if (m_repliesExpected > 0)
        return;

    // The greatest published version; on equal versions the stable channel.
    QString winner;
    ZVersion best;
    QRegularExpressionMatch bestMatch;
    for (const QString& candidate : {kStable, kBeta}) {
        if (!m_channelReplies.contains(candidate))
            continue;
        const QRegularExpressionMatch match = versionPattern().match(m_channelReplies.value(candidate));
        const ZVersion version(match.captured(1), false);
        if (winner.isEmpty() || !(version <= best)) {
            winner = candidate;
            best = version;
            bestMatch = match;
        }
    }
    if (winner.isEmpty())
        return;

    if (!(best <= m_currentVersion)) {
        m_channelReplies.clear();
        m_latestVersion = best;
        m_releaseDate = QDate::fromString(bestMatch.captured(2), QStringLiteral("yyyy-MM-dd"));
        const QString channelRoot = m_rootUrl + m_productId + QLatin1Char('/') + winner + QLatin1Char('/');
        const QString src = QStringLiteral("?src=") + source();
        m_downloadUrl = channelRoot + ZSystemInfo::packageFlavour() + src;
        m_historyUrl = channelRoot + QStringLiteral("history") + src;
        request(RequestKind::Changelog, winner, QStringLiteral("changelog"));
    } else if (m_forced) {
        emit AlreadyLatestVersion();
    }
}
