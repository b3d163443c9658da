#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsProviderGoogleAnalytics.h"
#include "ZTools/tests/analytics/AnalyticsProviderFixture.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QLocale>
#include <QSqlQuery>
#include <QSysInfo>

#include <gtest/gtest.h>

using ztest::LoopbackHttpServer;

namespace {

const QString kTrackingId = QStringLiteral("TT-1-1");
const QString kAppName = QStringLiteral("Dorazad Ozove Rad");

class AnalyticsProviderGoogleAnalyticsTest : public ztest::AnalyticsProviderFixture
{
protected:
    void SetUp() override
    {
        setUpProvider(ZAnalyticsProviderGoogleAnalytics::endpointSettingsKey(), QStringLiteral("collect"));
        server.setResponder([this](const LoopbackHttpServer::Request&) {
            return replies.isEmpty() ? LoopbackHttpServer::Reply{200, QByteArray()} : replies.takeFirst();
        });
    }
    ZAnalyticsProviderGoogleAnalytics* makeProvider()
    {
        makeManager();
        auto* provider = new ZAnalyticsProviderGoogleAnalytics(&network, kTrackingId, kAppName);
        manager->addProvider(provider);
        return provider;
    }
    // The kept payloads, read on the store's own connection.
    static QStringList kept(ZAnalyticsProviderGoogleAnalytics* provider)
    {
        QStringList payloads;
        QSqlQuery q = provider->db()->exec(QStringLiteral("SELECT value FROM providerGA ORDER BY id"));
        while (q.next())
            payloads << q.value(0).toString();
        return payloads;
    }
    // The body up to "dp" (the same for every event of the manager).
    QByteArray commonPart() const
    {
        const QString id = manager->userId();
        const QString version = manager->version();
        return (QStringLiteral("v=1&tid=TT-1-1&cid=%7B") + id.mid(1, 36) + QStringLiteral("%7D&an=") + kAppName
                + QStringLiteral("&av=") + version + QStringLiteral("&t=event&ua=") + kAppName + QLatin1Char('/')
                + version + QStringLiteral(" (X11;U; Linux ") + QSysInfo::currentCpuArchitecture()
                + QStringLiteral(")&ul=") + QLocale::system().bcp47Name())
            .toUtf8();
    }

    QList<LoopbackHttpServer::Reply> replies; // answered in order; then 200 with an empty body
};

} // namespace

TEST_F(AnalyticsProviderGoogleAnalyticsTest, PostsTheEventAsAFormHit)
{
    ZAnalyticsProviderGoogleAnalytics* provider = makeProvider();
    ASSERT_EQ(manager->userId().size(), 38);
    manager->sendEventAction(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("STITCH AS"), 1);
    manager->flushEvents(false);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(server.requests.size(), 1);
    const LoopbackHttpServer::Request& request = server.requests.at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path(), QStringLiteral("/collect"));
    EXPECT_EQ(request.body.toStdString(), commonPart().toStdString() + "&dp=%2Fapp%2FDorazad Ozove Rad%2FFEATURE %7C STITCHING%2FSTITCH AS"
                                           "&ec=FEATURE %7C STITCHING&ea=STITCH AS&ev=1");
    EXPECT_EQ(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.header("user-agent"),
              (kAppName + QStringLiteral("/2.6.2.400 (X11;U; Linux ") + QSysInfo::currentCpuArchitecture() + ")")
                  .toUtf8());
    EXPECT_EQ(request.header("content-length").toInt(), request.body.size());
    EXPECT_TRUE(kept(provider).isEmpty());
}

TEST_F(AnalyticsProviderGoogleAnalyticsTest, ValuesAndTextsAreEncodedItemByItem)
{
    ZAnalyticsProviderGoogleAnalytics* provider = makeProvider();
    struct Case
    {
        const char* label;
        QString category;
        QString name;
        QVariant value;
        QByteArray tail; // the body after "&ul=<locale>"
    };
    const QList<Case> cases{
        {"a map: entry values in key order, no keys, no ev", QStringLiteral("MEDIA | CREATE"), QStringLiteral("RIG"),
         QVariantMap{{"zeta", "second"}, {"alpha", 3}},
         "&dp=%2Fapp%2FDorazad Ozove Rad%2FMEDIA %7C CREATE%2FRIG&ec=MEDIA %7C CREATE&ea=RIG&cd1=3&cd2=second"},
        {"no value", QStringLiteral("A"), QStringLiteral("B"), QVariant(),
         "&dp=%2Fapp%2FDorazad Ozove Rad%2FA%2FB&ec=A&ea=B&ev="},
        // The default query form decodes what needs no encoding (blanks, letters beyond ASCII).
        {"reserved characters stay encoded", QStringLiteral("A&B=C"), QStringLiteral("50% +é"),
         QStringLiteral("x&y"),
         "&dp=%2Fapp%2FDorazad Ozove Rad%2FA%26B%3DC%2F50%25 %2B\xC3\xA9&ec=A%26B%3DC&ea=50%25 %2B\xC3\xA9&ev=x%26y"},
    };
    QStringList texts;
    for (const Case& c : cases)
        texts << ztest::eventJson(c.category, c.name, c.value);
    ztest::sendTexts(*provider, texts);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(network.posted.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).label);
        EXPECT_EQ(network.posted.at(i).body.toStdString(), (commonPart() + cases.at(i).tail).toStdString());
    }
}

TEST_F(AnalyticsProviderGoogleAnalyticsTest, OnlyHttpErrorsKeepTheEventForTheNextFlush)
{
    ZAnalyticsProviderGoogleAnalytics* provider = makeProvider();
    const QString failed = ztest::eventJson(QStringLiteral("T"), QStringLiteral("FAILED"), 1);
    replies = {{500, "busy"}, {200, "anything at all"}};
    ztest::sendTexts(*provider, {failed});
    ASSERT_TRUE(ztest::waitDone(*provider));
    EXPECT_EQ(kept(provider), QStringList{failed}) << "the event's own text";
    const QString delivered = ztest::eventJson(QStringLiteral("T"), QStringLiteral("DELIVERED"), 2);
    replies = {{200, "anything at all"}, {200, "{\"status\":\"error\"}"}};

    // Rebuilt at the next flush with the values of the moment, before the new event.
    manager->setVersion(QStringLiteral("2.6.3.400"));
    network.posted.clear();
    ztest::sendTexts(*provider, {delivered});
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(network.posted.size(), 2);
    EXPECT_TRUE(network.posted.at(0).body.contains("&av=2.6.3.400&"));
    EXPECT_TRUE(network.posted.at(0).body.contains("&ea=FAILED&"));
    EXPECT_TRUE(network.posted.at(1).body.contains("&ea=DELIVERED&"));
    EXPECT_TRUE(kept(provider).isEmpty());
    manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("providerGA")), 0);
}

TEST_F(AnalyticsProviderGoogleAnalyticsTest, AKeptEventOlderThanTenDaysIsDropped)
{
    ZAnalyticsProviderGoogleAnalytics* provider = makeProvider();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString old = ztest::eventJson(QStringLiteral("T"), QStringLiteral("OLD"), 1, now - 864000001);
    const QString recent = ztest::eventJson(QStringLiteral("T"), QStringLiteral("RECENT"), 1, now - 863000000);
    for (const QString& payload : {old, recent})
        provider->db()->exec(ZDbSession::Statement(QStringLiteral("INSERT INTO providerGA (value) VALUES(:value)"),
                                                   {{QStringLiteral("value"), payload}}));
    ASSERT_EQ(kept(provider).size(), 2);
    replies = {{500, "busy"}};
    manager->flushEvents(false);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(network.posted.size(), 1);
    EXPECT_TRUE(network.posted.at(0).body.contains("&ea=RECENT&"));
    EXPECT_EQ(kept(provider), QStringList{recent}) << "the old one is neither sent nor kept again";
}
