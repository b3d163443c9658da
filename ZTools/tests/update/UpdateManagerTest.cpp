/*
 * Drives ZUpdateManager against a loopback HTTP server and checks the requests it sends, the
 * signals it emits and the settings it writes. A check starts a worker thread, which hands over to
 * the manager's own thread; that one requests a version file per channel and then the changelog of
 * the channel that won. The tests therefore wait for signals and reply counts. setApplication may
 * start a check by itself, depending on the time stored under kLastCheck, so that time has to be
 * in place before the call.
 */
#include "update/ZUpdateManager.h"
#include "ZSettingsManager.h"
#include "ZSystemInfo.h"
#include "ZTools/tests/IsolatedSettings.h"
#include "ZTools/tests/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using ztest::LoopbackHttpServer;

namespace {

// A present time under this key keeps the automatic check away; removing the key makes it due.
const QString kLastCheck = QStringLiteral("general/last_update_check");

// The update server: files below the root, answered 200 unless given a status; anything else 404.
struct Site
{
    // Entries stay until they are overwritten, so a later round of a test still finds the files of
    // an earlier one.
    QHash<QString, LoopbackHttpServer::Reply> files; // path below the root -> reply
};

// A manager whose worker thread waits for the test before it resolves anything.
class HeldUpdateManager : public ZUpdateManager
{
public:
    using ZUpdateManager::ZUpdateManager;
    // Starts without a permit, so run() blocks until a test releases one; each run uses one up.
    QSemaphore release;

protected:
    void run() override
    {
        // Comes before the base class's work, so the thread counts as running while nothing has
        // been requested.
        release.acquire();
        ZUpdateManager::run();
    }
};

class UpdateManagerTest : public IsolatedSettingsTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first and torn down last, so the settings opened here live
        // wholly inside its isolation.
        IsolatedSettingsTest::SetUp();
        ASSERT_TRUE(server.listening());
        // Only the loopback server is ever reached.
        m_proxy = QNetworkProxy::applicationProxy();
        // The application proxy is process-wide, so the former one is kept and put back in
        // TearDown.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        settings = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("ZevraTests"),
                                                      QStringLiteral("update"));
        // Captures the fixture and looks up site and m_rootPath at each request, so serve and
        // useRoot take effect without a new responder.
        server.setResponder([this](const LoopbackHttpServer::Request& request) {
            const QString path = request.path();
            // A request outside the root falls through to the 404, so an address built on a wrong
            // root cannot succeed by accident.
            if (path.startsWith(m_rootPath)) {
                const auto it = site.files.constFind(path.mid(m_rootPath.size()));
                if (it != site.files.cend())
                    return it.value();
            }
            return LoopbackHttpServer::Reply{404, "no such file"};
        });
        useRoot(QString());
    }
    void TearDown() override
    {
        // The manager goes first because it was given a bare pointer to the settings. Deferred
        // deletions are delivered next, while settings and proxy are still in place.
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settings.reset();
        QNetworkProxy::setApplicationProxy(m_proxy);
        IsolatedSettingsTest::TearDown();
    }
    // The server's root with an optional folder ("versions/").
    void useRoot(const QString& folder)
    {
        // With "versions/" the prefix is "/versions/", and a request for
        // "/versions/vvp/stable/version" looks up "vvp/stable/version". A manager already built
        // keeps the root it was given.
        m_rootPath = QLatin1Char('/') + folder;
        root = server.url(folder);
    }
    // A null beta adds no beta version file; the server then answers 404 for it, unless an earlier
    // call has left one. Both changelogs are always served, so a test can tell by the text which
    // channel was read.
    void serve(const QString& stable, const QString& beta = QString())
    {
        site.files.insert(QStringLiteral("vvp/stable/version"), {200, stable.toUtf8()});
        // The white space around the text must be gone from changelog(), as the tests compare with
        // the bare paragraph.
        site.files.insert(QStringLiteral("vvp/stable/changelog"), {200, "\n  <p>Stable changes</p>\n"});
        if (!beta.isNull())
            site.files.insert(QStringLiteral("vvp/beta/version"), {200, beta.toUtf8()});
        site.files.insert(QStringLiteral("vvp/beta/changelog"), {200, "<p>Beta changes</p>  "});
    }
    // A manager for the running version whose automatic check is not due.
    ZUpdateManager* makeManager(const QString& version, bool checkBeta = false)
    {
        // Has to precede setApplication, or a check of its own could add requests to those the
        // test counts.
        settings->setValue(kLastCheck, QDateTime::currentDateTime());
        // The assignment deletes the manager of an earlier round, so pointers returned by earlier
        // calls are void from here on.
        manager = std::make_unique<ZUpdateManager>(settings.get(), root);
        manager->setCheckBeta(checkBeta);
        // Attached before setApplication, so the spies would also see what an automatic check
        // does.
        attach(manager.get());
        manager->setApplication(QStringLiteral("vvp"), version, QString());
        return manager.get();
    }
    // New spies start at zero, so signal and reply counts hold for one manager, not for the whole
    // test. The server's request list is separate and has to be cleared by the test.
    void attach(ZUpdateManager* m)
    {
        // QSignalSpy stores arguments as QVariant and needs the pointer type of finished() to be
        // registered.
        qRegisterMetaType<QNetworkReply*>();
        m_newVersion = std::make_unique<QSignalSpy>(m, &ZUpdateManager::NewVersionAvailable);
        m_latest = std::make_unique<QSignalSpy>(m, &ZUpdateManager::AlreadyLatestVersion);
        m_cleared = std::make_unique<QSignalSpy>(m, &ZUpdateManager::ClearUserData);
        // Counts failed replies as well, since QNetworkAccessManager emits finished for them too.
        m_finished = std::make_unique<QSignalSpy>(m->networkManager(), &QNetworkAccessManager::finished);
    }
    // Runs the event loop until the manager has handled `count` replies in all (bounded).
    bool waitReplies(int count)
    {
        // The count runs from attach and not from the last check: after a check with three
        // replies, the next one is awaited with 6. The time limit applies to each wait, not to the
        // sum.
        while (m_finished->count() < count)
            if (!m_finished->wait(LoopbackHttpServer::kWaitMs))
                return false;
        return true;
    }
    // Runs a check to its announcement.
    bool announced()
    {
        // wait() sees only new emissions, so a signal that has already come must be looked for
        // first. For a second check on the same manager this returns at once on the old signal.
        return m_newVersion->count() > 0 || m_newVersion->wait(LoopbackHttpServer::kWaitMs);
    }
    // The requests a check has issued, once its worker has handed over: only the hand-over is
    // delivered, so none of them can have finished yet.
    static int issuedRequests(ZUpdateManager* m)
    {
        // Joining the worker first makes sure that its hand-over is already posted. Only queued
        // calls to the manager are then delivered, so the replies it creates are still children of
        // the network manager and can be counted.
        m->wait();
        QCoreApplication::sendPostedEvents(m, QEvent::MetaCall);
        return m->networkManager()->findChildren<QNetworkReply*>().size();
    }
    QStringList paths() const
    {
        QStringList p;
        // Cut to the part below the root, so expectations read the same with and without a folder.
        for (const auto& r : server.requests)
            p << r.path().mid(m_rootPath.size());
        return p;
    }

    LoopbackHttpServer server;
    Site site;
    QString root;
    std::unique_ptr<ZSettingsManager> settings;
    std::unique_ptr<ZUpdateManager> manager;
    std::unique_ptr<QSignalSpy> m_newVersion, m_latest, m_cleared, m_finished;

private:
    QString m_rootPath;
    QNetworkProxy m_proxy;
};

} // namespace

TEST_F(UpdateManagerTest, ANewerStableReleaseIsAnnouncedWithItsAddresses)
{
    // The root may have a path of its own, even one holding "version" (once misread as a reply kind).
    for (const QString& folder : {QString(), QStringLiteral("versions/")}) {
        SCOPED_TRACE(folder.toStdString());
        useRoot(folder);
        server.requests.clear();
        // Version and date are joined by an underscore; the trailing line break must not spoil the
        // date.
        serve(QStringLiteral("3.1.3.400_2020-05-01\n"));
        ZUpdateManager* m = makeManager(QStringLiteral("3.1.2.400"));
        // One second back, so a time stored without its milliseconds still compares as not
        // earlier.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        m->check(true);
        ASSERT_TRUE(announced());
        // Two replies: the stable version file and the changelog.
        ASSERT_TRUE(waitReplies(2));
        EXPECT_EQ(m_newVersion->count(), 1);
        EXPECT_EQ(m_latest->count(), 0);
        ASSERT_EQ(server.requests.size(), 2);
        EXPECT_EQ(paths(), (QStringList{"vvp/stable/version", "vvp/stable/changelog"}));
        for (const auto& r : server.requests) {
            EXPECT_EQ(r.method, QByteArray("GET"));
            EXPECT_EQ(r.query().queryItemValue(QStringLiteral("src")), QStringLiteral("vvp/3.1.2.400"));
            // makeManager passes empty user data, so the item must be missing altogether.
            EXPECT_FALSE(r.query().hasQueryItem(QStringLiteral("data")));
        }
        EXPECT_EQ(m->latestVersion().text(), QStringLiteral("3.1.3.400"));
        EXPECT_EQ(m->releaseDate(), QDate(2020, 5, 1));
        EXPECT_EQ(m->changelog(), QStringLiteral("<p>Stable changes</p>"));
        EXPECT_EQ(m->downloadUrl(), root + "vvp/stable/" + ZSystemInfo::packageFlavour() + "?src=vvp/3.1.2.400");
        EXPECT_EQ(m->historyUrl(), root + "vvp/stable/history?src=vvp/3.1.2.400");
        EXPECT_GE(settings->getDateTime(kLastCheck, QDateTime()), before);
    }
}

TEST_F(UpdateManagerTest, TheGreatestPublishedVersionWinsAndTiesGoToStable)
{
    // The strings stable and beta are the bodies of the version files; channel, latest and date
    // are what the manager must end up with.
    struct Case
    {
        const char* label;
        QString running;
        bool betas;
        QString stable, beta;
        QString channel, latest;
        QDate date;
    };
    const Case cases[] = {
        {"a newer beta", "3.1.2.400", true, "3.1.3.400_2020-05-01", "3.1.4.100_2020-06-01", "beta", "3.1.4.100",
         QDate(2020, 6, 1)},
        {"numbers, not texts", "3.1.9.400", true, "3.1.10.400_2020-08-01", "3.1.9.150_2020-07-01", "stable",
         "3.1.10.400", QDate(2020, 8, 1)},
        {"equal versions", "3.1.2.400", true, "3.1.5.400_2020-07-01", "3.1.5.400_2020-07-02", "stable", "3.1.5.400",
         QDate(2020, 7, 1)},
        {"a pre-release asks the beta channel itself", "3.1.2.150", false, "3.1.2.400_2020-05-01",
         "3.1.3.120_2020-06-01", "beta", "3.1.3.120", QDate(2020, 6, 1)},
        {"a beta without a version leaves stable", "3.1.2.150", false, "3.1.2.400_2020-05-01", "no version here",
         "stable", "3.1.2.400", QDate(2020, 5, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.requests.clear();
        serve(c.stable, c.beta);
        ZUpdateManager* m = makeManager(c.running, c.betas);
        // Not forced, yet a newer version is announced all the same: the flag matters when there
        // is nothing new to tell.
        m->check(false);
        ASSERT_TRUE(announced());
        // Two version files and one changelog; the losing channel's changelog is not fetched.
        ASSERT_TRUE(waitReplies(3));
        ASSERT_EQ(server.requests.size(), 3);
        // Both version files (on connections of their own, in either order), then the changelog.
        QStringList versions = paths().mid(0, 2);
        versions.sort();
        EXPECT_EQ(versions, (QStringList{"vvp/beta/version", "vvp/stable/version"}));
        EXPECT_EQ(paths().at(2), "vvp/" + c.channel + "/changelog");
        for (const auto& r : server.requests)
            EXPECT_EQ(r.query().queryItemValue(QStringLiteral("src")), "vvp/" + c.running);
        EXPECT_EQ(m->latestVersion().text(), c.latest);
        EXPECT_EQ(m->releaseDate(), c.date);
        EXPECT_EQ(m->changelog(), c.channel == "beta" ? QStringLiteral("<p>Beta changes</p>")
                                                      : QStringLiteral("<p>Stable changes</p>"));
        EXPECT_EQ(m->downloadUrl(),
                  root + "vvp/" + c.channel + "/" + ZSystemInfo::packageFlavour() + "?src=vvp/" + c.running);
        EXPECT_EQ(m->historyUrl(), root + "vvp/" + c.channel + "/history?src=vvp/" + c.running);
        EXPECT_EQ(m_newVersion->count(), 1);
    }
}

TEST_F(UpdateManagerTest, UserDataRidesOnceOnTheStableRequest)
{
    serve(QStringLiteral("3.1.3.400_2020-05-01"), QStringLiteral("3.1.2.160_2020-04-01"));
    settings->setValue(kLastCheck, QDateTime::currentDateTime());
    manager = std::make_unique<ZUpdateManager>(settings.get(), root);
    attach(manager.get());
    // The third argument is the user data. makeManager leaves it empty, which is why this test
    // builds its own manager.
    manager->setApplication(QStringLiteral("vvp"), QStringLiteral("3.1.2.150"), QStringLiteral("x"));
    EXPECT_EQ(manager->userData(), QStringLiteral("x"));
    manager->check(true);
    ASSERT_TRUE(announced());
    ASSERT_TRUE(waitReplies(3));
    EXPECT_EQ(m_cleared->count(), 1);
    // Once sent, the data is dropped by the manager itself, which keeps the second check below
    // free of it.
    EXPECT_TRUE(manager->userData().isEmpty());
    for (const auto& r : server.requests) {
        const bool stableVersion = r.path() == QStringLiteral("/vvp/stable/version");
        // Checked in both directions: the stable version request must carry the item, the beta
        // request and the changelog must not.
        EXPECT_EQ(r.query().hasQueryItem(QStringLiteral("data")), stableVersion) << r.target.toStdString();
        if (stableVersion) {
            EXPECT_EQ(r.query().queryItemValue(QStringLiteral("data")), QStringLiteral("x"));
        }
    }

    // The next check goes without it.
    server.requests.clear();
    manager->wait(); // the last check's worker may still be ending; a check then is ignored
    manager->check(true);
    // announced() would return at once here, as its spy still holds the signal of the first check.
    ASSERT_TRUE(m_newVersion->wait(LoopbackHttpServer::kWaitMs));
    // Three replies of the first check and three of this one.
    ASSERT_TRUE(waitReplies(6));
    ASSERT_EQ(server.requests.size(), 3);
    for (const auto& r : server.requests)
        EXPECT_FALSE(r.query().hasQueryItem(QStringLiteral("data")));
    EXPECT_EQ(m_cleared->count(), 1);
}

TEST_F(UpdateManagerTest, NothingNewerIsToldOnlyWhenAsked)
{
    serve(QStringLiteral("3.1.2.400_2020-05-01"));
    // Forced: the answer is given.
    ZUpdateManager* m = makeManager(QStringLiteral("3.1.2.400"));
    m->check(true);
    ASSERT_TRUE(m_latest->wait(LoopbackHttpServer::kWaitMs));
    ASSERT_TRUE(waitReplies(1));
    EXPECT_EQ(m_newVersion->count(), 0);
    EXPECT_TRUE(m->latestVersion().text().isEmpty());

    // Automatic, at start-up without a stored check: silent.
    server.requests.clear();
    // Deleted before the settings it points to are replaced.
    manager.reset();
    QSettings(QSettings::UserScope, QStringLiteral("ZevraTests"), QStringLiteral("update")).remove(kLastCheck);
    settings = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("ZevraTests"),
                                                  QStringLiteral("update"));
    // Confirms that the newly opened settings do not see the time makeManager stored, without
    // which no check would start below.
    ASSERT_FALSE(settings->contains(kLastCheck));
    manager = std::make_unique<ZUpdateManager>(settings.get(), root);
    attach(manager.get());
    // There is no call to check(): setApplication starts this one by itself.
    manager->setApplication(QStringLiteral("vvp"), QStringLiteral("3.1.2.400"), QString());
    ASSERT_TRUE(waitReplies(1));
    EXPECT_EQ(server.requests.size(), 1);
    // The same server answer as above, where the forced check did emit the signal.
    EXPECT_EQ(m_latest->count(), 0);
    EXPECT_EQ(m_newVersion->count(), 0);
    EXPECT_TRUE(settings->contains(kLastCheck)) << "the answer was had";
}

TEST_F(UpdateManagerTest, UnusableAnswersEndTheCheckSilently)
{
    // A body without a version: the time of the check is written, nothing is announced.
    serve(QStringLiteral("<html>maintenance</html>"));
    ZUpdateManager* m = makeManager(QStringLiteral("3.1.2.400"));
    // Clearly in the past, so a new time shows as greater and an untouched one as equal.
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    settings->setValue(kLastCheck, old);
    m->check(true);
    ASSERT_TRUE(waitReplies(1));
    // The sum is 0 only if neither signal came, although the check was forced.
    EXPECT_EQ(m_newVersion->count() + m_latest->count(), 0);
    EXPECT_GT(settings->getDateTime(kLastCheck, QDateTime()), old);

    // A failed version request (a pre-release asks both channels): no time, no signal, and the next
    // check starts afresh.
    server.requests.clear();
    m = makeManager(QStringLiteral("3.1.2.150"));
    settings->setValue(kLastCheck, old);
    site.files.insert(QStringLiteral("vvp/stable/version"), {500, "server error"});
    site.files.insert(QStringLiteral("vvp/beta/version"), {500, "server error"});
    m->check(true);
    ASSERT_TRUE(waitReplies(2));
    EXPECT_EQ(m_newVersion->count() + m_latest->count(), 0);
    // Unlike the unreadable body above, a failed request must not count as a check, or the next
    // automatic one would be put off.
    EXPECT_EQ(settings->getDateTime(kLastCheck, QDateTime()), old);
    site.files.insert(QStringLiteral("vvp/stable/version"), {200, "3.1.2.400_2020-05-01"});
    m->wait(); // the last check's worker may still be ending; a check then is ignored
    m->check(true);
    ASSERT_TRUE(waitReplies(3));
    EXPECT_EQ(m_newVersion->count() + m_latest->count(), 0) << "one channel still unanswered";
    site.files.insert(QStringLiteral("vvp/beta/version"), {200, "3.1.2.300_2020-05-01"});
    m->wait(); // the last check's worker may still be ending; a check then is ignored
    m->check(true);
    ASSERT_TRUE(announced());
    EXPECT_EQ(m->latestVersion().text(), QStringLiteral("3.1.2.400"));

    // A date that does not read: announced without a date.
    server.requests.clear();
    // There is no month 13 and no day 45, so the date becomes null, while the version before the
    // underscore still counts.
    serve(QStringLiteral("3.1.3.400_2020-13-45"));
    m = makeManager(QStringLiteral("3.1.2.400"));
    m->check(true);
    ASSERT_TRUE(announced());
    EXPECT_EQ(m->latestVersion().text(), QStringLiteral("3.1.3.400"));
    EXPECT_TRUE(m->releaseDate().isNull());
    EXPECT_EQ(m->changelog(), QStringLiteral("<p>Stable changes</p>"));
}

TEST_F(UpdateManagerTest, APublishedVersionWithAFieldOutOfRangeIsNoVersion)
{
    // Read as numbers these would wrap or overflow; they are no versions, so the channel
    // answered nothing usable: no announcement, and not "up to date" either.
    for (const char* published : {"3.1.99999999999.400_2020-05-01", "3.1.2147483647.400_2020-05-01"}) {
        SCOPED_TRACE(published);
        server.requests.clear();
        // 99999999999 does not fit into 32 bits. 2147483647 does, as the greatest signed value,
        // and must be refused too, so the accepted range ends below it.
        serve(QString::fromLatin1(published));
        ZUpdateManager* m = makeManager(QStringLiteral("3.1.2.400"));
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        settings->setValue(kLastCheck, old);
        m->check(true);
        ASSERT_TRUE(waitReplies(1));
        // Were the field cut off or wrapped, the version could come out above the running one and
        // be announced, or below it and be reported as up to date; both signals must stay away.
        EXPECT_EQ(m_newVersion->count(), 0);
        EXPECT_EQ(m_latest->count(), 0);
        EXPECT_GT(settings->getDateTime(kLastCheck, QDateTime()), old) << "the server did answer";
        // Without a winning version there is no changelog to ask for.
        EXPECT_EQ(paths(), QStringList{QStringLiteral("vvp/stable/version")});
    }
}

TEST_F(UpdateManagerTest, AnUpdateServerThatIsNotHttpsIsRefused)
{
    // Static because a lambda can serve as a message handler only without captures, and such a
    // lambda cannot reach locals. It is cleared because it outlives a run of the test.
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                          const QString& message) {
        if (type == QtWarningMsg && context.category && QByteArray(context.category) == "zserviceaddress")
            warnings << message;
    });
    // The handler surrounds the constructor alone, so the address must be refused there and not at
    // the first check.
    ZUpdateManager plain(settings.get(), QStringLiteral("http://updates.example/"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList{QStringLiteral(
                            "Refused the update server address http://updates.example/ - only https addresses are used")});
    EXPECT_TRUE(plain.rootUrl().isEmpty());
    plain.check(true);
    // Without a root even a forced check must not start the worker. The wait and the event
    // processing below would still bring out a late request.
    EXPECT_FALSE(plain.isRunning());
    plain.wait();
    QCoreApplication::processEvents();
    EXPECT_TRUE(plain.networkManager()->findChildren<QNetworkReply*>().isEmpty());

    EXPECT_EQ(ZUpdateManager(settings.get(), QStringLiteral("https://updates.example/")).rootUrl(),
              QStringLiteral("https://updates.example/"));
    EXPECT_EQ(ZUpdateManager(settings.get(), root).rootUrl(), root) << "the loopback server of the tests";
}

TEST_F(UpdateManagerTest, TheAutomaticCheckRunsWhenTheLastIsMoreThanSevenDaysOld)
{
    serve(QStringLiteral("3.1.2.400_2020-05-01"));
    struct Case
    {
        const char* label;
        QVariant stored; // invalid: no stored check
        QString root;
        int requests;
    };
    // Seven days are 7 * 86400 = 604800 seconds; the check is due only beyond that. The last case
    // would be due as well, having no stored time, but has no root to ask.
    const Case cases[] = {
        {"exactly 7 days", QDateTime::currentDateTime().addSecs(-604800), root, 0},
        {"a second more", QDateTime::currentDateTime().addSecs(-604801), root, 1},
        {"never checked", QVariant(), root, 1},
        {"no update server", QVariant(), QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        manager.reset();
        QSettings(QSettings::UserScope, QStringLiteral("ZevraTests"), QStringLiteral("update")).remove(kLastCheck);
        if (c.stored.isValid())
            QSettings(QSettings::UserScope, QStringLiteral("ZevraTests"), QStringLiteral("update"))
                .setValue(kLastCheck, c.stored);
        // Opened again after the store was edited, so the manager starts from the stored value as
        // it would at a program start.
        settings = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("ZevraTests"),
                                                      QStringLiteral("update"));
        manager = std::make_unique<ZUpdateManager>(settings.get(), c.root);
        attach(manager.get());
        manager->setApplication(QStringLiteral("vvp"), QStringLiteral("3.1.2.400"), QString());
        // Works for an expected 0 too: wait() returns at once on a thread that was not started, so
        // a missing request is seen without a time limit.
        EXPECT_EQ(issuedRequests(manager.get()), c.requests);
        EXPECT_FALSE(manager->forced());
        ASSERT_TRUE(waitReplies(c.requests));
    }
}

TEST_F(UpdateManagerTest, ACheckAskedWhileOneStartsChangesNothing)
{
    serve(QStringLiteral("3.1.2.400_2020-05-01"));
    // Keeps setApplication from starting a check, so the one held below is that of check(false).
    settings->setValue(kLastCheck, QDateTime::currentDateTime());
    auto* held = new HeldUpdateManager(settings.get(), root);
    // The fixture owns the manager; the bare pointer is kept because the semaphore belongs to the
    // derived class.
    manager.reset(held);
    attach(held);
    held->setApplication(QStringLiteral("vvp"), QStringLiteral("3.1.2.400"), QString());
    held->check(false);
    ASSERT_TRUE(held->isRunning());
    held->check(true); // neither a second check nor the flag
    EXPECT_FALSE(held->forced());
    // One permit for one run. A second worker run would block on the semaphore.
    held->release.release();
    EXPECT_EQ(issuedRequests(held), 1);
    ASSERT_TRUE(waitReplies(1));
    EXPECT_EQ(m_latest->count(), 0) << "the automatic check stays silent";
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(UpdateManagerTest, DestroyingTheManagerDuringACheckIsSafe)
{
    serve(QStringLiteral("3.1.3.400_2020-05-01"));
    // Right after check, with the worker thread just started.
    {
        auto* m = makeManager(QStringLiteral("3.1.2.400"));
        m->check(true);
        // The event loop has not run since check, so whatever the worker posted is still
        // undelivered when the manager goes.
        manager.reset();
    }
    // With the requests on their way.
    {
        auto* m = makeManager(QStringLiteral("3.1.2.400"));
        m->check(true);
        // Also delivers the hand-over, so a request really is under way when the manager is
        // deleted.
        EXPECT_EQ(issuedRequests(m), 1);
        manager.reset();
    }
    // Held in its worker: the destructor waits for the thread, which is let go from elsewhere.
    {
        auto* held = new HeldUpdateManager(settings.get(), root);
        // Starts nothing by itself, since makeManager has just stored a present time; the worker
        // below is that of check(true).
        held->setApplication(QStringLiteral("vvp"), QStringLiteral("3.1.2.400"), QString());
        held->check(true);
        std::thread releaser([held] { held->release.release(); });
        delete held;
        releaser.join();
    }
    // Runs the deferred deletions and then whatever else is pending, which is where a reply or
    // call still tied to a deleted manager would show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // There is no value to compare: getting here without a crash or a hang is the result.
    SUCCEED();
}
