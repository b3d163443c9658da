// The two themes as the program applies them ("style_sheet.qss", the default dark one, and
// "style_sheet2.qss", the light one), on the window with the rig sample open and on every dialog
// it opens: each visible text is measured on the rendered picture against what lies behind it
// and must reach a contrast of 4.5:1 (3:1 when disabled); the icons of the window's tool buttons
// must reach 3:1 against the colour around them. The pictures of both are kept for review, as a
// user sees them ("theme-dark-<panel>.png", "theme-light-<panel>.png", the icons in
// "theme-<theme>-icons.png").

#include "app/tests/gl/TextContrast.h"
#include "app/tests/gl/WindowPicture.h"
#include "app/tests/MainWindowFixture.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowHelp.h"
#include "mainwindow/UIMissingFiles.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "merge/UIVideoMerger.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterDialog.h"
#include "panels/UIColorSettings.h"
#include "panels/UIInputVideos.h"
#include "panels/UIPanoSettings.h"
#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"
#include "panels/UIStitchAsSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "shell/AppResources.h"
#include "shell/QSSStyle.h"

#include "dialogs/ZuiDialogSettings.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiThemeIcons.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <ostream>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Theme
{
    const char* file;
    const char* name;
};

void PrintTo(const Theme& theme, std::ostream* out)
{
    *out << theme.file;
}

const Theme kThemes[] = {{"style_sheet.qss", "dark"}, {"style_sheet2.qss", "light"}};

constexpr double kReadable = 4.5;
constexpr double kReadableDisabled = 3.0;

class ThemeContrast : public MainWindowFixture, public ::testing::WithParamInterface<Theme>
{
protected:
    void SetUp() override
    {
        appInitResources();
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // No update check when the window is built.
        globalSettingsManager().setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
        forgetWindowLayout();
        // The theme as the start-up applies it.
        style.reset(newThemeStyle(QLatin1String(GetParam().file)));
        const QString sheet = loadStyleText(*style);
        ASSERT_FALSE(sheet.isEmpty());
        qApp->setStyleSheet(sheet);
        zuiSetLightTheme(isLightTheme(QLatin1String(GetParam().file)));

        ASSERT_TRUE(folder.isValid());
        const QString sample = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample + QLatin1Char('/') + name, folder.filePath(name)));
        window = std::make_unique<MainWindow>();
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(window->loadProject(folder.filePath(QStringLiteral("rig.vvpj"))));
        settle();
    }

    void TearDown() override
    {
        setMainWindowDialogRunner({});
        zui::setMessageBoxHandler({});
        MainWindowFixture::TearDown();
        qApp->setStyleSheet(QString());
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The area as it is on the screen now: its window's picture, the area cut out for review.
    void checkShown(const QString& name, QWidget* area)
    {
        settle();
        QWidget* top = area->window();
        const QImage whole = top == window.get() ? windowPicture(top)
                                                 : top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The review picture shows the area alone.
        const QRect place(area->mapTo(top, QPoint(0, 0)), area->size());
        checkPicture(name, area, whole, place);
    }

    void checkPicture(const QString& name, QWidget* area, const QImage& whole, const QRect& place)
    {
        const std::vector<contrast::Sample> samples = contrast::measureTexts(area, whole);
        EXPECT_FALSE(samples.empty()) << name.toStdString() << ": no text was found";
        double lowest = 100;
        QString lowestWhat;
        int poor = 0;
        for (const contrast::Sample& s : samples) {
            const double needed = s.disabled ? kReadableDisabled : kReadable;
            if (s.ratio < lowest) {
                lowest = s.ratio;
                lowestWhat = s.what + (s.disabled ? QStringLiteral(" (disabled)") : QString());
            }
            if (s.ratio < needed) {
                ++poor;
                ADD_FAILURE() << GetParam().name << " " << name.toStdString() << ": " << s.what.toStdString()
                              << (s.disabled ? " (disabled)" : "") << ": "
                              << contrast::colourName(s.text).toStdString() << " on "
                              << contrast::colourName(s.back).toStdString() << ", " << s.ratio << ":1, needs "
                              << needed << ":1";
            }
        }
        table << QStringLiteral("%1 %2: %3 texts, %4 below, lowest %5:1 at %6")
                     .arg(QLatin1String(GetParam().name), name)
                     .arg(samples.size())
                     .arg(poor)
                     .arg(lowest, 0, 'f', 2)
                     .arg(lowestWhat);
        whole.copy(place).save(
            ztest::reviewPath(QStringLiteral("theme-%1-%2.png").arg(QLatin1String(GetParam().name), name)));
    }

    // Runs action; the modal dialog it opens is shown, looked at by look and closed.
    void withDialog(QAction* action, const std::function<void(QDialog&)>& look)
    {
        int runs = 0;
        setMainWindowDialogRunner([&](QDialog& dialog) {
            ++runs;
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            settle();
            look(dialog);
            return int(QDialog::Rejected);
        });
        action->trigger();
        setMainWindowDialogRunner({});
        EXPECT_EQ(runs, 1) << action->text().toStdString();
    }

    void checkDialog(const QString& name, QDialog& dialog)
    {
        settle();
        checkPicture(name, &dialog, dialog.grab().toImage().convertToFormat(QImage::Format_RGB32), dialog.rect());
    }

    // Shows page in the tools dock through action, as the tool bar does.
    void checkPage(const QString& name, QAction* action, QWidget* page)
    {
        ASSERT_TRUE(page) << name.toStdString();
        action->trigger();
        settle();
        EXPECT_TRUE(page->isVisible()) << name.toStdString();
        checkShown(name, window->form().splitter->pagesDialog());
    }

    // The window's panel of the class (the settings dialog holds pages of some of them too).
    template <class T>
    T* child() const
    {
        T* page = window->form().splitter->findChild<T*>();
        return page ? page : window->findChild<T*>();
    }

    std::unique_ptr<QSSStyle> style;
    QTemporaryDir folder;
    QStringList table;
};

TEST_P(ThemeContrast, EveryPanelAndDialogIsReadable)
{
    const MainWindowForm& ui = window->form();
    // The window's own panels: the input videos, the preview, the timeline's frame.
    checkShown(QStringLiteral("window"), window.get());

    // The tools dock's pages, as the tool bar shows them.
    checkPage(QStringLiteral("synchronization"), ui.actionSynchronization, child<UIVideoSync>());
    checkPage(QStringLiteral("stitch"), ui.actionStitchAs, child<UIStitchAsSettings>());
    checkPage(QStringLiteral("stab"), ui.actionStab, child<UIStabilizationSettings>());
    checkPage(QStringLiteral("color"), ui.actionColor, child<UIColorSettings>());
    checkPage(QStringLiteral("blend"), ui.actionBlending, child<UIPanoSettings>());
    checkPage(QStringLiteral("stereo"), ui.actionStereo, child<UIStereoSettings>());
    checkPage(QStringLiteral("history"), ui.actionHistory, child<UIHistory>());
    checkShown(QStringLiteral("input-videos"), child<UIInputVideos>());

    // The batch queue with a job that failed: its project's first video went before it ran.
    {
        UIBatchManager* batch = child<UIBatchManager>();
        ASSERT_TRUE(batch);
        const QString broken = folder.filePath(QStringLiteral("broken.vvpj"));
        ASSERT_TRUE(QFile::copy(folder.filePath(QStringLiteral("rig.vvpj")), broken));
        ASSERT_TRUE(batch->addProjectFile(broken));
        ASSERT_TRUE(QFile::rename(folder.filePath(QStringLiteral("rig1.mp4")), folder.filePath(QStringLiteral("gone.mp4"))));
        // The window tells the failure in a message box: the box is shown as the program builds it.
        int boxes = 0;
        zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
            if (++boxes == 1) {
                QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
                box.show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
                checkDialog(QStringLiteral("message-box"), box);
            }
            return QMessageBox::Ok;
        });
        batch->batchManager()->start();
        auto* list = batch->findChild<QListWidget*>(QStringLiteral("listWidgetBatches"));
        ASSERT_TRUE(list);
        const auto ended = [&] {
            const QVariant v = list->count() ? list->item(list->count() - 1)->data(Qt::UserRole) : QVariant();
            return v.userType() == qMetaTypeId<UIBatchManager::InfoLog>();
        };
        EXPECT_TRUE(QTest::qWaitFor(ended, 60000));
        EXPECT_EQ(boxes, 1);
        ASSERT_TRUE(QFile::rename(folder.filePath(QStringLiteral("gone.mp4")), folder.filePath(QStringLiteral("rig1.mp4"))));
        window->form().splitter->showWidget(batch, true);
        checkShown(QStringLiteral("batch-queue-failed-row"), window->form().splitter->pagesDialog());
        list->setCurrentRow(list->count() - 1);
        checkShown(QStringLiteral("batch-queue-selected"), window->form().splitter->pagesDialog());
    }

    // The dialogs.
    withDialog(ui.actionRender, [&](QDialog& d) { checkDialog(QStringLiteral("render-settings"), d); });
    withDialog(ui.actionSettings, [&](QDialog& d) {
        auto* tabs = d.findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            checkDialog(QStringLiteral("settings-%1").arg(i), d);
        }
    });
    withDialog(ui.actionImportFromConnectedVexans, [&](QDialog& d) { checkDialog(QStringLiteral("import"), d); });
    withDialog(ui.actionHelp, [&](QDialog& d) { checkDialog(QStringLiteral("help"), d); });
    withDialog(ui.actionAboutThirdPartyLicenses, [&](QDialog& d) { checkDialog(QStringLiteral("licences-third-party"), d); });
    withDialog(ui.actionEula, [&](QDialog& d) { checkDialog(QStringLiteral("licences-legal"), d); });
    // The merger, its message in each of its states (failed, working, done).
    withDialog(ui.actionOpenVideoMerger, [&](QDialog& d) {
        auto* merger = qobject_cast<UIVideoMerger*>(&d);
        ASSERT_TRUE(merger);
        for (int status : {0, 1, 2}) {
            merger->mergeMessage(QStringLiteral("Merging the chapters of VEXN0001.MP4"));
            merger->mergeStatus(status);
            checkDialog(QStringLiteral("merger-%1").arg(status), d);
        }
    });
    {
        UIMissingFiles missing({folder.filePath(QStringLiteral("moved/rig1.mp4"))}, folder.filePath(QStringLiteral("rig.vvpj")),
                               window.get());
        missing.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&missing));
        checkDialog(QStringLiteral("missing-files"), missing);
    }
    ui.actionAbout->trigger();
    settle();
    if (window->splashScreen().isVisible())
        checkPicture(QStringLiteral("about"), &window->splashScreen(),
                     window->splashScreen().grab().toImage().convertToFormat(QImage::Format_RGB32),
                     window->splashScreen().rect());

    std::cout << table.join(QLatin1Char('\n')).toStdString() << std::endl;
}

// An icon as the window shows it: the colour its picture's strokes are drawn in against the
// colour right around it (the button's edge, which no picture reaches).
struct IconSample
{
    QString what;
    QRect place; // in the window's picture
    QRgb drawn = 0;
    QRgb back = 0;
    double ratio = 1;
    bool enabled = true;
    bool ownColours = false; // a coloured picture: reported only
};

constexpr double kIconContrast = 3.0;

bool measureIcon(const QImage& picture, QWidget* top, QToolButton* button, IconSample& sample)
{
    if (!button->isVisible() || button->icon().isNull() || button->visibleRegion().boundingRect() != button->rect())
        return false;
    const QRect place(button->mapTo(top, QPoint(0, 0)), button->size());
    if (!picture.rect().contains(place) || place.width() < 12 || place.height() < 12)
        return false;
    // The edge: the button's border and the first pixel of its padding.
    constexpr int kEdge = 2;
    const QRect inner = place.adjusted(kEdge, kEdge, -kEdge, -kEdge);
    QHash<QRgb, int> around;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
            if (!inner.contains(x, y))
                ++around[picture.pixel(x, y) | 0xff000000u];
    int most = 0;
    for (auto it = around.cbegin(); it != around.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            sample.back = it.key();
        }
    // The picture's place: inside the edge, above the text of a button that writes it under.
    QRect area = inner.adjusted(1, 1, -1, -1);
    if (button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon && !button->text().isEmpty())
        area.setBottom(area.bottom() - button->fontMetrics().height() - 1);
    std::vector<std::pair<double, QRgb>> drawn;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = picture.pixel(x, y) | 0xff000000u;
            const double r = contrast::ratio(c, sample.back);
            if (r > 1.05)
                drawn.push_back({r, c});
        }
    // The strokes' own colour: the one a quarter of the drawn pixels reach or pass (the others
    // being the strokes' smoothed edges and the picture's faint parts).
    std::sort(drawn.begin(), drawn.end());
    sample.drawn = drawn.empty() ? sample.back : drawn[drawn.size() * 3 / 4].second;
    sample.ratio = contrast::ratio(sample.drawn, sample.back);
    sample.place = place;
    sample.enabled = button->isEnabled();
    return true;
}

// The review picture: each button's picture twice its size, its contrast under it.
QImage iconSheet(const QImage& picture, const std::vector<IconSample>& samples)
{
    constexpr int kCell = 160;
    constexpr int kColumns = 8;
    const int rows = int(samples.size() + kColumns - 1) / kColumns;
    QImage sheet(kColumns * kCell, std::max(1, rows) * kCell, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    for (size_t i = 0; i < samples.size(); ++i) {
        const IconSample& s = samples[i];
        const QRect cell(int(i % kColumns) * kCell, int(i / kColumns) * kCell, kCell, kCell);
        const QImage crop = picture.copy(s.place);
        const QSize shown = crop.size().scaled(kCell - 8, kCell - 52, Qt::KeepAspectRatio).boundedTo(crop.size() * 2);
        painter.drawImage(QRect(QPoint(cell.center().x() - shown.width() / 2, cell.top() + 4), shown), crop);
        painter.setPen(s.ratio < kIconContrast && s.enabled && !s.ownColours ? Qt::red : Qt::black);
        painter.drawText(cell.adjusted(2, kCell - 46, -2, -2), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("%1\n%2:1%3").arg(s.what).arg(s.ratio, 0, 'f', 2)
                             .arg(s.enabled ? (s.ownColours ? QStringLiteral(" (colours)") : QString())
                                            : QStringLiteral(" (disabled)")));
    }
    return sheet;
}

// Every icon of the window's tool buttons (the tool bar, the timeline's transport and clock
// buttons, the preview's, the input players') is measured on the window's picture against the
// colour around it, and must reach 3:1 in both themes.
TEST_P(ThemeContrast, IconsStandOutOfTheirPanels)
{
    const MainWindowForm& ui = window->form();
    auto* preview = window->findChild<UIPreview*>();
    ASSERT_TRUE(preview);
    if (!preview->isVisible())
        ui.actionShowRealtimePreview->trigger();
    // No button under the pointer.
    QCursor::setPos(ui.statusBar->mapToGlobal(ui.statusBar->rect().center()));
    settle();
    ASSERT_TRUE(preview->isVisible());
    const QImage picture = windowPicture(window.get());

    QHash<QToolButton*, QString> names;
    for (QAction* action : ui.MainToolBar->actions())
        if (auto* b = qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(action)))
            names.insert(b, QStringLiteral("tool bar ") + action->text());
    for (QToolButton* b : ui.groupBoxPano->findChildren<QToolButton*>())
        names.insert(b, QStringLiteral("timeline ") + (b->defaultAction() ? b->defaultAction()->text() : b->objectName()));
    for (QToolButton* b : preview->findChildren<QToolButton*>())
        names.insert(b, QStringLiteral("preview ") + b->objectName());
    const QList<ZuiWidgetVideoPlayerVlc*> players = child<UIInputVideos>()->findChildren<ZuiWidgetVideoPlayerVlc*>();
    ASSERT_FALSE(players.isEmpty());
    for (ZuiWidgetVideoPlayerVlc* player : players)
        for (QToolButton* b : player->findChildren<QToolButton*>())
            names.insert(b, QStringLiteral("player ") + (b->objectName().isEmpty() ? QStringLiteral("volume") : b->objectName()));

    // The icons named as a user sees them.
    const std::vector<std::pair<QToolButton*, const char*>> needed = {
        {qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionHistory)), "History"},
        {qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionStab)), "Stab"},
        {qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionBlending)), "Blend"},
        {qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionSynchronization)), "Synchro"},
        {qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionStitchAs)), "Stitch"},
        {ui.toolButtonGoIn_, "go to in"},
        {ui.toolButtonPreviousElement_, "previous element"},
        {ui.toolButtonPreviousFrame_, "previous frame"},
        {ui.toolButtonPlayPause_, "play"},
        {ui.toolButtonNextFrame_, "next frame"},
        {ui.toolButtonNextElement_, "next element"},
        {ui.toolButtonGoOut_, "go to out"},
        {ui.toolButtonFrameMode_, "clock"},
        {preview->findChild<QToolButton*>(QStringLiteral("toolButtonShowGrid")), "preview grid"},
        {players.first()->findChild<QToolButton*>(QStringLiteral("toolButtonPlayPause")), "player play"},
        {players.first()->findChild<QToolButton*>(QStringLiteral("toolButtonFullscreen")), "player full screen"},
    };

    // Pictures whose colours are their own (the folder, the colour and stereo circles, the render
    // button, the in and out flags, the camera numbers' badge) are only reported; every other icon
    // is drawn in greys and must stand out of its panel.
    const QSet<QToolButton*> coloured = {
        qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionOpenProject)),
        qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionColor)),
        qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionStereo)),
        qobject_cast<QToolButton*>(ui.MainToolBar->widgetForAction(ui.actionRender)),
        ui.toolButtonSetIn_,
        ui.toolButtonSetOut_,
        preview->findChild<QToolButton*>(QStringLiteral("toolButtonShowCameraNums")),
    };

    std::vector<IconSample> samples;
    QSet<QToolButton*> measured;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        IconSample s;
        s.what = it.value();
        if (!measureIcon(picture, window.get(), it.key(), s))
            continue;
        s.ownColours = coloured.contains(it.key());
        measured.insert(it.key());
        samples.push_back(s);
    }
    std::sort(samples.begin(), samples.end(), [](const IconSample& a, const IconSample& b) {
        return std::make_pair(a.place.top(), a.place.left()) < std::make_pair(b.place.top(), b.place.left());
    });
    for (const auto& [button, what] : needed) {
        ASSERT_TRUE(button) << what;
        EXPECT_TRUE(measured.contains(button)) << GetParam().name << " " << what << ": not shown whole";
        EXPECT_TRUE(button->isEnabled()) << GetParam().name << " " << what << ": disabled";
    }
    for (const IconSample& s : samples) {
        table << QStringLiteral("%1 icon %2: %3 on %4, %5:1%6")
                     .arg(QLatin1String(GetParam().name), s.what, contrast::colourName(s.drawn),
                          contrast::colourName(s.back))
                     .arg(s.ratio, 0, 'f', 2)
                     .arg(s.enabled ? (s.ownColours ? QStringLiteral(" (own colours)") : QString())
                                    : QStringLiteral(" (disabled)"));
        if (s.enabled && !s.ownColours) {
            EXPECT_GE(s.ratio, kIconContrast) << GetParam().name << " icon " << s.what.toStdString() << ": "
                                              << contrast::colourName(s.drawn).toStdString() << " on "
                                              << contrast::colourName(s.back).toStdString();
        }
    }
    iconSheet(picture, samples)
        .save(ztest::reviewPath(QStringLiteral("theme-%1-icons.png").arg(QLatin1String(GetParam().name))));
    std::cout << table.join(QLatin1Char('\n')).toStdString() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeContrast, ::testing::ValuesIn(kThemes),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

} // namespace
