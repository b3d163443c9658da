/*
 * Checks the event store that keeps one binary JSON file: an events array, the user id and arrays
 * named by providers, side by side in one object. The tests prepare and inspect that file directly
 * with writeBinary() and readBinary(), and compare raw bytes where it must not change. A store
 * works on a file only after setFilePath(). Whether or not an event can be recorded, the store
 * deletes it, while the raw events from takeEvents() belong to the caller.
 */
#include "analytics/ZAnalyticsEvent.h"
#include "analytics/ZAnalyticsFile.h"
#include "SmallVolume.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The store file's own form, to look at and to prepare files.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
QJsonObject readBinary(const QString& path)
{
    // A file that cannot be opened and data that fails validation both give an empty object, so
    // callers see missing members and not an error.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromBinaryData(f.readAll(), QJsonDocument::Validate).object();
}

// ASSERT_TRUE returns from the enclosing function, which therefore has to return void. It ends
// this helper, not the test that called it.
void writeBinary(const QString& path, const QJsonObject& object)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(object).toBinaryData());
}
// Qt marks the binary JSON functions as deprecated. The warning is silenced only up to here, so
// other deprecated calls further down still show.
QT_WARNING_POP

ZAnalyticsEvent* makeEvent(int value)
{
    auto* e = new ZAnalyticsEvent;
    e->setType(ZAnalyticsEvent::EventDuration);
    // The timestamp follows the value, so makeEvent(1) carries 5001 and the texts of different
    // events differ.
    e->setTimestamp(5000 + value);
    e->setCategory(QStringLiteral("TEST | FILE"));
    e->setName(QStringLiteral("EVENT"));
    e->setValue(value);
    return e;
}

// Hands the event to the store and tells whether the store deleted it.
bool insertAndDeleted(ZAnalyticsFile& store, ZAnalyticsEvent* event)
{
    // QPointer turns null when its object is destroyed. A deletion through deleteLater() waits for
    // its event, so that is delivered before looking. The caller's pointer must not be used after
    // a true result.
    QPointer<ZAnalyticsEvent> watch(event);
    store.insertEvent(event);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watch.isNull();
}

class AnalyticsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Only the name is chosen here; the file does not exist until a test or the store makes
        // it.
        m_path = m_dir.filePath(QStringLiteral("store"));
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(AnalyticsFileTest, WithoutAPathNothingIsReadOrWritten)
{
    ZAnalyticsFile store;
    EXPECT_TRUE(store.userId().isEmpty());
    EXPECT_TRUE(store.array(QStringLiteral("providerX")).isEmpty());
    EXPECT_TRUE(store.takeEvents().isEmpty());
    // With nowhere to write, the store still takes ownership and deletes the event.
    EXPECT_TRUE(insertAndDeleted(store, makeEvent(1)));
    store.setUserId(QStringLiteral("{id}"));
    EXPECT_TRUE(store.userId().isEmpty());
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(AnalyticsFileTest, AMissingFileReadsAsNoEventsAndIsMadeByTheFirstChange)
{
    ZAnalyticsFile store;
    store.setFilePath(m_path);
    EXPECT_TRUE(store.userId().isEmpty());
    EXPECT_FALSE(QFile::exists(m_path)) << "reading writes nothing";
    // Taking events writes even when there are none: it makes the file with an empty list, which
    // the read of the user id above did not.
    EXPECT_TRUE(store.takeEvents().isEmpty());
    ASSERT_TRUE(QFile::exists(m_path));
    // The whole object is compared, so no user id member may appear before one is set.
    EXPECT_EQ(readBinary(m_path), (QJsonObject{{QStringLiteral("events"), QJsonArray()}}));
    EXPECT_FALSE(QFile::exists(m_path + QStringLiteral(".lock"))) << "the lock is released";
}

TEST_F(AnalyticsFileTest, TakesEventsByPositionAndEmptiesTheList)
{
    ZAnalyticsFile store;
    store.setFilePath(m_path);
    QStringList texts;
    for (int i = 0; i < 2; ++i) {
        ZAnalyticsEvent* e = makeEvent(i);
        // Values come back as floating-point numbers, which JSON writes alike.
        texts << e->toJsonString();
        EXPECT_TRUE(insertAndDeleted(store, e));
    }
    EXPECT_EQ(readBinary(m_path).value(QStringLiteral("events")).toArray().size(), 2);

    const QList<ZAnalyticsRawEvent*> taken = store.takeEvents();
    ASSERT_EQ(taken.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Ids are positions in the array and start at 0, unlike the row ids of the database store,
        // which start at 1.
        EXPECT_EQ(taken.at(i)->id(), i);
        EXPECT_EQ(taken.at(i)->value(), texts.at(i));
        EXPECT_EQ(taken.at(i)->parent(), nullptr);
    }
    qDeleteAll(taken);
    EXPECT_TRUE(store.takeEvents().isEmpty());
    EXPECT_TRUE(readBinary(m_path).value(QStringLiteral("events")).toArray().isEmpty());
}

TEST_F(AnalyticsFileTest, HandsStoredTextsOutWrittenAgainThroughAnEvent)
{
    // A stored event with a type that is not one of the three names and a member that events do
    // not have.
    const QJsonObject odd{{QStringLiteral("timestamp"), 7},
                          {QStringLiteral("name"), QStringLiteral("ODD")},
                          {QStringLiteral("category"), QStringLiteral("C")},
                          {QStringLiteral("type"), QStringLiteral("unknow")},
                          {QStringLiteral("value"), QJsonValue()},
                          {QStringLiteral("extra"), true}};
    writeBinary(m_path, QJsonObject{{QStringLiteral("events"), QJsonArray{odd}}});
    ZAnalyticsFile store;
    store.setFilePath(m_path);
    const QList<ZAnalyticsRawEvent*> taken = store.takeEvents();
    ASSERT_EQ(taken.size(), 1);
    // The text is not the stored one but a new encoding after decoding: "extra" is dropped,
    // "unknow" has become "action", the null value stays and the members are sorted.
    EXPECT_EQ(taken.at(0)->value(),
              QStringLiteral(R"({"category":"C","name":"ODD","timestamp":7,"type":"action","value":null})"));
    qDeleteAll(taken);
}

TEST_F(AnalyticsFileTest, KeepsTheUserIdAndProviderArraysBesideTheEvents)
{
    // A string beside an object: the store has to keep a provider's records as they are, whatever
    // their form.
    const QJsonArray records{QStringLiteral("one"), QJsonObject{{QStringLiteral("k"), 2}}};
    {
        ZAnalyticsFile store;
        store.setFilePath(m_path);
        store.insertEvent(makeEvent(3));
        store.setUserId(QStringLiteral("{0000-id}"));
        store.setArray(QStringLiteral("providerX"), records);
        EXPECT_EQ(store.array(QStringLiteral("providerX")), records);
        // This member exists but holds a string; array() answers with an empty array, just as for
        // a name that is absent.
        EXPECT_TRUE(store.array(QStringLiteral("userId")).isEmpty()) << "not an array";
        EXPECT_TRUE(store.array(QStringLiteral("absent")).isEmpty());
    }
    // The second store shares only the path with the first, so everything it returns was read from
    // the file.
    ZAnalyticsFile second;
    second.setFilePath(m_path);
    EXPECT_EQ(second.userId(), QStringLiteral("{0000-id}"));
    EXPECT_EQ(second.array(QStringLiteral("providerX")), records);
    const QList<ZAnalyticsRawEvent*> taken = second.takeEvents();
    EXPECT_EQ(taken.size(), 1);
    qDeleteAll(taken);
    // Taking the events rewrites the file, and the other members have to survive that.
    EXPECT_EQ(second.userId(), QStringLiteral("{0000-id}"));
}

TEST_F(AnalyticsFileTest, AFileThatIsNotTheStoreIsNeverChanged)
{
    QByteArray noise(4096, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(20261219);
    for (char& c : noise)
        c = char(generator.bounded(256));
    // Valid binary JSON, but without an events member, which is enough for the store to reject it.
    const QByteArray emptyObject = [] {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return QJsonDocument(QJsonObject()).toBinaryData();
        QT_WARNING_POP
    }();
    // Three ways of not being the store: random bytes, the right form without the list, and the
    // right content written as text instead of binary JSON.
    for (const QByteArray& content : {noise, emptyObject, QByteArray("{\"events\":[]}")}) {
        {
            QFile f(m_path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        ZAnalyticsFile store;
        store.setFilePath(m_path);
        EXPECT_TRUE(insertAndDeleted(store, makeEvent(1)));
        store.setUserId(QStringLiteral("{id}"));
        store.setArray(QStringLiteral("providerX"), QJsonArray{1});
        EXPECT_TRUE(store.takeEvents().isEmpty());
        EXPECT_TRUE(store.userId().isEmpty());
        EXPECT_TRUE(store.array(QStringLiteral("providerX")).isEmpty());
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Comparing the bytes shows that none of the three changes nor takeEvents() rewrote the
        // file.
        EXPECT_EQ(f.readAll(), content);
    }
}

TEST_F(AnalyticsFileTest, AWriteThatFillsTheDiskKeepsThePreviousFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small tmpfs needs root; run the test as root to check full-disk writes";
    ztest::SmallVolume volume;
    ASSERT_TRUE(volume.mounted()) << volume.error();
    const QString path = volume.path() + QStringLiteral("/store");
    ZAnalyticsFile store;
    store.setFilePath(path);
    store.insertEvent(makeEvent(1));
    store.setUserId(QStringLiteral("{id}"));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // An unreadable file gives an empty array above, so this catches that as well as an empty
    // file. Without it, the comparison after the failed write could hold for no reason.
    ASSERT_FALSE(before.isEmpty());

    // Far more than the volume holds.
    QJsonArray big;
    // Each record has 45 to 48 characters, so the array comes to about 190,000 characters before
    // any overhead.
    for (int i = 0; i < 4000; ++i)
        big.append(QStringLiteral("record %1 of a provider that never got through").arg(i));
    store.setArray(QStringLiteral("providerX"), big);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The exact listing would also reveal a half-written copy or a lock file beside the store.
    EXPECT_EQ(QDir(volume.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("store")})
        << "no temporary file and no lock are left";
    // The user id and the one event come from the file that was kept, so the failed write has cost
    // only the new array.
    EXPECT_EQ(store.userId(), QStringLiteral("{id}"));
    const QList<ZAnalyticsRawEvent*> taken = store.takeEvents();
    EXPECT_EQ(taken.size(), 1) << "the store goes on working";
    qDeleteAll(taken);
}
