/*
 * Checks the settings group boxes for temporary folders, CPU count, language, theme, sound and
 * online features. The fixture swaps the machine facts and the sound player, which are shared by
 * the whole program, for known ones and puts the real ones back afterwards. A test installs its
 * facts or settings first and then builds the box, because boxes take them in at construction. It
 * then sets values through the box's methods or its child widgets, found by name, and reads them
 * back from the other side.
 */
#include "widgets/ZuiGroupBoxSettings.h"
#include "widgets/ZuiWidgetFileBrowser.h"

#include "ZSettingsManager.h"
#include "ZTranslations.h"
#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The value is widened to 64 bits before the shift. The sizes shown as GB in the expected texts
// are multiples of this.
constexpr quint64 GiB = quint64(1) << 30;

// Installs known machine facts and a recording sound player; puts the real ones back after.
class SettingsGroupBoxes : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory lasts beyond the single tests and is removed at the end of the
        // program.
        static QTemporaryDir dir;
        // Sends user settings to the temporary directory. setPath() doesn't affect QSettings
        // objects that already exist, so it comes before the rest of the setup.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        ensureUiKitResources();
    }

    void SetUp() override
    {
        // The accessors give references to shared objects, so copies are kept for TearDown.
        m_savedFacts = zuiSystemFacts();
        m_savedPlayer = zuiSoundPlayer();
        // The lambda captures this fixture and records the file instead of playing it; it must be
        // replaced before the fixture is destroyed.
        zuiSoundPlayer() = [this](const QString& file) { played << file; };
    }
    void TearDown() override
    {
        zuiSystemFacts() = m_savedFacts;
        zuiSoundPlayer() = m_savedPlayer;
    }

    static void setCpu(int cores, int threads)
    {
        zuiSystemFacts().physicalCoreCount = [cores] { return cores; };
        // The pair is threads per core and the remainder: 4 cores with 8 threads give (2, 0).
        zuiSystemFacts().coreRatio = [cores, threads] { return std::make_pair(threads / cores, threads % cores); };
        zuiSystemFacts().processorText = [] { return QStringLiteral("Test CPU @ 1 GHz"); };
    }

    template <class T>
    static T* child(QObject& box, const char* name)
    {
        T* w = box.findChild<T*>(QLatin1String(name));
        // The function returns a value, so a fatal ASSERT can't be used; a missing child is
        // reported here and null goes back to the caller.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Writes a file that can pass as a translation. A failed ASSERT ends this helper and not the
    // test that called it.
    static void writeFile(const QString& path)
    {
        // The magic number of an empty compiled translation.
        static const unsigned char qm[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                           0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(qm), sizeof qm);
    }

    QStringList played;

private:
    ZuiSystemFacts m_savedFacts;
    ZuiSoundPlayer m_savedPlayer;
};

QStringList items(QComboBox* box)
{
    QStringList l;
    for (int i = 0; i < box->count(); ++i)
        l << box->itemText(i);
    return l;
}

} // namespace

TEST_F(SettingsGroupBoxes, FreeSpaceTextPerRootOrNotAvailable)
{
    // These facts are local and passed in directly, so the first half leaves the shared ones
    // alone.
    ZuiSystemFacts facts;
    facts.roots = [] { return QStringList{QStringLiteral("/"), QStringLiteral("/mnt/gone/")}; };
    facts.freeSpace = [](const QString& path) {
        // 12.5 * 2^30 bytes becomes "12.5 GB". The second root reports a total of 0 and gets no
        // line at all.
        if (path == QLatin1String("/"))
            return std::make_pair(quint64(12.5 * GiB), quint64(465 * GiB));
        return std::make_pair(quint64(0), quint64(0));
    };
    EXPECT_EQ(ZuiGroupBoxSettingsTempFolders::freeSpaceText(facts), QStringLiteral("/ -> 12.5 GB space free of 465 GB"));

    facts.roots = [] { return QStringList{QStringLiteral("/"), QStringLiteral("/data/")}; };
    facts.freeSpace = [](const QString& path) {
        // Units go by 1024: 1536 bytes are 1.5 KB, while 500 and 1000 stay below one KB and are
        // written in bytes. Lines are joined by a newline, with none at the end.
        return path == QLatin1String("/") ? std::make_pair(quint64(1536), quint64(2048))
                                          : std::make_pair(quint64(500), quint64(1000));
    };
    EXPECT_EQ(ZuiGroupBoxSettingsTempFolders::freeSpaceText(facts),
              QStringLiteral("/ -> 1.5 KB space free of 2 KB\n/data/ -> 500 Bytes space free of 1000 Bytes"));

    // The box computes the text once, from the installed facts.
    zuiSystemFacts().roots = [] { return QStringList{QStringLiteral("/")}; };
    // With no root that reports a size, the label falls back to its NA text instead of staying
    // empty.
    zuiSystemFacts().freeSpace = [](const QString&) { return std::make_pair(quint64(0), quint64(0)); };
    ZuiGroupBoxSettingsTempFolders box;
    EXPECT_EQ(child<QLabel>(box, "labelDiskFree")->text(), QStringLiteral("Space free NA"));
    EXPECT_EQ(box.title(), QStringLiteral("Temporary folders"));

    // Both directories exist, so the folder check has nothing to object to.
    QTemporaryDir a, b;
    box.setFolders({a.path(), b.path()});
    EXPECT_EQ(box.folders(), (QStringList{a.path(), b.path()}));
    EXPECT_TRUE(box.checkFolders());
}

TEST_F(SettingsGroupBoxes, CpuCountsAreProductsOfCoresAndThreads)
{
    // The facts are replaced before each box is built, and the inner scope ends the first box
    // before the second set goes in.
    setCpu(1, 1);
    {
        ZuiGroupBoxSettingsCpu box;
        auto* list = child<QComboBox>(box, "comboBoxMultiCore");
        // One core with one thread allows just the count 1, which belongs to the single-core
        // button, so the list is empty and multi-core can't be chosen.
        EXPECT_EQ(list->count(), 0);
        EXPECT_FALSE(list->isEnabled());
        EXPECT_FALSE(child<QRadioButton>(box, "radioButtonMultiCore")->isEnabled());
        box.setCpuCount(1);
        EXPECT_TRUE(child<QRadioButton>(box, "radioButtonMonoCore")->isChecked());
        EXPECT_EQ(box.cpuCount(), 1);
    }

    setCpu(4, 8);
    ZuiGroupBoxSettingsCpu box;
    auto* list = child<QComboBox>(box, "comboBoxMultiCore");
    // Cores 1 to 4 times threads 1 to 2 give 1, 2, 3, 4, 6 and 8 without duplicates. 1 is left to
    // the single-core button, and 5 and 7 aren't products.
    EXPECT_EQ(items(list), (QStringList{"2", "3", "4", "6", "8"}));
    EXPECT_EQ(child<QLabel>(box, "labelCPUName")->text(), QStringLiteral("Test CPU @ 1 GHz"));
    // Each pair is the count set and the count read back; 0 selects the most, 8.
    const std::pair<int, int> cases[] = {{0, 8}, {3, 3}, {6, 6}, {1, 1}, {5, 8} /* not offered: none, the most */};
    for (const auto& c : cases) {
        box.setCpuCount(c.first);
        EXPECT_EQ(box.cpuCount(), c.second) << c.first;
    }
    // The last case, 5, left the list without a selection, which cpuCount() reads as the highest
    // count.
    EXPECT_EQ(list->currentIndex(), -1);
    box.setCpuCount(1);
    EXPECT_FALSE(list->isEnabled()) << "the list follows Multi cores";
    box.setCpuCount(4);
    EXPECT_TRUE(list->isEnabled());

    box.resize(box.sizeHint().expandedTo(QSize(250, 83)));
    EXPECT_TRUE(box.grab().save(ztest::reviewPath(QStringLiteral("settings_box_cpu.png"))));
}

TEST_F(SettingsGroupBoxes, LanguagesFromTranslationFilesSortedByDisplayText)
{
    // The expected names come from the same helpers the program offers, so the test doesn't depend
    // on how Qt words a language name.
    const QString english = languageDisplayName(localeByName(QStringLiteral("en")));
    const QString french = languageDisplayName(localeByName(QStringLiteral("fr")));
    const QString german = languageDisplayName(localeByName(QStringLiteral("de_DE")));
    const QString enName = localeByName(QStringLiteral("en")).name();

    ZuiGroupBoxSettingsLanguages box;
    auto* list = child<QComboBox>(box, "comboBoxLanguage");
    EXPECT_EQ(items(list), QStringList{english}) << "English at construction";

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("VelmoraVideo_fr.qm")));
    box.setLanguages(dir.path(), QStringLiteral("VelmoraVideo_"));
    EXPECT_EQ(items(list), (QStringList{english, french}));
    // The file says just "fr", but the stored name is the full locale, which language() later
    // returns.
    EXPECT_EQ(list->itemData(1).toString(), QStringLiteral("fr_FR"));

    writeFile(dir.filePath(QStringLiteral("VelmoraVideo_de_DE.qm")));
    // This file and the next carry a different prefix, so Italian and Spanish must not turn up in
    // the list.
    writeFile(dir.filePath(QStringLiteral("velmoravideo_it.qm")));
    writeFile(dir.filePath(QStringLiteral("qt_es.qm")));
    writeFile(dir.filePath(QStringLiteral("VelmoraVideo_en.qm")));
    // A second call rebuilds the list; French must not be there twice.
    box.setLanguages(dir.path(), QStringLiteral("VelmoraVideo_"));
    QStringList expected{english, french, german};
    // QString's < compares code units, so the expected order is a plain one and not that of a
    // locale.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items(list), expected) << "the prefix is case-sensitive; English only once";

    // An exact name is taken first, then another country of the same language: de_AT finds de_DE.
    // "xx" matches nothing and gives English, although German was selected just before it.
    const std::pair<const char*, QString> cases[] = {
        {"fr_FR", QStringLiteral("fr_FR")},
        {"de_AT", QStringLiteral("de_DE")},
        {"xx", enName},
        {"fr_CA", QStringLiteral("fr_FR")},
    };
    for (const auto& c : cases) {
        box.setLanguage(QLatin1String(c.first));
        EXPECT_EQ(box.language(), c.second) << c.first;
    }
    list->setCurrentIndex(-1);
    EXPECT_EQ(box.language(), enName);

    box.setLanguage(QStringLiteral("fr_FR"));
    box.resize(271, 53);
    EXPECT_TRUE(box.grab().save(ztest::reviewPath(QStringLiteral("settings_box_language.png"))));
}

TEST_F(SettingsGroupBoxes, ThemesEmitOnlyOnTheUsersChoice)
{
    ZuiGroupBoxSettingsThemes box;
    auto* list = child<QComboBox>(box, "comboBoxThemes");
    QSignalSpy changed(&box, &ZuiGroupBoxSettingsThemes::uiThemeChanged);
    // The names are passed out of order, and the list must sort them.
    box.setThemes({QStringLiteral("Light theme"), QStringLiteral("Dark theme")});
    EXPECT_EQ(items(list), (QStringList{"Dark theme", "Light theme"}));
    box.setTheme(QStringLiteral("Light theme"));
    EXPECT_EQ(box.theme(), QStringLiteral("Light theme"));
    box.setTheme(QStringLiteral("light theme"));
    EXPECT_EQ(list->currentIndex(), -1) << "an unknown theme selects nothing";
    // Filling the list and setting a theme are silent, even where the selection changes.
    EXPECT_EQ(changed.count(), 0);

    // Moving the index on the list itself stands in for the user's choice. It goes from -1 to 0, a
    // real change, so the signal comes once.
    list->setCurrentIndex(0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("Dark theme"));

    box.setUseSystemDialog(true);
    EXPECT_TRUE(box.useSystemDialog());
    EXPECT_TRUE(child<QCheckBox>(box, "m_OptimizedFileBrowserCheckbox")->isChecked());
}

TEST_F(SettingsGroupBoxes, SoundPlaysTheChosenFileOrTheBuiltInOne)
{
    EXPECT_TRUE(QFile::exists(QStringLiteral(":Sounds/notify.wav")));
    ZuiGroupBoxSoundNotificationSettings box;
    auto* browser = child<ZuiWidgetFileBrowser>(box, "widgetFileBrowser");
    auto* play = child<QToolButton>(box, "toolButtonPlay");
    EXPECT_FALSE(browser->isEnabled());
    EXPECT_EQ(browser->mode(), ZuiWidgetFileBrowser::OpenFile);

    // Sound is switched off and no file is set, yet playSound() still plays, using the built-in
    // file.
    box.playSound();
    EXPECT_EQ(played, QStringList{QStringLiteral(":Sounds/notify.wav")});

    box.setSoundEnabled(true);
    EXPECT_TRUE(box.isSoundEnabled());
    EXPECT_TRUE(browser->isEnabled());
    EXPECT_TRUE(play->isEnabled());
    // setText() doesn't end an edit, so soundFile() has to pick up text that is still uncommitted.
    browser->lineEdit()->setText(QStringLiteral("/sounds/done.wav"));
    EXPECT_EQ(box.soundFile(), QStringLiteral("/sounds/done.wav")) << "typed text is committed";
    play->click();
    EXPECT_EQ(played.last(), QStringLiteral("/sounds/done.wav"));

    // The click switches sound off again, and the browser and play button must follow it.
    child<QCheckBox>(box, "checkBoxEnableSound")->click();
    EXPECT_FALSE(box.isSoundEnabled());
    EXPECT_FALSE(browser->isEnabled());
    EXPECT_FALSE(play->isEnabled());
    // The file can be set while sound is off; disabling affects the controls and not the stored
    // path.
    box.setSoundFile(QStringLiteral("/sounds/other.wav"));
    EXPECT_EQ(box.soundFile(), QStringLiteral("/sounds/other.wav"));

    box.setSoundEnabled(true);
    box.resize(595, 80);
    EXPECT_TRUE(box.grab().save(ztest::reviewPath(QStringLiteral("settings_box_sound.png"))));
}

TEST_F(SettingsGroupBoxes, OnlineStatisticsBoxIsInverted)
{
    // The link address must be in the settings before the box is built, since its label text is
    // made from it.
    globalSettingsManager().setValue(QStringLiteral("links/privacy"), QStringLiteral("https://example.org/privacy"));
    ZuiGroupBoxSettingsOnlineFeatures box;
    auto* share = child<QCheckBox>(box, "checkBoxAnalytics");
    // The check box means "share" while the method means "disabled", so true here leaves the box
    // unchecked.
    box.setUsageStatisticsDisabled(true);
    EXPECT_FALSE(share->isChecked());
    EXPECT_TRUE(box.isUsageStatisticsDisabled());
    box.setUsageStatisticsDisabled(false);
    EXPECT_TRUE(share->isChecked());
    EXPECT_FALSE(box.isUsageStatisticsDisabled());
    box.setCheckBeta(true);
    EXPECT_TRUE(box.checkBeta());

    auto* link = child<QLabel>(box, "labelAnalytics");
    // With this on, QLabel opens the link itself and no linkActivated handler is needed.
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains(QStringLiteral("href=\"https://example.org/privacy\"")));
    EXPECT_TRUE(link->text().contains(QStringLiteral("usage statistics")));

    box.resize(box.sizeHint().expandedTo(QSize(272, 95)));
    EXPECT_TRUE(box.grab().save(ztest::reviewPath(QStringLiteral("settings_box_online.png"))));

    // The remaining two boxes, for review.
    ZuiGroupBoxSettingsThemes themes;
    themes.setThemes({QStringLiteral("Dark theme"), QStringLiteral("Light theme")});
    themes.resize(themes.sizeHint().expandedTo(QSize(271, 53)));
    EXPECT_TRUE(themes.grab().save(ztest::reviewPath(QStringLiteral("settings_box_theme.png"))));
    ZuiGroupBoxSettingsTempFolders temp;
    temp.resize(temp.sizeHint().expandedTo(QSize(274, 121)));
    EXPECT_TRUE(temp.grab().save(ztest::reviewPath(QStringLiteral("settings_box_temp_folders.png"))));
}
