/*
 * Runs ZAnalyticsProviderRQC against a loopback HTTP server and checks what it posts, which
 * replies make it keep a body, and when a kept body goes out again. A test builds a manager with
 * makeProvider, then feeds events in through the manager or as ready JSON texts through
 * ztest::sendTexts, and lets waitDone finish the replies. Results are read from network.posted
 * (posting order), server.requests (arrival order) and the providerRQC table or array. While the
 * manager lives, the database is read through the provider's own connection; manager.reset() must
 * come before the sqlite3 tool reads the same file.
 */
#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsFile.h"
#include "analytics/ZAnalyticsProviderRQC.h"
#include "ZTools/tests/analytics/AnalyticsProviderFixture.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSysInfo>

#include <gtest/gtest.h>

using ztest::LoopbackHttpServer;

namespace {

const QString kApiKey = QStringLiteral("0f6c2d9e-3b1a-4c5d-8e7f-a1b2c3d4e5f6"); // a test's own key

// Text that is not JSON, or whose top level is not an object, gives an empty object, so lookups in
// it yield empty values and a comparison fails without a crash.
QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

class AnalyticsProviderRQCTest : public ztest::AnalyticsProviderFixture
{
protected:
    void SetUp() override
    {
        // The %1 stays in the endpoint setting for the provider to fill in with its stage: with
        // "prod" the path becomes prod/rqc-ep/MessageProxy, as the first test checks.
        setUpProvider(ZAnalyticsProviderRQC::endpointSettingsKey(), QStringLiteral("%1/rqc-ep/MessageProxy"));
        // The lambda reads answers and replies when a request arrives, so a test can change them
        // between two flushes and the next request sees the new values.
        server.setResponder([this](const LoopbackHttpServer::Request& request) {
            const QString name = jsonOf(request.body).value("header").toObject().value("entity_name").toString();
            // Presence in the hash decides, not the value, because an empty body is itself an
            // answer that the tests give.
            if (answers.contains(name))
                return LoopbackHttpServer::Reply{200, answers.value(name)};
            // takeFirst uses a reply up, so one queued refusal hits only the first unnamed
            // request; when the same body is sent again, it gets the accepting default.
            return LoopbackHttpServer::Reply{200, replies.isEmpty() ? QByteArray("{\"status\":\"ok\"}")
                                                                     : replies.takeFirst()};
        });
    }
    // A manager (new or after a restart) with a collector provider added to it.
    ZAnalyticsProviderRQC* makeProvider(bool useDatabase = true)
    {
        // True selects the SQLite store, false the file store, where provider->file() is used
        // instead of provider->db(). The returned pointer is not used after manager.reset(); a new
        // run takes a new one from here.
        makeManager(useDatabase);
        // The strings after the key come back in the requests: the first as _xvxdatacategory_, the
        // second as user-agent, "prod" in the URL path and "production" as _xvxenvironment_.
        auto* provider =
            new ZAnalyticsProviderRQC(&network, kApiKey, QStringLiteral("velmoravideo-desktop-analytics"),
                                      QStringLiteral("zevra/velmoravideo"), QStringLiteral("prod"),
                                      QStringLiteral("production"));
        manager->addProvider(provider);
        return provider;
    }
    // The kept bodies, read on the store's own connection (the store holds its file exclusively).
    QStringList storedBodies(ZAnalyticsProviderRQC* provider)
    {
        QStringList bodies;
        // Ordering by id gives the order of storing, which the resend test compares index by index
        // with the posted bodies.
        QSqlQuery q = provider->db()->exec(QStringLiteral("SELECT value FROM providerRQC ORDER BY id"));
        while (q.next())
            bodies << q.value(0).toString();
        return bodies;
    }
    // The same through the sqlite3 tool, once the store is closed.
    QStringList storedBodiesOnDisk()
    {
        const QString out = ztest::sqlite3(storePath, QStringLiteral("select value from providerRQC order by id;"));
        // Splitting an empty string would give a list with one empty entry, so no rows has to be
        // handled apart. Splitting at line ends works because compact JSON holds no raw newline.
        return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
    }

    QHash<QString, QByteArray> answers; // by event name (requests may come in on parallel connections)
    QList<QByteArray> replies; // to the other requests in order; then {"status":"ok"}
};

} // namespace

// Sends one event all the way through manager, provider and network, then takes the received
// request apart: URL, headers, signature and body.
TEST_F(AnalyticsProviderRQCTest, PostsASignedEventWithItsHeadersInOrder)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    EXPECT_EQ(provider->endpointUrl(), server.url(QStringLiteral("prod/rqc-ep/MessageProxy")));
    // before and after enclose the recording of the event, so its timestamp must lie between them.
    // after is read before waiting for the server, which keeps the range narrow.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    manager->sendEventAction(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("STITCH AS"), 1);
    manager->flushEvents(false);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(ztest::waitDone(*provider));
    // A fatal check, since at(0) below needs an entry; it also shows that the flush made no second
    // request.
    ASSERT_EQ(server.requests.size(), 1);
    const LoopbackHttpServer::Request& request = server.requests.at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path(), QStringLiteral("/prod/rqc-ep/MessageProxy"));

    // The provider's own headers in its order, each once, among those the network layer adds.
    const QList<QByteArray> own{"uuid_text", "user-agent", "content-type", "_xvxdatacategory_",
                                "_xvxenvironment_", "r", "dt", "access_token"};
    const QList<QByteArray> layer{"host", "content-length", "connection", "accept-encoding", "accept-language"};
    QList<QByteArray> names;
    // The names keep their order and any repeats, so a swapped or doubled header fails the
    // comparison. So does a header that is in neither list.
    for (const QByteArray& name : request.headerNames())
        if (!layer.contains(name.toLower()))
            names << name;
    EXPECT_EQ(names, own);
    EXPECT_EQ(request.header("uuid_text"), manager->userId().toUtf8());
    EXPECT_EQ(request.header("user-agent"), QByteArray("zevra/velmoravideo"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("_xvxdatacategory_"), QByteArray("velmoravideo-desktop-analytics"));
    EXPECT_EQ(request.header("_xvxenvironment_"), QByteArray("production"));
    EXPECT_EQ(request.header("content-length").toInt(), request.body.size());

    // The token is SHA-512 over r, dt and the key.
    const QByteArray r = request.header("r");
    const QByteArray dt = request.header("dt");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+$")).match(QString::fromLatin1(r)).hasMatch());
    // The quoted T and Z are matched as plain letters, so the Z sets no time zone and the result
    // counts as local time.
    const QDateTime sent = QDateTime::fromString(QString::fromLatin1(dt), QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'"));
    ASSERT_TRUE(sent.isValid()) << dt.toStdString();
    // Takes the same date and clock time as UTC; without this the comparison would be off by the
    // machine's UTC offset.
    const qint64 sentUtc = QDateTime(sent.date(), sent.time(), Qt::UTC).toMSecsSinceEpoch();
    // dt carries whole seconds only, so the lower bound is cut to the second: a before ending in
    // 789 ms becomes 000. Otherwise a request sent within that same second would seem too early.
    EXPECT_GE(sentUtc, before / 1000 * 1000);
    EXPECT_LE(sentUtc, QDateTime::currentMSecsSinceEpoch());
    const QByteArray token = request.header("access_token");
    // SHA-512 gives 64 bytes, which are 128 hex digits.
    EXPECT_EQ(token.size(), 128);
    // The three parts are joined without separators and with the key last; another order gives
    // another token.
    EXPECT_EQ(token, QCryptographicHash::hash(r + dt + kApiKey.toLatin1(), QCryptographicHash::Sha512).toHex());

    // The body, compact with sorted members, member by member.
    const QJsonObject body = jsonOf(request.body);
    // QJsonObject keeps its keys sorted, so writing the parsed body out again gives the same bytes
    // only if it was sent compact and sorted.
    EXPECT_EQ(request.body, QJsonDocument(body).toJson(QJsonDocument::Compact));
    EXPECT_EQ(body.keys(), (QStringList{"header", "log_ts", "record"}));
    const QJsonObject header = body.value("header").toObject();
    EXPECT_EQ(header, (QJsonObject{{"version_id", "2.6.2.400"},
                                   {"entity_name", "STITCH AS"},
                                   {"event_type", "create"},
                                   {"primary_key", QJsonArray{"timestamp"}}}));
    const QJsonObject record = body.value("record").toObject();
    // JSON numbers are read as doubles, which hold a millisecond timestamp exactly, so the cast
    // loses nothing.
    const qint64 stamp = qint64(record.value("timestamp").toDouble());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // log_ts is the record's own timestamp written in UTC to the second, not a second reading of
    // the clock.
    EXPECT_EQ(body.value("log_ts").toString(),
              QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ")));
    // Comparing whole objects also catches a member too many, not just a wrong or missing one.
    EXPECT_EQ(record, (QJsonObject{{"timestamp", double(stamp)},
                                   {"user_id", manager->userId()},
                                   {"value", 1},
                                   {"value_type", "action"},
                                   {"event_name", "STITCH AS"},
                                   {"os", QSysInfo::prettyProductName()},
                                   {"arch", QSysInfo::currentCpuArchitecture()},
                                   {"locale", QLocale::system().bcp47Name()}}))
        << request.body.toStdString();
    EXPECT_FALSE(request.body.contains("FEATURE")) << "the category is not sent";
    EXPECT_TRUE(storedBodies(provider).isEmpty()) << "{\"status\":\"ok\"} is accepted";
}

// Feeds event texts straight to the provider, so that value, type and timestamp are chosen here,
// and checks how each kind of value ends up in the record.
TEST_F(AnalyticsProviderRQCTest, ValuesBecomeRecordMembers)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Case
    {
        const char* label;
        QVariant value;
        ZAnalyticsEvent::EventType type;
        QJsonObject expected; // the record members that differ from the plain ones
        // Members that must not be there at all. A map's entries become record members themselves,
        // so no "value" is written, whereas an event with no value still has "value" as null.
        QStringList absent;
    };
    // The last case shows the order in which a record is filled: timestamp and user_id are set
    // before the map's entries, os and event_name after them. So timestamp ends as 7 and user_id
    // as "someone", while "mine" and "other" are overwritten by the system's name and "CASE".
    const QList<Case> cases{
        {"a number", 5, ZAnalyticsEvent::EventCounter, {{"value", 5}, {"value_type", "counter"}}, {}},
        {"a text", QStringLiteral("x"), ZAnalyticsEvent::EventDuration,
         {{"value", "x"}, {"value_type", "duration"}}, {}},
        {"no value", QVariant(), ZAnalyticsEvent::EventAction, {{"value", QJsonValue::Null}}, {}},
        {"two entries", QVariantMap{{"width", 3840}, {"codec", "h264"}}, ZAnalyticsEvent::EventAction,
         {{"width", 3840}, {"codec", "h264"}}, {"value"}},
        {"a map replacing earlier members, not later ones",
         QVariantMap{{"timestamp", 7}, {"user_id", "someone"}, {"os", "mine"}, {"event_name", "other"}},
         ZAnalyticsEvent::EventAction,
         {{"timestamp", 7}, {"user_id", "someone"}, {"os", QSysInfo::prettyProductName()},
          {"event_name", "CASE"}},
         {"value"}},
    };
    QStringList texts;
    for (const Case& c : cases)
        texts << ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("CASE"), c.value, now, c.type);
    // Older than ten days: neither sent nor kept.
    texts << ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("OLD"), 1, now - 864000001);
    // 864000001 ms is ten days (10 × 86400000) plus one millisecond, and the event only gets older
    // before the provider looks at it, so it is past the limit whenever the check runs.
    ztest::sendTexts(*provider, texts);
    ASSERT_TRUE(ztest::waitDone(*provider));
    // The count shows that the OLD event was not posted. It also guards the loop below, which
    // pairs post i with case i.
    ASSERT_EQ(network.posted.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases.at(i);
        SCOPED_TRACE(c.label);
        const QJsonObject record = jsonOf(network.posted.at(i).body).value("record").toObject();
        EXPECT_EQ(record.value("value_type").toString(), ZAnalyticsEvent::typeName(c.type));
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(record.value(it.key()), it.value()) << it.key().toStdString();
        for (const QString& member : c.absent)
            EXPECT_FALSE(record.contains(member)) << member.toStdString();
        // The case whose map sets its own timestamp has had it checked against 7 above.
        if (!c.expected.contains("timestamp")) {
            EXPECT_EQ(record.value("timestamp").toDouble(), double(now));
        }
        EXPECT_EQ(record.value("locale").toString(), QLocale::system().bcp47Name());
    }
    EXPECT_EQ(server.requests.size(), cases.size());
    EXPECT_TRUE(storedBodies(provider).isEmpty());
}

// Gives six events a different reply each, looks at which bodies are kept, then flushes again to
// see them resent and, refused once more, kept once more.
TEST_F(AnalyticsProviderRQCTest, RefusedRepliesAreKeptAndSentFirstAtTheNextFlush)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    // The server sends each of these with HTTP 200, so the body alone decides. Only the first is
    // accepted, which shows that the case of "ok" does not matter; another status, no status, an
    // empty body, plain text and an array are all refused.
    const QList<QByteArray> bodies{"{\"status\":\"OK\"}", "{\"status\":\"error\"}", "{}", "", "x", "[\"ok\"]"};
    QStringList texts;
    for (int i = 0; i < bodies.size(); ++i) {
        // A name per event ties each reply to its event, whichever connection comes in first.
        answers.insert(QStringLiteral("E%1").arg(i), bodies.at(i));
        texts << ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("E%1").arg(i), i);
    }
    ztest::sendTexts(*provider, texts);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(network.posted.size(), 6);
    QSet<QString> refused; // all but the first
    // Starts at 1 because posts follow the order of the texts, which makes post 0 the accepted E0.
    for (int i = 1; i < network.posted.size(); ++i)
        refused << QString::fromUtf8(network.posted.at(i).body);
    const QStringList stored = storedBodies(provider); // in the order the replies came in
    EXPECT_EQ(stored.size(), 5);
    // Compared as sets because replies may finish in any order; the size check above rules out a
    // body stored twice.
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), refused);

    // The kept bodies go first, unchanged and in stored order, then the new event; refused
    // again, each is kept once more.
    network.posted.clear();
    // Now every E event would be refused. FRESH gets no entry here and so falls through to the
    // accepting default, which is why five bodies, not six, are on disk at the end.
    for (int i = 0; i < bodies.size(); ++i)
        answers.insert(QStringLiteral("E%1").arg(i), "x");
    const QString fresh = ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("FRESH"), 9);
    ztest::sendTexts(*provider, {fresh});
    // Read before waitDone, while the replies are still outstanding, so a body refused again has
    // not yet been put back.
    EXPECT_TRUE(storedBodies(provider).isEmpty()) << "taken out before sending";
    ASSERT_TRUE(ztest::waitDone(*provider));
    // Five kept bodies and the fresh event; E0 was accepted and does not come again.
    ASSERT_EQ(network.posted.size(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QString::fromUtf8(network.posted.at(i).body), stored.at(i));
    EXPECT_EQ(jsonOf(network.posted.at(5).body).value("header").toObject().value("entity_name"), QJsonValue("FRESH"));
    // Closes the store so that the sqlite3 tool can open the file.
    manager.reset();
    const QStringList again = storedBodiesOnDisk();
    EXPECT_EQ(again.size(), 5);
    EXPECT_EQ(QSet<QString>(again.begin(), again.end()), refused);
}

// Switching usage statistics off: what is kept (refused bodies, recorded events) is deleted, a
// delivery on its way is dropped, and nothing more is posted, neither by a flush nor at exit.
TEST_F(AnalyticsProviderRQCTest, SwitchedOffNothingMoreLeavesTheMachine)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    // Stays set for the whole test, so the REFUSED event of the later run is turned down too.
    answers.insert(QStringLiteral("REFUSED"), "{\"status\":\"busy\"}");
    manager->sendEventAction(QStringLiteral("T"), QStringLiteral("REFUSED"), 1);
    manager->flushEvents(false);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(storedBodies(provider).size(), 1) << "kept for the next flush";
    // These two are recorded but not flushed, so they are still in the store when the switch
    // comes.
    manager->sendEventAction(QStringLiteral("T"), QStringLiteral("RECORDED"), 2);
    manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("COUNTED"));
    // One more delivery is on its way when the user switches off.
    ztest::sendTexts(*provider, {ztest::eventJson(QStringLiteral("T"), QStringLiteral("ON ITS WAY"), 3)});
    // Sending the new text took the kept body along. waitDone is left out on purpose here, so both
    // deliveries are still open.
    ASSERT_EQ(provider->pendingReplies().size(), 2) << "the kept body and the new event";
    // The baseline for the check after the switch: the first post, its resend and the new event
    // make 3.
    const int posted = network.posted.size();

    manager->setIsActive(false);
    // Checked with no event loop in between: setIsActive(false) has to drop the replies and empty
    // the table before it returns.
    EXPECT_TRUE(provider->pendingReplies().isEmpty());
    EXPECT_TRUE(storedBodies(provider).isEmpty());
    manager->sendEventAction(QStringLiteral("T"), QStringLiteral("AFTER"), 4);
    // From here on the manager is pushed in several ways: a run of events, a flush with either
    // argument, and the wait at exit. None may add a post.
    for (int i = 0; i < 12; ++i)
        manager->sendEventAction(QStringLiteral("T"), QStringLiteral("MANY"), i);
    manager->flushEvents(true);
    // Delivers what is queued for the manager right away, so a deferred flush would show up in the
    // count below.
    QCoreApplication::sendPostedEvents(manager.get(), 0);
    manager->flushEvents(false);
    manager->waitBeforeExit();
    QCoreApplication::processEvents();
    EXPECT_EQ(network.posted.size(), posted) << "nothing posted after the switch";
    manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("events")), 0);
    EXPECT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("providerRQC")), 0);

    // A run that leaves a refused body and a recorded event behind, then a run switched off
    // from its start, as the shell starts it: nothing of the earlier run is sent.
    ZAnalyticsProviderRQC* earlier = makeProvider();
    ztest::sendTexts(*earlier, {ztest::eventJson(QStringLiteral("T"), QStringLiteral("REFUSED"), 5)});
    ASSERT_TRUE(ztest::waitDone(*earlier));
    // Not flushed, so it remains as the one row in events, beside the one refused body in
    // providerRQC. The new manager records again although the previous one was switched off.
    manager->sendEventAction(QStringLiteral("T"), QStringLiteral("LEFT"), 6);
    manager.reset();
    ASSERT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("events")), 1);
    ASSERT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("providerRQC")), 1);
    const int before = network.posted.size();
    // Only the manager is needed afterwards, so the returned pointer is dropped. The switch
    // follows before any flush, as the leftovers must be deleted, not sent.
    makeProvider();
    manager->setIsActive(false);
    manager->waitBeforeExit();
    QCoreApplication::processEvents();
    EXPECT_EQ(network.posted.size(), before);
    manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("events")), 0);
    EXPECT_EQ(ztest::sqlite3Count(storePath, QStringLiteral("providerRQC")), 0);

    // The server saw only what was posted before each switch (a delivery aborted on its way
    // may or may not have reached it).
    QCoreApplication::processEvents();
    // RECORDED, COUNTED, AFTER, MANY and LEFT would each fail here, as none of them was delivered
    // before a switch.
    for (const LoopbackHttpServer::Request& request : server.requests) {
        const QString name = jsonOf(request.body).value("header").toObject().value("entity_name").toString();
        EXPECT_TRUE(name == QLatin1String("REFUSED") || name == QLatin1String("ON ITS WAY")) << name.toStdString();
    }
}

TEST_F(AnalyticsProviderRQCTest, KeptBodiesOutliveARestartOfTheSqliteStore)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    // One refusal only: the first post uses it up, and the resend in the next run is accepted.
    replies = {"{\"status\":\"busy\"}"};
    ztest::sendTexts(*provider, {ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("KEPT"), 1)});
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(server.requests.size(), 1);
    // A copy, because server.requests is cleared before the second run.
    const QByteArray kept = server.requests.at(0).body;
    manager.reset();
    EXPECT_EQ(storedBodiesOnDisk(), QStringList{QString::fromUtf8(kept)});

    provider = makeProvider(); // the next run
    server.requests.clear();
    // No new event is recorded in this run; the flush has to send the kept body by itself.
    manager->flushEvents(false);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(server.requests.size(), 1);
    // Equal byte for byte: the stored text is sent as it is, not built again from the event.
    EXPECT_EQ(server.requests.at(0).body, kept);
    EXPECT_TRUE(storedBodies(provider).isEmpty());
}

TEST_F(AnalyticsProviderRQCTest, AFileStoreStartsEmptyAndKeepsRefusedBodiesInItsArray)
{
    {
        // The block ends this object's life before the provider opens a store on the same path.
        ZAnalyticsFile before;
        before.setFilePath(storePath);
        QDir().mkpath(dataDir);
        before.setUserId(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
        before.setArray(QStringLiteral("providerRQC"), QJsonArray{QStringLiteral("left from the last run")});
        // Makes sure the leftover was really there; otherwise the emptiness check below would
        // prove nothing.
        ASSERT_EQ(before.array(QStringLiteral("providerRQC")).size(), 1);
    }
    ZAnalyticsProviderRQC* provider = makeProvider(false);
    ASSERT_NE(provider->file(), nullptr);
    // Unlike the database, whose kept bodies survive a restart, the file store drops those of the
    // last run when it starts.
    EXPECT_TRUE(provider->file()->array(QStringLiteral("providerRQC")).isEmpty());

    // A list holding one empty reply, not an empty list: the first request gets an empty body,
    // which counts as refused.
    replies = {""};
    ztest::sendTexts(*provider, {ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("FILED"), 1)});
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(provider->file()->array(QStringLiteral("providerRQC")),
              QJsonArray{QString::fromUtf8(server.requests.at(0).body)});

    // The queued reply is used up, so this resend gets the accepting default and the array is
    // emptied.
    manager->flushEvents(false);
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests.at(1).body, server.requests.at(0).body);
    EXPECT_TRUE(provider->file()->array(QStringLiteral("providerRQC")).isEmpty());
}

// Sends the same text twice, so any difference between the two requests comes from the signing
// alone.
TEST_F(AnalyticsProviderRQCTest, EachRequestHasItsOwnRandomNumberAndToken)
{
    ZAnalyticsProviderRQC* provider = makeProvider();
    const QString text = ztest::eventJson(QStringLiteral("TEST | RQC"), QStringLiteral("TWICE"), 1);
    ztest::sendTexts(*provider, {text, text});
    ASSERT_TRUE(ztest::waitDone(*provider));
    ASSERT_EQ(network.posted.size(), 2);
    const QNetworkRequest& a = network.posted.at(0).request;
    const QNetworkRequest& b = network.posted.at(1).request;
    // yyyy-MM-ddThh:mm:ssZ has 20 characters: 10 for the date, 8 for the time, and the T and Z.
    EXPECT_EQ(a.rawHeader("dt").size(), 20);
    // Both requests may fall within the same second and share dt, so r has to differ for the
    // tokens to differ.
    EXPECT_NE(a.rawHeader("r"), b.rawHeader("r"));
    EXPECT_NE(a.rawHeader("access_token"), b.rawHeader("access_token"));
    for (const QNetworkRequest* request : {&a, &b})
        EXPECT_EQ(request->rawHeader("access_token"),
                  QCryptographicHash::hash(request->rawHeader("r") + request->rawHeader("dt") + kApiKey.toLatin1(),
                                           QCryptographicHash::Sha512)
                      .toHex());
    // r, dt and the token travel in headers only, so the bodies of equal events are equal.
    EXPECT_EQ(network.posted.at(0).body, network.posted.at(1).body);
}
