#pragma once
// Ready-made group boxes, each editing one preference: temporary folders (with the free disk
// space), processor threads, language, theme, the end-of-job sound and the online options. A
// box only shows and returns values; the page hosting it decides where they are stored.

#include <QGroupBox>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// What the boxes ask of the machine, replaceable as a whole (tests install known facts).
struct ZuiSystemFacts
{
    std::function<QStringList()> roots; // absolute paths of the file-system roots, in order
    std::function<std::pair<quint64, quint64>(const QString&)> freeSpace; // (available, total)
    std::function<int()> physicalCoreCount;
    std::function<std::pair<int, int>()> coreRatio; // (logical / cores, logical % cores)
    std::function<QString()> processorText;

    // The facts of this machine (ZSystemInfo and QDir::drives()).
    static ZuiSystemFacts machine();
};
// The facts the boxes use; the machine's until replaced.
ZuiSystemFacts& zuiSystemFacts();

// Plays a sound file and returns at once; QSound::play until replaced.
using ZuiSoundPlayer = std::function<void(const QString& file)>;
ZuiSoundPlayer& zuiSoundPlayer();

namespace ZuiForms {
struct GroupBoxSettingsTempFolders;
struct GroupBoxSettingsCpu;
struct GroupBoxSettingsLanguages;
struct GroupBoxSettingsThemes;
struct GroupBoxSoundNotificationSettings;
struct GroupBoxSettingsOnlineFeatures;
} // namespace ZuiForms

class ZuiGroupBoxSettingsTempFolders : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSettingsTempFolders(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsTempFolders() override;

    void setFolders(const QStringList& folders);
    QStringList folders() const;
    // Asks for every folder (offering to create a missing one); true when all exist.
    bool checkFolders();

    QString freeSpaceText() const;
    // "<root> -> <available> space free of <total>" per root with space, or "Space free NA".
    static QString freeSpaceText(const ZuiSystemFacts& facts);

private:
    ZuiForms::GroupBoxSettingsTempFolders* m_ui;
};

class ZuiGroupBoxSettingsCpu : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSettingsCpu(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsCpu() override;

    // 1: one thread; 0: the largest count offered; else that count when offered.
    void setCpuCount(int count);
    int cpuCount() const;

private slots:
    void on_radioButtonMultiCore_toggled(bool checked);

private:
    ZuiForms::GroupBoxSettingsCpu* m_ui;
    int m_cores = 1;
    int m_threadsPerCore = 1;
};

class ZuiGroupBoxSettingsLanguages : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSettingsLanguages(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsLanguages() override;

    // Lists the languages of the translation files "<prefix><code>.qm" in the folder, and English.
    void setLanguages(const QString& folder, const QString& prefix);
    void setLanguage(const QString& code);
    QString language() const;

private:
    void addLanguage(const QLocale& locale);

    ZuiForms::GroupBoxSettingsLanguages* m_ui;
};

class ZuiGroupBoxSettingsThemes : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSettingsThemes(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsThemes() override;

    void setThemes(const QStringList& themes);
    void setTheme(const QString& theme);
    QString theme() const;
    void setUseSystemDialog(bool use);
    bool useSystemDialog() const;

signals:
    void uiThemeChanged(const QString& theme);

private slots:
    void on_comboBoxThemes_currentIndexChanged(const QString& text);

private:
    ZuiForms::GroupBoxSettingsThemes* m_ui;
};

class ZuiGroupBoxSoundNotificationSettings : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSoundNotificationSettings(QWidget* parent = nullptr);
    ~ZuiGroupBoxSoundNotificationSettings() override;

    void setSoundFile(const QString& path);
    // Commits the text typed into the browser and returns the path.
    QString soundFile();
    void setSoundEnabled(bool enabled);
    bool isSoundEnabled() const;

public slots:
    // Plays the chosen file, or the built-in ":Sounds/notify.wav" when none is chosen.
    void playSound();
    void enableSound();
    void disableSound();

private slots:
    void on_checkBoxEnableSound_clicked(bool checked);

private:
    ZuiForms::GroupBoxSoundNotificationSettings* m_ui;
};

class ZuiGroupBoxSettingsOnlineFeatures : public QGroupBox
{
    Q_OBJECT
public:
    explicit ZuiGroupBoxSettingsOnlineFeatures(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsOnlineFeatures() override;

    void setCheckBeta(bool check);
    bool checkBeta() const;
    void setUsageStatisticsDisabled(bool disabled);
    bool isUsageStatisticsDisabled() const;

private:
    ZuiForms::GroupBoxSettingsOnlineFeatures* m_ui;
};
