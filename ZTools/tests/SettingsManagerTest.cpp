// The settings store against a platform store in a temporary folder (never the user's own).

#include "IsolatedSettings.h"
#include "StderrCapture.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZLog.h"
#include "ZSettingsManager.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets its settings file below m_dir, so a test can damage, delete or reopen that file
// without touching another store.
class SettingsStore : public IsolatedSettingsTest
{
protected:
    // Every call builds a new manager over the same two names, which lead to
    // ZevraTests/settings.conf below m_dir. A second call therefore reads what an earlier manager
    // left on disk, and the test decides through the pointer when a manager goes away.
    std::unique_ptr<ZSettingsManager> scoped()
    {
        return std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("ZevraTests"),
                                                  QStringLiteral("settings"));
    }
};

// A settings file damaged by garbage is read for what still reads, and the standard error and
// the log say which file and why, once for the file as it is.
TEST_F(SettingsStore, DamagedFileSaysWhichAndWhyOnce)
{
    const QString path = m_dir.filePath("ZevraTests/settings.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One whole entry comes before the unclosed section header, so there is something that must
    // still be readable after the damage is found.
    const char garbage[] = "[application]\nlanguage=de\n[broken\n\x00\x01\x02 garbage";
    // The bytes hold a NUL, so the length comes from sizeof, less the terminator. A write that
    // took a C string would stop at the NUL and leave the last bytes out.
    file.write(garbage, sizeof garbage - 1);
    file.close();
    // The log is shared by the whole process and may exist already; it has to exist before the spy
    // connects to it.
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const QString reason =
        "The settings file " + path + " can not be read: it is damaged: only the settings that still read are used";
    std::unique_ptr<ZSettingsManager> m;
    // The manager is built inside the capture because the message comes out during construction.
    // The whole output is compared, so an extra line would fail too.
    EXPECT_EQ(ztest::captureStderr([&] { m = scoped(); }), reason + "\n");
    EXPECT_EQ(m->getString("application/language", "en"), QStringLiteral("de"));
    // The new manager is built before the assignment releases the old one. The file has not
    // changed between the two, so the second opening stays silent and the log count below remains
    // 1.
    EXPECT_EQ(ztest::captureStderr([&] { m = scoped(); }), QString());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.at(0).first().toString(), reason);
    // A sound file says nothing.
    ASSERT_TRUE(QFile::remove(path));
    // The temporary manager is also destroyed inside the capture, so anything said while the value
    // is written out would be seen as well.
    EXPECT_EQ(ztest::captureStderr([&] { scoped()->setValue("a/b", 1); }), QString());
    EXPECT_EQ(ztest::captureStderr([&] { m = scoped(); }), QString());
}

TEST(SettingsName, GlobalStoreIsNamedAfterProductAndShortVersion)
{
    EXPECT_EQ(globalSettingsApplicationName(), QStringLiteral("Dorazad Ozove Rad 2.6"));
}

TEST_F(SettingsStore, StoredValuesPersistWithTheirTypes)
{
    // Alpha is 40 and not the opaque 255, so a store that kept only red, green and blue would fail
    // the comparison.
    const QColor colour(10, 20, 30, 40);
    const QRect rect(1, 2, 300, 400);
    // The 16 milliseconds would be lost in a text form with whole seconds, and the comparison
    // below would notice.
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 14, 15, 16), Qt::UTC);
    // The length 13 is three escaped bytes, the space, eight letters and the literal's own
    // terminator. The array thus has a NUL at both ends, which a conversion through a C string
    // would drop.
    const QByteArray bytes("\x00\x01\xff geometry", 13);
    {
        // The block ends this manager before the next one opens, so the values below have to come
        // from the file.
        auto m = scoped();
        m->setValue("application/language", "de");
        m->setValue("group/threads", 6);
        // The sum is 0.30000000000000004 and not 0.3; the exact comparison below needs all 17
        // significant digits to survive.
        m->setValue("group/gain", 0.1 + 0.2);
        m->setValue("group/autoTools", true);
        m->setValue("application/tempFolders", QStringList{"/tmp/a", "/tmp/b c"});
        m->setValue("pano/colour", colour);
        m->setValue("application/geometry", bytes);
        m->setValue("pano/rect", rect);
        m->setValue("video/presets/when", when);
    }
    // The store went to the test's own folder.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath("ZevraTests/settings.conf")));
    // A new manager over the same names reads what the first one left on disk.
    auto m = scoped();
    EXPECT_TRUE(m->contains("video/presets/when"));
    EXPECT_EQ(m->getString("application/language", "en"), QStringLiteral("de"));
    EXPECT_EQ(m->getInt("group/threads", 1), 6);
    EXPECT_EQ(m->getDouble("group/gain", 0.0), 0.1 + 0.2);
    EXPECT_TRUE(m->getBool("group/autoTools", false));
    EXPECT_EQ(m->getStringList("application/tempFolders", {}), (QStringList{"/tmp/a", "/tmp/b c"}));
    EXPECT_EQ(m->getColor("pano/colour", Qt::red), colour);
    EXPECT_EQ(m->getByteArray("application/geometry", {}), bytes);
    EXPECT_EQ(m->getRect("pano/rect", {}), rect);
    EXPECT_EQ(m->getDateTime("video/presets/when", {}), when);
    // The cached getters see the stored values too.
    EXPECT_EQ(m->getCachedString("application/language"), QStringLiteral("de"));
    EXPECT_EQ(m->getCachedInt("group/threads"), 6);
    EXPECT_EQ(m->getCachedColor("pano/colour"), colour);
    EXPECT_EQ(m->getCachedRect("pano/rect"), rect);
}

TEST_F(SettingsStore, PlainGettersGiveTheirDefaultForAbsentOrUnconvertibleValues)
{
    auto m = scoped();
    const QColor colour(1, 2, 3);
    const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Both defaults are tried, since a getter that returned a constant would pass one of them.
    EXPECT_TRUE(m->getBool("none/bool", true));
    EXPECT_FALSE(m->getBool("none/bool", false));
    EXPECT_EQ(m->getInt("none/int", -3), -3);
    EXPECT_EQ(m->getDouble("none/double", 2.5), 2.5);
    EXPECT_EQ(m->getString("none/string", "dflt"), QStringLiteral("dflt"));
    EXPECT_EQ(m->getStringList("none/list", {"x"}), QStringList{"x"});
    EXPECT_EQ(m->getColor("none/colour", colour), colour);
    EXPECT_EQ(m->getByteArray("none/bytes", "b"), QByteArray("b"));
    EXPECT_EQ(m->getRect("none/rect", QRect(1, 1, 2, 2)), QRect(1, 1, 2, 2));
    EXPECT_EQ(m->getDateTime("none/when", when), when);

    m->setValue("group/text", "abc");
    // The text "abc" is present but is no number, so the plain getter falls back to the caller's
    // 7, while the cached getter, which takes no default, gives 0.
    EXPECT_EQ(m->getInt("group/text", 7), 7);
    EXPECT_EQ(m->getCachedInt("group/text"), 0);
    EXPECT_EQ(m->getDouble("group/text", 1.5), 1.5);
    EXPECT_EQ(m->getCachedDouble("group/text"), 0.0);
    // A colour behaves differently from a number: stored text that names no colour gives an
    // invalid colour, not the caller's default.
    EXPECT_FALSE(m->getColor("group/text", colour).isValid());
    m->setValue("group/colourName", "#336699");
    EXPECT_EQ(m->getColor("group/colourName", Qt::red), QColor(0x33, 0x66, 0x99));
}

TEST_F(SettingsStore, CachedGettersFollowStoreThenCache)
{
    auto m = scoped();

    // A key nobody knows: empty text, and an empty entry stays in the cache that neither
    // setCachedValue without overwrite nor value replaces.
    EXPECT_EQ(m->getCachedString("application/user"), QString());
    m->setCachedValue("application/user", "alice", false);
    EXPECT_EQ(m->getCachedString("application/user"), QString());
    // value hands back the default of this call although the cache already holds an empty entry
    // for the key.
    EXPECT_EQ(m->value("application/user", "bob").toString(), QStringLiteral("bob"));
    EXPECT_EQ(m->getCachedString("application/user"), QString());
    m->setCachedValue("application/user", "carol", true);
    EXPECT_EQ(m->getCachedString("application/user"), QStringLiteral("carol"));
    // Nothing done so far has written to the store: neither setCachedValue nor a default given to
    // value makes contains true.
    EXPECT_FALSE(m->contains("application/user"));

    // value registers its first default only, and returns each call's own default.
    EXPECT_FALSE(m->value("application/timelineFpsMode", false).toBool());
    EXPECT_TRUE(m->value("application/timelineFpsMode", true).toBool());
    EXPECT_FALSE(m->getCachedBool("application/timelineFpsMode"));
    EXPECT_EQ(m->value("group/level", 3).toInt(), 3);
    EXPECT_EQ(m->value("group/level", 9).toInt(), 9);
    // The first call registered 3; the 9 of the second call was returned but not kept.
    EXPECT_EQ(m->getCachedInt("group/level"), 3);

    // Once stored, the stored value wins over the cache, for value and the cached getters.
    m->setValue("group/level", 12);
    EXPECT_EQ(m->getCachedInt("group/level"), 12);
    // One stored integer serves each type asked for: 12 becomes the text "12", the double 12.0
    // and, being non-zero, true.
    EXPECT_EQ(m->getCachedString("group/level"), QStringLiteral("12"));
    EXPECT_EQ(m->getCachedDouble("group/level"), 12.0);
    EXPECT_TRUE(m->getCachedBool("group/level"));
    EXPECT_EQ(m->value("group/level", 5).toInt(), 12);

    // Empty entries convert to the types' empty values.
    EXPECT_FALSE(m->getCachedBool("empty/a"));
    EXPECT_EQ(m->getCachedInt("empty/b"), 0);
    EXPECT_EQ(m->getCachedDouble("empty/c"), 0.0);
    EXPECT_TRUE(m->getCachedStringList("empty/d").isEmpty());
    EXPECT_FALSE(m->getCachedColor("empty/e").isValid());
    EXPECT_TRUE(m->getCachedByteArray("empty/f").isEmpty());
    EXPECT_TRUE(m->getCachedRect("empty/g").isNull());
    EXPECT_TRUE(m->getCachedDateTime("empty/h").isNull());
    for (const char* key : {"empty/a", "empty/b", "empty/h"})
        EXPECT_FALSE(m->contains(key)) << key;
}

TEST_F(SettingsStore, MemoryOnlyManagerReadsTheCacheAlone)
{
    ZSettingsManager m;
    m.setCachedValue("application/language", "fr", false);
    // This value goes to a different place from the cached "fr": contains and getString find "it",
    // while the cached getter still answers "fr".
    m.setValue("application/language", "it");
    EXPECT_TRUE(m.contains("application/language"));
    EXPECT_EQ(m.getCachedString("application/language"), QStringLiteral("fr"));
    EXPECT_EQ(m.getString("application/language", "en"), QStringLiteral("it"));
    m.setValue("group/threads", 4);
    // The stored 4 is not visible here, because without a store behind the manager the cached
    // getters look at cache entries only.
    EXPECT_EQ(m.getCachedInt("group/threads"), 0);
}

TEST_F(SettingsStore, ForwardingWriterAndStoreReaderSeeTheStoreAtOnce)
{
    auto m = scoped();
    ZSettingsManagerWriter writer(*m);
    // Writing through the base reference checks the virtual setValue overloads that code knowing
    // only the interface would call.
    KernelSettingsWriter& w = writer;
    w.setValue("group/autoTools", true);
    w.setValue("group/threads", "not a number");
    w.setValue("pano/fov", 92.5);
    EXPECT_TRUE(m->getBool("group/autoTools", false));

    ZSRFromZSettingsManager reader(*m);
    EXPECT_TRUE(reader.getBool("group/autoTools", false));
    // The text written above is no integer, so the reader answers with the caller's 8, as it would
    // for an absent key.
    EXPECT_EQ(reader.getInt("group/threads", 8), 8);
    EXPECT_EQ(reader.getDouble("pano/fov", 0.0), 92.5);
    EXPECT_EQ(reader.getDouble("pano/missing", -1.0), -1.0);
    EXPECT_EQ(reader.getString("pano/fov", {}), QStringLiteral("92.5"));
    EXPECT_EQ(reader.getString("pano/missing", "x"), QStringLiteral("x"));
}

} // namespace
