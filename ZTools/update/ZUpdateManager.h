#pragma once
// The update check. It asks the update server for the version file of the stable channel, and
// of the beta channel too when betas are wanted or the running version is a pre-release; the
// greatest published version wins (ties go to stable). When it is newer than the running one,
// the channel's changelog is fetched and NewVersionAvailable() announces it; the shell then
// reads latestVersion, releaseDate, changelog, downloadUrl and historyUrl.
//
// The object is a thread whose run() only hands the start of a check back to the thread that
// owns the object (UrlResolved() -> OnUrlResolved(), queued): every request and reply is handled
// there, over the object's own network access manager. Without a root URL (the update-server
// setting has no default) nothing is ever requested. The time of the last answered version
// request is kept under "general/last_update_check".

#include "ZVersion.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QThread>

class QNetworkAccessManager;
class QNetworkReply;
class ZSettingsManager;

class ZUpdateManager : public QThread
{
    Q_OBJECT
public:
    // `rootUrl` ends with "/"; the addresses are made by appending to it. A root that is not https
    // and leaves the machine is refused with a log line (ZServiceAddress.h): no check is made
    // then. The settings manager is not owned.
    ZUpdateManager(ZSettingsManager* settings, const QString& rootUrl, QObject* parent = nullptr);
    // Waits for the thread, then releases the network access manager (replies still on their way
    // are dropped unanswered).
    ~ZUpdateManager() override;

    // Stores the product, the running version (as it is written) and the extra text sent once with
    // the next stable request; checks at once when the last check is more than 7 days old.
    void setApplication(const QString& productId, const QString& version, const QString& userData);
    // Starts a check unless one is starting already (then nothing happens, `forced` included).
    // A forced check also answers AlreadyLatestVersion() when nothing newer is published.
    void check(bool forced);

    bool checkBeta() const { return m_checkBeta; }
    void setCheckBeta(bool checkBeta) { m_checkBeta = checkBeta; }

    const ZVersion& latestVersion() const { return m_latestVersion; }
    QDate releaseDate() const { return m_releaseDate; }
    QString changelog() const { return m_changelog; }
    QString downloadUrl() const { return m_downloadUrl; }
    QString historyUrl() const { return m_historyUrl; }
    QString rootUrl() const { return m_rootUrl; }
    QString productId() const { return m_productId; }
    const ZVersion& currentVersion() const { return m_currentVersion; }
    QString userData() const { return m_userData; }
    bool forced() const { return m_forced; }
    QNetworkAccessManager* networkManager() const { return m_networkManager; }

signals:
    void NewVersionAvailable();
    void AlreadyLatestVersion();
    void ClearUserData();
    void UrlResolved();

public slots:
    void OnNetReplyFinished(QNetworkReply* reply);
    void OnUrlResolved();

protected:
    void run() override;

private:
    enum class RequestKind { Version = 1, Changelog = 2 };

    // GET <root><product>/<channel>/<file> with "src" (and "data" when given); the request
    // carries its kind, its channel and the check it belongs to.
    void request(RequestKind kind, const QString& channel, const QString& file, const QString& data = QString());
    void versionReply(const QString& channel, const QString& body);
    QString source() const;

    ZVersion m_latestVersion;
    QDate m_releaseDate;
    QString m_changelog;
    QString m_downloadUrl;
    QString m_historyUrl;
    QString m_rootUrl;
    QString m_productId;
    ZVersion m_currentVersion;
    QString m_userData;
    bool m_checkBeta = false;
    bool m_forced = false;
    int m_repliesExpected = 0;
    // Per channel ("stable", "beta"): "CHECK" while awaited, then the trimmed version reply.
    QHash<QString, QString> m_channelReplies;
    // Replies of an earlier check that come in late are dropped.
    int m_checkNumber = 0;
    ZSettingsManager* m_settings;
    QNetworkAccessManager* m_networkManager;
};
