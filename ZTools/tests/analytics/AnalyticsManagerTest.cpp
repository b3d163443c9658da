#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsFile.h"
#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsProvider.h"
#include "ZTools/tests/IsolatedSettings.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

// Keeps what every flush hands it, decoded.
class RecordingProvider : public ZAnalyticsProvider
{
public:
    QList<QList<QJsonObject>> flushes; // one list per sendEvents
    QList<QObject*> prepared;
    int waits = 0;
    int discards = 0;

    QList<QJsonObject> all() const
    {
        QList<QJsonObject> events;
        for (const QList<QJsonObject>& f : flushes)
            events << f;
        return events;
    }
    void waitBeforeExit() override { ++waits; }
    void discardStored() override { ++discards; }

protected:
    void prepareStore(QObject* store) override { prepared << store; }
    void resendStored() override { flushes.append(QList<QJsonObject>()); }
    void sendRawEvent(ZAnalyticsRawEvent* event) override
    {
        flushes.last() << QJsonDocument::fromJson(event->value().toUtf8()).object();
    }
};

QString text(const QJsonObject& o, const char* member)
{
    return o.value(QLatin1String(member)).toString();
}

class AnalyticsManagerTest : public IsolatedSettingsTest
{
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        ZAnalyticsManager::destroyInstance();
        // An application-data folder of the test's own, removed afterwards.
        m_appName = QCoreApplication::applicationName();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QCoreApplication::setApplicationName(m_appName + QStringLiteral("-") + QString::fromLatin1(info->name()));
        m_dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(m_dataDir).removeRecursively();
        m_storePath = m_dataDir + QStringLiteral("/68c4283db8074b12df1660b31c0220a9");
    }
    void TearDown() override
    {
        m_manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir(m_dataDir).removeRecursively();
        QCoreApplication::setApplicationName(m_appName);
        IsolatedSettingsTest::TearDown();
    }
    RecordingProvider* makeManager(bool useDatabase = true, bool userIdFromSettings = false)
    {
        m_manager = std::make_unique<ZAnalyticsManager>(userIdFromSettings, nullptr, useDatabase);
        auto* provider = new RecordingProvider;
        m_manager->addProvider(provider);
        return provider;
    }
    // Runs the queued calls and flushes of the manager.
    void runQueued() { QCoreApplication::sendPostedEvents(m_manager.get(), 0); }

    QString m_appName;
    QString m_dataDir;
    QString m_storePath;
    std::unique_ptr<ZAnalyticsManager> m_manager;
};

} // namespace

TEST_F(AnalyticsManagerTest, OpensItsStoreInTheDataFolderAndHandsItToProviders)
{
    RecordingProvider* provider = makeManager();
    EXPECT_EQ(ZAnalyticsManager::instance(), m_manager.get()) << "the first one becomes the process's";
    EXPECT_TRUE(QFile::exists(m_storePath));
    EXPECT_EQ(provider->parent(), m_manager.get());
    ASSERT_EQ(provider->prepared.size(), 1);
    EXPECT_EQ(provider->prepared.at(0), provider->db());
    EXPECT_EQ(provider->db()->filePath(), m_storePath);
    EXPECT_EQ(provider->file(), nullptr);
    EXPECT_EQ(m_manager->userId().size(), 36) << "a fresh store's own identifier";

    QSignalSpy version(m_manager.get(), &ZAnalyticsManager::versionChanged);
    m_manager->setVersion(QStringLiteral("2.1.0.7"));
    m_manager->setVersion(QStringLiteral("2.1.0.7"));
    EXPECT_EQ(version.count(), 1);
    m_manager->addProvider(nullptr);
}

TEST_F(AnalyticsManagerTest, AsksForAFlushFromTheTenthRecordedEvent)
{
    RecordingProvider* provider = makeManager();
    QSignalSpy asked(m_manager.get(), &ZAnalyticsManager::flushEventsAsked);
    for (int i = 0; i < 9; ++i)
        m_manager->sendEventAction(QStringLiteral("TEST | FLUSH"), QStringLiteral("EVENT"), i);
    EXPECT_EQ(asked.count(), 0);
    // Recorded without flush: counted, never asking.
    auto* quiet = new ZAnalyticsEvent;
    quiet->setType(ZAnalyticsEvent::EventAction);
    m_manager->sendEvent(quiet, false);
    EXPECT_EQ(m_manager->eventsCount(), 10);
    EXPECT_EQ(asked.count(), 0);
    m_manager->sendEventAction(QStringLiteral("TEST | FLUSH"), QStringLiteral("EVENT"), 10);
    EXPECT_EQ(asked.count(), 1);
    m_manager->sendEventAction(QStringLiteral("TEST | FLUSH"), QStringLiteral("EVENT"), 11);
    EXPECT_EQ(asked.count(), 2);
    EXPECT_TRUE(provider->flushes.isEmpty()) << "a requested flush is queued";

    runQueued();
    ASSERT_EQ(provider->flushes.size(), 2);
    EXPECT_EQ(provider->flushes.at(0).size(), 12);
    EXPECT_TRUE(provider->flushes.at(1).isEmpty());
    EXPECT_EQ(text(provider->flushes.at(0).at(0), "category"), QStringLiteral("TEST | FLUSH"));
}

TEST_F(AnalyticsManagerTest, CountersAreRecordedOncePerFlush)
{
    RecordingProvider* provider = makeManager();
    for (int i = 0; i < 3; ++i)
        m_manager->increaseCounterEvent(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("HORIZON FIX"));
    m_manager->decreaseCounterEvent(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("HORIZON FIX"));
    m_manager->decreaseCounterEvent(QStringLiteral("FEATURE | STITCHING"), QStringLiteral("DOWN"));
    EXPECT_EQ(m_manager->eventsCount(), 0) << "counters wait for the flush";

    m_manager->flushEvents(false);
    ASSERT_EQ(provider->flushes.size(), 1);
    QMap<QString, double> values;
    for (const QJsonObject& o : provider->flushes.at(0)) {
        EXPECT_EQ(text(o, "type"), QStringLiteral("counter"));
        values.insert(text(o, "name"), o.value(QStringLiteral("value")).toDouble());
    }
    EXPECT_EQ(provider->flushes.at(0).size(), 2);
    EXPECT_EQ(values.value(QStringLiteral("HORIZON FIX")), 2.0);
    EXPECT_EQ(values.value(QStringLiteral("DOWN")), -1.0);

    m_manager->flushEvents(false);
    ASSERT_EQ(provider->flushes.size(), 2);
    EXPECT_TRUE(provider->flushes.at(1).isEmpty());
}

TEST_F(AnalyticsManagerTest, TimersMeasureFromTheirLastStartAndAreKeyedByCategoryAndName)
{
    RecordingProvider* provider = makeManager();
    const QString category = QStringLiteral("MEDIA | CREATE");
    const QString name = QStringLiteral("RENDERING TIME");
    m_manager->stopTimerEvent(category, name); // never started: ignored

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    m_manager->startTimerEvent(category, name);
    // Let both clocks move on, so a second timer would carry a later stamp and a measure from
    // the first start would be longer than one from the second.
    while (QDateTime::currentMSecsSinceEpoch() < before + 5) {
    }
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    const qint64 second = QDateTime::currentMSecsSinceEpoch();
    m_manager->startTimerEvent(category, name);
    m_manager->stopTimerEvent(category, name);
    const qint64 bound = sinceSecond.elapsed();
    m_manager->stopTimerEvent(category, name); // stopped already: ignored

    m_manager->startTimerEvent(QStringLiteral("A"), QStringLiteral("BC"));
    m_manager->startTimerEvent(QStringLiteral("AB"), QStringLiteral("C"));
    m_manager->stopTimerEvent(QStringLiteral("A"), QStringLiteral("BC"));
    m_manager->stopTimerEvent(QStringLiteral("AB"), QStringLiteral("C"));

    m_manager->flushEvents(false);
    const QList<QJsonObject> events = provider->all();
    ASSERT_EQ(events.size(), 3);
    const QJsonObject& timer = events.at(0);
    EXPECT_EQ(text(timer, "type"), QStringLiteral("duration"));
    EXPECT_EQ(text(timer, "name"), name);
    const qint64 stamp = qint64(timer.value(QStringLiteral("timestamp")).toDouble());
    EXPECT_GE(stamp, before);
    EXPECT_LT(stamp, second);
    EXPECT_LE(timer.value(QStringLiteral("value")).toDouble(), double(bound));
    EXPECT_EQ(text(events.at(1), "category") + "/" + text(events.at(1), "name"), QStringLiteral("A/BC"));
    EXPECT_EQ(text(events.at(2), "category") + "/" + text(events.at(2), "name"), QStringLiteral("AB/C"));
}

TEST_F(AnalyticsManagerTest, SwitchedOffRecordsNothingAndDeletesWhatIsKept)
{
    RecordingProvider* provider = makeManager();
    m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("BEFORE 1"), 1);
    m_manager->sendEvent(ZAnalyticsEvent::EventAction, QStringLiteral("T"), QStringLiteral("BEFORE 2"), 2);
    m_manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("COUNTED"));
    m_manager->startTimerEvent(QStringLiteral("T"), QStringLiteral("KEPT TIMER"));

    QSignalSpy active(m_manager.get(), &ZAnalyticsManager::isActiveChanged);
    m_manager->setIsActive(false);
    m_manager->setIsActive(false);
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(provider->discards, 1) << "every provider forgets what it keeps";
    m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("DROPPED"), 3);
    auto* event = new ZAnalyticsEvent;
    QPointer<ZAnalyticsEvent> watch(event);
    m_manager->sendEvent(event, true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull()) << "deleted unrecorded";
    m_manager->startTimerEvent(QStringLiteral("T"), QStringLiteral("IGNORED"));
    m_manager->stopTimerEvent(QStringLiteral("T"), QStringLiteral("KEPT TIMER"));
    m_manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("IGNORED"));
    EXPECT_EQ(m_manager->eventsCount(), 2);

    // The events stored before the switch are gone, not handed out.
    m_manager->flushEvents(false);
    m_manager->waitBeforeExit();
    EXPECT_TRUE(provider->flushes.isEmpty());
    m_manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(m_storePath, QStringLiteral("events")), 0);

    // Switched on again, the timer started before the switch can still be stopped.
    provider = makeManager();
    m_manager->startTimerEvent(QStringLiteral("T"), QStringLiteral("KEPT TIMER"));
    m_manager->setIsActive(false);
    m_manager->setIsActive(true);
    m_manager->stopTimerEvent(QStringLiteral("T"), QStringLiteral("KEPT TIMER"));
    m_manager->flushEvents(false);
    ASSERT_EQ(provider->flushes.size(), 1);
    ASSERT_EQ(provider->flushes.at(0).size(), 1);
    EXPECT_EQ(text(provider->flushes.at(0).at(0), "name"), QStringLiteral("KEPT TIMER"));
}

TEST_F(AnalyticsManagerTest, AFlushWithoutProvidersLeavesTheEventsStored)
{
    m_manager = std::make_unique<ZAnalyticsManager>(false, nullptr, true);
    for (int i = 0; i < 3; ++i)
        m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("KEPT"), i);
    m_manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("COUNTED"));
    m_manager->flushEvents(false);
    m_manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(m_storePath, QStringLiteral("events")), 4);

    // The next run hands them out.
    RecordingProvider* provider = makeManager();
    m_manager->flushEvents(false);
    EXPECT_EQ(provider->all().size(), 4);
    m_manager.reset();
    EXPECT_EQ(ztest::sqlite3Count(m_storePath, QStringLiteral("events")), 0);
}

TEST_F(AnalyticsManagerTest, AfterTheWaitAtExitNothingIsStored)
{
    RecordingProvider* provider = makeManager();
    m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("LAST"), 1);
    m_manager->waitBeforeExit();
    ASSERT_EQ(provider->flushes.size(), 1);
    ASSERT_EQ(provider->flushes.at(0).size(), 1);
    EXPECT_EQ(provider->waits, 1);
    EXPECT_EQ(provider->db(), nullptr);

    m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("TOO LATE"), 2);
    m_manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("TOO LATE"));
    m_manager->flushEvents(false);
    ASSERT_EQ(provider->flushes.size(), 2);
    EXPECT_TRUE(provider->flushes.at(1).isEmpty());
    EXPECT_EQ(ztest::sqlite3Count(m_storePath, QStringLiteral("events")), 0) << "the store is closed";
}

TEST_F(AnalyticsManagerTest, TheInstallationIdentifierIsMadeOnceAndCopiedIntoTheStore)
{
    makeManager(true, true);
    const QString id = m_manager->userId();
    EXPECT_EQ(id.size(), 38);
    EXPECT_TRUE(id.startsWith(QLatin1Char('{')));
    EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("Zevra")).value(QStringLiteral("platformDef")).toString(), id);
    m_manager.reset();
    EXPECT_EQ(ztest::sqlite3(m_storePath, QStringLiteral("select value from metadata where name='user_id';")), id);

    makeManager(true, true);
    EXPECT_EQ(m_manager->userId(), id);
    m_manager.reset();
    EXPECT_EQ(ztest::sqlite3(m_storePath, QStringLiteral("select count(*) from metadata;")), QStringLiteral("1"));
}

TEST_F(AnalyticsManagerTest, TheFileStoreServesAManagerWithoutTheDatabase)
{
    RecordingProvider* provider = makeManager(false, true);
    EXPECT_EQ(provider->db(), nullptr);
    ASSERT_NE(provider->file(), nullptr);
    EXPECT_EQ(provider->prepared, QList<QObject*>{provider->file()});
    EXPECT_EQ(provider->file()->userId(), m_manager->userId());
    m_manager->sendEventAction(QStringLiteral("T"), QStringLiteral("IN FILE"), 1);
    m_manager->increaseCounterEvent(QStringLiteral("T"), QStringLiteral("COUNTED"));
    m_manager->flushEvents(false);
    ASSERT_EQ(provider->all().size(), 2);
    EXPECT_EQ(text(provider->all().at(0), "name"), QStringLiteral("IN FILE"));
    EXPECT_EQ(text(provider->all().at(1), "type"), QStringLiteral("counter"));
}

TEST_F(AnalyticsManagerTest, CallsFromAWorkerThreadAreCarriedOutInOrder)
{
    RecordingProvider* provider = makeManager();
    ZAnalyticsManager* manager = m_manager.get();
    std::unique_ptr<QThread> worker(QThread::create([manager] {
        manager->startTimerEvent(QStringLiteral("MEDIA | CREATE"), QStringLiteral("STITCHING TIME"));
        for (int i = 0; i < 25; ++i)
            manager->sendEventAction(QStringLiteral("MEDIA | CREATE"), QStringLiteral("STITCH AT"), i);
        auto* own = new ZAnalyticsEvent;
        own->setType(ZAnalyticsEvent::EventAction);
        own->setName(QStringLiteral("OWN"));
        manager->sendEvent(own, true);
        manager->increaseCounterEvent(QStringLiteral("MEDIA | CREATE"), QStringLiteral("COUNT"));
        manager->stopTimerEvent(QStringLiteral("MEDIA | CREATE"), QStringLiteral("STITCHING TIME"));
        manager->flushEvents(false);
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    EXPECT_TRUE(provider->flushes.isEmpty()) << "nothing ran on the worker";
    runQueued();

    const QList<QJsonObject> events = provider->all();
    ASSERT_EQ(events.size(), 28);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(events.at(i).value(QStringLiteral("value")).toDouble(), double(i)) << i;
    EXPECT_EQ(text(events.at(25), "name"), QStringLiteral("OWN"));
    // The timer goes in at its stop, the counter at the flush that follows.
    EXPECT_EQ(text(events.at(26), "name"), QStringLiteral("STITCHING TIME"));
    EXPECT_EQ(text(events.at(27), "name"), QStringLiteral("COUNT"));
}

namespace {

const char* const kHolderApp = "ZEVRA_ANALYTICS_HOLDER_APP";

} // namespace

// Run by the test below in a child copy of this program, on the store the parent holds: the
// manager goes on without the file and still hands what it records to its providers.
TEST_F(AnalyticsManagerTest, DISABLED_ChildBesideAHeldStore)
{
    const QString app = qEnvironmentVariable(kHolderApp);
    ASSERT_FALSE(app.isEmpty());
    QCoreApplication::setApplicationName(app);
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/68c4283db8074b12df1660b31c0220a9"),
              qEnvironmentVariable("ZEVRA_ANALYTICS_HOLDER_STORE"));
    RecordingProvider* provider = makeManager();
    std::cout << "@held=" << provider->db()->heldElsewhere() << std::endl;
    m_manager->sendEventAction(QStringLiteral("TEST | CHILD"), QStringLiteral("ONE"), 1);
    m_manager->sendEventAction(QStringLiteral("TEST | CHILD"), QStringLiteral("TWO"), 2);
    m_manager->waitBeforeExit(); // flushes
    QStringList names;
    for (const QJsonObject& o : provider->all())
        names << text(o, "name");
    std::cout << "@sent=" << names.join(QLatin1Char(',')).toStdString() << std::endl;
}

// The open window holds the store while a render started from the command line runs beside
// it: the second process is told at once that the store is held and records in memory, the
// window's store keeps its own events only.
TEST_F(AnalyticsManagerTest, ASecondProcessBesideTheOpenStoreGoesOnWithoutIt)
{
    RecordingProvider* provider = makeManager();
    EXPECT_FALSE(provider->db()->heldElsewhere());
    m_manager->sendEventAction(QStringLiteral("TEST | HOLDER"), QStringLiteral("OWN"), 1);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kHolderApp), QCoreApplication::applicationName());
    env.insert(QStringLiteral("ZEVRA_ANALYTICS_HOLDER_STORE"), m_storePath);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=AnalyticsManagerTest.DISABLED_ChildBesideAHeldStore")});
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    QMap<QString, QString> report;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('@')) && eq > 0)
            report.insert(line.mid(1, eq - 1), line.mid(eq + 1));
    }
    EXPECT_EQ(report.value(QStringLiteral("held")).toStdString(), "1");
    EXPECT_EQ(report.value(QStringLiteral("sent")).toStdString(), "ONE,TWO");

    m_manager->flushEvents(false);
    const QList<QJsonObject> own = provider->all();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(text(own.at(0), "name"), QStringLiteral("OWN"));
}
