#include "widgets/ZuiGroupBoxSettings.h"

#include "widgets/ZuiTableWidgetMultiDirSelector.h"
#include "widgets/ZuiWidgetFileBrowser.h"

#include "ZSettingsManager.h"
#include "ZSystemInfo.h"
#include "ZTranslations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QRadioButton>
#include <QSet>
#include <QSound>
#include <QSpacerItem>
#include <QToolButton>

#include <algorithm>
#include <vector>

ZuiSystemFacts ZuiSystemFacts::machine()
{
    ZuiSystemFacts f;
    f.roots = [] {
        QStringList roots;
        for (const QFileInfo& drive : QDir::drives())
            roots << drive.absolutePath();
        return roots;
    };
    f.freeSpace = [](const QString& path) { return ZSystemInfo::freeSpace(path); };
    f.physicalCoreCount = [] { return ZSystemInfo::physicalCoreCount(); };
    f.coreRatio = [] { return ZSystemInfo::coreRatio(); };
    f.processorText = [] { return ZSystemInfo::processorText(); };
    return f;
}

ZuiSystemFacts& zuiSystemFacts()
{
    static ZuiSystemFacts facts = ZuiSystemFacts::machine();
    return facts;
}

ZuiSoundPlayer& zuiSoundPlayer()
{
    static ZuiSoundPlayer player = [](const QString& file) { QSound::play(file); };
    return player;
}

namespace {

QString tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

struct Entry
{
    QString text;
    QString data;
};

// Sorted by text, compared character by character; equal texts keep their order.
void fillSorted(QComboBox* box, std::vector<Entry> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.text < b.text; });
    for (const Entry& e : entries)
        box->addItem(e.text, e.data.isNull() ? QVariant() : QVariant(e.data));
}

} // namespace

namespace ZuiForms {

struct GroupBoxSettingsTempFolders
{
    QGridLayout* gridLayout;
    ZuiTableWidgetMultiDirSelector* tableWidgetTempFolders;
    QLabel* labelDiskFree;

    void setupUi(QGroupBox* w)
    {
        const char* ctx = "ZuiGroupBoxSettingsTempFolders";
        w->setObjectName(QLatin1String(ctx));
        w->resize(274, 121);
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        tableWidgetTempFolders = new ZuiTableWidgetMultiDirSelector(w);
        tableWidgetTempFolders->setObjectName(QStringLiteral("tableWidgetTempFolders"));
        tableWidgetTempFolders->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        tableWidgetTempFolders->setMaximumHeight(69);
        gridLayout->addWidget(tableWidgetTempFolders, 0, 0);
        labelDiskFree = new QLabel(w);
        labelDiskFree->setObjectName(QStringLiteral("labelDiskFree"));
        gridLayout->addWidget(labelDiskFree, 1, 0);
        w->setWindowTitle(tr(ctx, "Temporary folders"));
        w->setTitle(tr(ctx, "Temporary folders"));
        labelDiskFree->setText(tr(ctx, "%1 free 0f%2"));
        QMetaObject::connectSlotsByName(w);
    }
};

struct GroupBoxSettingsCpu
{
    QGridLayout* gridLayout;
    QHBoxLayout* row0;
    QRadioButton* radioButtonMonoCore;
    QRadioButton* radioButtonMultiCore;
    QComboBox* comboBoxMultiCore;
    QHBoxLayout* row1;
    QLabel* labelCPU;
    QLabel* labelCPUName;

    void setupUi(QGroupBox* w)
    {
        const char* ctx = "ZuiGroupBoxSettingsCpu";
        w->setObjectName(QLatin1String(ctx));
        w->resize(250, 83);
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        row0 = new QHBoxLayout();
        radioButtonMonoCore = new QRadioButton(w);
        radioButtonMonoCore->setObjectName(QStringLiteral("radioButtonMonoCore"));
        radioButtonMonoCore->setChecked(false);
        radioButtonMonoCore->setAutoExclusive(true);
        row0->addWidget(radioButtonMonoCore);
        radioButtonMultiCore = new QRadioButton(w);
        radioButtonMultiCore->setObjectName(QStringLiteral("radioButtonMultiCore"));
        radioButtonMultiCore->setChecked(true);
        row0->addWidget(radioButtonMultiCore);
        comboBoxMultiCore = new QComboBox(w);
        comboBoxMultiCore->setObjectName(QStringLiteral("comboBoxMultiCore"));
        comboBoxMultiCore->setEnabled(true);
        row0->addWidget(comboBoxMultiCore);
        gridLayout->addLayout(row0, 0, 0);
        row1 = new QHBoxLayout();
        labelCPU = new QLabel(w);
        labelCPU->setObjectName(QStringLiteral("labelCPU"));
        row1->addWidget(labelCPU);
        labelCPUName = new QLabel(w);
        labelCPUName->setObjectName(QStringLiteral("labelCPUName"));
        row1->addWidget(labelCPUName);
        row1->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        gridLayout->addLayout(row1, 1, 0);
        w->setWindowTitle(tr(ctx, "Number of CPU"));
        w->setTitle(tr(ctx, "Number of CPU"));
        radioButtonMonoCore->setText(tr(ctx, "Mono core"));
        radioButtonMultiCore->setText(tr(ctx, "Multi cores"));
        labelCPU->setText(tr(ctx, "CPU :"));
        QMetaObject::connectSlotsByName(w);
    }
};

struct GroupBoxSettingsLanguages
{
    QGridLayout* gridLayout;
    QComboBox* comboBoxLanguage;

    void setupUi(QGroupBox* w)
    {
        const char* ctx = "ZuiGroupBoxSettingsLanguages";
        w->setObjectName(QLatin1String(ctx));
        w->resize(271, 53);
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        comboBoxLanguage = new QComboBox(w);
        comboBoxLanguage->setObjectName(QStringLiteral("comboBoxLanguage"));
        gridLayout->addWidget(comboBoxLanguage, 0, 0);
        w->setWindowTitle(tr(ctx, "Language"));
        w->setTitle(tr(ctx, "Language"));
        QMetaObject::connectSlotsByName(w);
    }
};

struct GroupBoxSettingsThemes
{
    QGridLayout* gridLayout;
    QComboBox* comboBoxThemes;
    QCheckBox* m_OptimizedFileBrowserCheckbox;

    void setupUi(QGroupBox* w)
    {
        const char* ctx = "ZuiGroupBoxSettingsThemes";
        w->setObjectName(QLatin1String(ctx));
        w->resize(271, 53);
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        comboBoxThemes = new QComboBox(w);
        comboBoxThemes->setObjectName(QStringLiteral("comboBoxThemes"));
        gridLayout->addWidget(comboBoxThemes, 0, 0);
        m_OptimizedFileBrowserCheckbox = new QCheckBox(w);
        m_OptimizedFileBrowserCheckbox->setObjectName(QStringLiteral("m_OptimizedFileBrowserCheckbox"));
        gridLayout->addWidget(m_OptimizedFileBrowserCheckbox, 0, 1);
        w->setWindowTitle(tr(ctx, "Theme"));
        w->setTitle(tr(ctx, "Theme"));
        m_OptimizedFileBrowserCheckbox->setText(tr(ctx, "Use system file browser"));
        QMetaObject::connectSlotsByName(w);
    }
};

struct GroupBoxSoundNotificationSettings
{
    QHBoxLayout* horizontalLayout;
    QCheckBox* checkBoxEnableSound;
    ZuiWidgetFileBrowser* widgetFileBrowser;
    QToolButton* toolButtonPlay;

    void setupUi(QGroupBox* w)
    {
        const char* ctx = "ZuiGroupBoxSoundNotificationSettings";
        w->setObjectName(QLatin1String(ctx));
        w->resize(595, 80);
        horizontalLayout = new QHBoxLayout(w);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        checkBoxEnableSound = new QCheckBox(w);
        checkBoxEnableSound->setObjectName(QStringLiteral("checkBoxEnableSound"));
        checkBoxEnableSound->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        horizontalLayout->addWidget(checkBoxEnableSound);
        widgetFileBrowser = new ZuiWidgetFileBrowser(w);
        widgetFileBrowser->setObjectName(QStringLiteral("widgetFileBrowser"));
        widgetFileBrowser->setEnabled(false);
        widgetFileBrowser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        horizontalLayout->addWidget(widgetFileBrowser);
        toolButtonPlay = new QToolButton(w);
        toolButtonPlay->setObjectName(QStringLiteral("toolButtonPlay"));
        toolButtonPlay->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        toolButtonPlay->setIcon(QIcon(QStringLiteral(":/UI/sound_play_16.png")));
        horizontalLayout->addWidget(toolButtonPlay);
        w->setWindowTitle(tr(ctx, "GroupBox"));
        w->setTitle(tr(ctx, "Sound notification"));
        checkBoxEnableSound->setText(tr(ctx, "Enable"));
        toolButtonPlay->setText(tr(ctx, "Play"));
        QMetaObject::connectSlotsByName(w);
    }
};

struct GroupBoxSettingsOnlineFeatures
{
    QGridLayout* gridLayout;
    QCheckBox* checkBoxBeta;
    QCheckBox* checkBoxAnalytics;
    QLabel* labelAnalytics;

    void setupUi(QGroupBox* w, const QString& privacyLink)
    {
        const char* ctx = "ZuiGroupBoxSettingsOnlineFeatures";
        w->setObjectName(QLatin1String(ctx));
        w->resize(272, 95);
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        checkBoxBeta = new QCheckBox(w);
        checkBoxBeta->setObjectName(QStringLiteral("checkBoxBeta"));
        gridLayout->addWidget(checkBoxBeta, 0, 0, 1, 2);
        checkBoxAnalytics = new QCheckBox(w);
        checkBoxAnalytics->setObjectName(QStringLiteral("checkBoxAnalytics"));
        gridLayout->addWidget(checkBoxAnalytics, 1, 0);
        labelAnalytics = new QLabel(w);
        labelAnalytics->setObjectName(QStringLiteral("labelAnalytics"));
        labelAnalytics->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        labelAnalytics->setTextFormat(Qt::RichText);
        labelAnalytics->setOpenExternalLinks(true);
        gridLayout->addWidget(labelAnalytics, 1, 1);
        w->setWindowTitle(tr(ctx, "Form"));
        w->setTitle(tr(ctx, "Online features"));
        checkBoxBeta->setText(tr(ctx, "Always check for a beta version"));
        checkBoxAnalytics->setText(tr(ctx, "Share anonymous"));
        checkBoxAnalytics->setToolTip(QString());
        labelAnalytics->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                    .arg(privacyLink.toHtmlEscaped(), tr(ctx, "usage statistics")));
        QMetaObject::connectSlotsByName(w);
    }
};

} // namespace ZuiForms

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSettingsTempFolders::ZuiGroupBoxSettingsTempFolders(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSettingsTempFolders)
{
    m_ui->setupUi(this);
    m_ui->labelDiskFree->setText(freeSpaceText(zuiSystemFacts()));
}

ZuiGroupBoxSettingsTempFolders::~ZuiGroupBoxSettingsTempFolders()
{
    delete m_ui;
}

QString ZuiGroupBoxSettingsTempFolders::freeSpaceText(const ZuiSystemFacts& facts)
{
    QStringList lines;
    const QStringList roots = facts.roots ? facts.roots() : QStringList();
    for (const QString& root : roots) {
        const std::pair<quint64, quint64> space =
            facts.freeSpace ? facts.freeSpace(root) : std::pair<quint64, quint64>(0, 0);
        if (space.first == 0)
            continue;
        lines << tr("%1 -> %2 space free of %3")
                     .arg(root, ZSystemInfo::sizeText(space.first), ZSystemInfo::sizeText(space.second));
    }
    if (lines.isEmpty())
        return tr("Space free NA");
    return lines.join(QLatin1Char('\n'));
}

QString ZuiGroupBoxSettingsTempFolders::freeSpaceText() const
{
    return m_ui->labelDiskFree->text();
}

void ZuiGroupBoxSettingsTempFolders::setFolders(const QStringList& folders)
{
    m_ui->tableWidgetTempFolders->setDirs(folders);
}

QStringList ZuiGroupBoxSettingsTempFolders::folders() const
{
    return m_ui->tableWidgetTempFolders->dirs();
}

bool ZuiGroupBoxSettingsTempFolders::checkFolders()
{
    return m_ui->tableWidgetTempFolders->validateDirs();
}

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSettingsCpu::ZuiGroupBoxSettingsCpu(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSettingsCpu)
{
    m_ui->setupUi(this);
    const ZuiSystemFacts& facts = zuiSystemFacts();
    m_cores = qMax(1, facts.physicalCoreCount ? facts.physicalCoreCount() : 1);
    m_threadsPerCore = qMax(1, facts.coreRatio ? facts.coreRatio().first : 1);
    m_ui->labelCPUName->setText(facts.processorText ? facts.processorText() : QString());

    QSet<int> seen;
    std::vector<int> counts;
    for (int i = 1; i <= m_cores; ++i)
        for (int j = 1; j <= m_threadsPerCore; ++j) {
            const int n = i * j;
            if (n != 1 && !seen.contains(n)) {
                seen.insert(n);
                counts.push_back(n);
            }
        }
    std::sort(counts.begin(), counts.end());
    for (int n : counts)
        m_ui->comboBoxMultiCore->addItem(QString::number(n));
    if (counts.empty()) {
        m_ui->comboBoxMultiCore->setEnabled(false);
        m_ui->radioButtonMultiCore->setEnabled(false);
    }
}

ZuiGroupBoxSettingsCpu::~ZuiGroupBoxSettingsCpu()
{
    delete m_ui;
}

void ZuiGroupBoxSettingsCpu::on_radioButtonMultiCore_toggled(bool checked)
{
    m_ui->comboBoxMultiCore->setEnabled(checked);
}

void ZuiGroupBoxSettingsCpu::setCpuCount(int count)
{
    if (count == 1) {
        m_ui->radioButtonMonoCore->setChecked(true);
        return;
    }
    m_ui->radioButtonMultiCore->setChecked(true);
    QComboBox* box = m_ui->comboBoxMultiCore;
    if (count == 0)
        box->setCurrentIndex(box->count() - 1);
    else
        box->setCurrentIndex(box->findText(QString::number(count)));
}

int ZuiGroupBoxSettingsCpu::cpuCount() const
{
    int n = 0;
    if (m_ui->radioButtonMonoCore->isChecked())
        n = 1;
    else if (m_ui->radioButtonMultiCore->isChecked() && m_ui->comboBoxMultiCore->currentIndex() >= 0)
        n = m_ui->comboBoxMultiCore->currentText().toInt();
    return n != 0 ? n : m_cores * m_threadsPerCore;
}

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSettingsLanguages::ZuiGroupBoxSettingsLanguages(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSettingsLanguages)
{
    m_ui->setupUi(this);
    addLanguage(localeByName(QStringLiteral("en")));
}

ZuiGroupBoxSettingsLanguages::~ZuiGroupBoxSettingsLanguages()
{
    delete m_ui;
}

void ZuiGroupBoxSettingsLanguages::addLanguage(const QLocale& locale)
{
    m_ui->comboBoxLanguage->addItem(languageDisplayName(locale), locale.name());
}

void ZuiGroupBoxSettingsLanguages::setLanguages(const QString& folder, const QString& prefix)
{
    QComboBox* box = m_ui->comboBoxLanguage;
    box->clear();
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    std::vector<Entry> entries;
    bool hasEnglish = false;
    const QString suffix = QStringLiteral(".qm");
    for (const QString& name : names) {
        if (!name.startsWith(prefix, Qt::CaseSensitive))
            continue;
        QString code = name.mid(prefix.size());
        if (code.endsWith(suffix))
            code.chop(suffix.size());
        if (code == QLatin1String("en"))
            hasEnglish = true;
        const QLocale locale = localeByName(code);
        entries.push_back({languageDisplayName(locale), locale.name()});
    }
    if (!hasEnglish) {
        const QLocale en = localeByName(QStringLiteral("en"));
        entries.push_back({languageDisplayName(en), en.name()});
    }
    fillSorted(box, std::move(entries));
}

void ZuiGroupBoxSettingsLanguages::setLanguage(const QString& code)
{
    QComboBox* box = m_ui->comboBoxLanguage;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toString() == code) {
            box->setCurrentIndex(i);
            return;
        }
    const QLocale::Language language = localeByName(code).language();
    for (int i = 0; i < box->count(); ++i)
        if (localeByName(box->itemData(i).toString()).language() == language) {
            box->setCurrentIndex(i);
            return;
        }
    const QString english = localeByName(QStringLiteral("en")).name();
    if (code == english)
        return; // no English entry (only after the list was emptied by hand): leave it
    setLanguage(english);
}

QString ZuiGroupBoxSettingsLanguages::language() const
{
    if (m_ui->comboBoxLanguage->currentIndex() < 0)
        return localeByName(QStringLiteral("en")).name();
    return m_ui->comboBoxLanguage->currentData().toString();
}

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSettingsThemes::ZuiGroupBoxSettingsThemes(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSettingsThemes)
{
    m_ui->setupUi(this);
}

ZuiGroupBoxSettingsThemes::~ZuiGroupBoxSettingsThemes()
{
    delete m_ui;
}

void ZuiGroupBoxSettingsThemes::setThemes(const QStringList& themes)
{
    const QSignalBlocker hold(this);
    const QSignalBlocker holdList(m_ui->comboBoxThemes);
    m_ui->comboBoxThemes->clear();
    std::vector<Entry> entries;
    for (const QString& t : themes)
        entries.push_back({t, QString()});
    fillSorted(m_ui->comboBoxThemes, std::move(entries));
}

void ZuiGroupBoxSettingsThemes::setTheme(const QString& theme)
{
    const QSignalBlocker hold(this);
    const QSignalBlocker holdList(m_ui->comboBoxThemes);
    m_ui->comboBoxThemes->setCurrentIndex(
        m_ui->comboBoxThemes->findText(theme, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QString ZuiGroupBoxSettingsThemes::theme() const
{
    return m_ui->comboBoxThemes->currentText();
}

void ZuiGroupBoxSettingsThemes::setUseSystemDialog(bool use)
{
    m_ui->m_OptimizedFileBrowserCheckbox->setChecked(use);
}

bool ZuiGroupBoxSettingsThemes::useSystemDialog() const
{
    return m_ui->m_OptimizedFileBrowserCheckbox->isChecked();
}

void ZuiGroupBoxSettingsThemes::on_comboBoxThemes_currentIndexChanged(const QString& text)
{
    emit uiThemeChanged(text);
}

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSoundNotificationSettings::ZuiGroupBoxSoundNotificationSettings(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSoundNotificationSettings)
{
    m_ui->setupUi(this);
    m_ui->widgetFileBrowser->setMode(ZuiWidgetFileBrowser::OpenFile);
    m_ui->widgetFileBrowser->setFilter(QStringLiteral("*.wav"));
    connect(m_ui->toolButtonPlay, &QToolButton::clicked, this, &ZuiGroupBoxSoundNotificationSettings::playSound);
}

ZuiGroupBoxSoundNotificationSettings::~ZuiGroupBoxSoundNotificationSettings()
{
    delete m_ui;
}

void ZuiGroupBoxSoundNotificationSettings::setSoundFile(const QString& path)
{
    m_ui->widgetFileBrowser->setPath(path);
}

QString ZuiGroupBoxSoundNotificationSettings::soundFile()
{
    return m_ui->widgetFileBrowser->path();
}

void ZuiGroupBoxSoundNotificationSettings::setSoundEnabled(bool enabled)
{
    m_ui->checkBoxEnableSound->setChecked(enabled);
    if (enabled)
        enableSound();
    else
        disableSound();
}

bool ZuiGroupBoxSoundNotificationSettings::isSoundEnabled() const
{
    return m_ui->checkBoxEnableSound->isChecked();
}

void ZuiGroupBoxSoundNotificationSettings::playSound()
{
    QString file = soundFile();
    if (file.isEmpty())
        file = QStringLiteral(":Sounds/notify.wav");
    if (zuiSoundPlayer())
        zuiSoundPlayer()(file);
}

void ZuiGroupBoxSoundNotificationSettings::enableSound()
{
    m_ui->widgetFileBrowser->setEnabled(true);
    m_ui->toolButtonPlay->setEnabled(true);
}

void ZuiGroupBoxSoundNotificationSettings::disableSound()
{
    m_ui->widgetFileBrowser->setEnabled(false);
    m_ui->toolButtonPlay->setEnabled(false);
}

void ZuiGroupBoxSoundNotificationSettings::on_checkBoxEnableSound_clicked(bool checked)
{
    if (checked)
        enableSound();
    else
        disableSound();
}

// ---------------------------------------------------------------------------------------------

ZuiGroupBoxSettingsOnlineFeatures::ZuiGroupBoxSettingsOnlineFeatures(QWidget* parent)
    : QGroupBox(parent)
    , m_ui(new ZuiForms::GroupBoxSettingsOnlineFeatures)
{
    // The privacy page is a deployment value, like the kit's other links.
    m_ui->setupUi(this, globalSettingsManager().getString(QStringLiteral("links/privacy"), QString()));
    m_ui->checkBoxAnalytics->show();
    m_ui->labelAnalytics->show();
}

ZuiGroupBoxSettingsOnlineFeatures::~ZuiGroupBoxSettingsOnlineFeatures()
{
    delete m_ui;
}

void ZuiGroupBoxSettingsOnlineFeatures::setCheckBeta(bool check)
{
    m_ui->checkBoxBeta->setChecked(check);
}

bool ZuiGroupBoxSettingsOnlineFeatures::checkBeta() const
{
    return m_ui->checkBoxBeta->isChecked();
}

void ZuiGroupBoxSettingsOnlineFeatures::setUsageStatisticsDisabled(bool disabled)
{
    m_ui->checkBoxAnalytics->setChecked(!disabled);
}

bool ZuiGroupBoxSettingsOnlineFeatures::isUsageStatisticsDisabled() const
{
    return !m_ui->checkBoxAnalytics->isChecked();
}
