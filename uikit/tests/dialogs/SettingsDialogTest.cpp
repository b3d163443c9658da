/*
 * Checks how the settings dialog passes its buttons on to its pages, and how pages and scroll area
 * behave by themselves. Recording pages write each call into a log shared with the test, so the
 * order of calls across pages can be compared as one list. A page's answer decides whether the
 * dialog may close. Several pages sit in tabs, a single one in the scroll area, and both layouts
 * are covered.
 */
#include "dialogs/ZuiDialogSettings.h"
#include "dialogs/ZuiScrollArea.h"
#include "dialogs/ZuiWidgetSettings.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A page that answers as told and writes every call into a shared log.
class RecordingPage : public ZuiWidgetSettings
{
public:
    // The name serves both as the window title, which the dialog uses for the tab or its own
    // title, and as the prefix in the log. Only a page that is given a dialog also logs the Apply
    // flag.
    RecordingPage(QString name, QStringList& log, ZuiDialogSettings* dialog = nullptr)
        : m_name(std::move(name))
        , m_log(log)
        , m_dialog(dialog)
    {
        setWindowTitle(m_name);
        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Folder of %1").arg(m_name), new QLineEdit(QStringLiteral("/tmp/renders")));
        form->addRow(QStringLiteral("Threads"), new QSpinBox);
        form->addRow(new QCheckBox(QStringLiteral("Play a sound when done")));
    }
    bool accept() override { return record("accept"); }
    bool reject() override { return record("reject"); }
    void restore() override { record("restore"); }
    // Logs the flag first and then runs the base version, which calls accept(). One page therefore
    // writes "applyClicked=1" and then "First.accept".
    bool apply() override
    {
        if (m_dialog)
            m_log << QStringLiteral("applyClicked=%1").arg(m_dialog->applyClicked());
        return ZuiWidgetSettings::apply();
    }

    // Returned by accept() and reject() alike; false makes the page refuse to let the dialog
    // close.
    bool answer = true;

private:
    // Builds entries such as "First.accept".
    bool record(const char* what)
    {
        m_log << m_name + QLatin1Char('.') + QLatin1String(what);
        return answer;
    }
    QString m_name;
    QStringList& m_log;
    ZuiDialogSettings* m_dialog;
};

class SettingsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureUiKitResources();
        // Pages in a tab widget belong to it, so the fixture keeps bare pointers for changing
        // answers and deletes none of them.
        for (const char* name : {"First", "Second", "Third"})
            pages.push_back(new RecordingPage(QLatin1String(name), log, &dialog));
        dialog.setWidgets({pages.begin(), pages.end()});
        dialog.show();
    }
    QAbstractButton* button(QDialogButtonBox::StandardButton which) { return dialog.buttonBox()->button(which); }

    // Declared first and so destroyed last, because the pages hold a reference to it.
    QStringList log;
    ZuiDialogSettings dialog;
    std::vector<RecordingPage*> pages;
};

} // namespace

TEST_F(SettingsDialog, OkAndCancelAskEveryPageAndCloseOnlyWhenAllAgree)
{
    pages[0]->answer = false;
    button(QDialogButtonBox::Ok)->click();
    // The first page refuses, yet the other two are still asked: the dialog must not stop at the
    // first false.
    EXPECT_EQ(log, (QStringList{"First.accept", "Second.accept", "Third.accept"}));
    EXPECT_TRUE(dialog.isVisible());

    log.clear();
    button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(log, (QStringList{"First.reject", "Second.reject", "Third.reject"}));
    EXPECT_TRUE(dialog.isVisible());

    log.clear();
    // Escape has to take the same way as Cancel and ask the pages, or it would close the dialog
    // against a refusal.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(log, (QStringList{"First.reject", "Second.reject", "Third.reject"}));
    EXPECT_TRUE(dialog.isVisible());

    pages[0]->answer = true;
    log.clear();
    button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(log.size(), 3);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.applyClicked());
}

TEST_F(SettingsDialog, ApplyClosesAsRejectedWithoutRejectingPages)
{
    dialog.addApplyButton();
    button(QDialogButtonBox::Apply)->click();
    // Each page writes two entries, and the flag already reads 1 in the first of them, so a page
    // can tell Apply from Ok while it is applying.
    EXPECT_EQ(log, (QStringList{"applyClicked=1", "First.accept", "applyClicked=1", "Second.accept", "applyClicked=1",
                                "Third.accept"}))
        << "the box's click handler runs before apply()";
    EXPECT_FALSE(dialog.isVisible());
    // The result is the same as after Cancel although the pages accepted; applyClicked() is what
    // tells a caller the two apart.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.applyClicked());

    // A refusing page keeps the dialog open; a later Cancel click clears the flag.
    dialog.show();
    // The second page refuses this time, so the dialog stays open although the first one agreed.
    pages[1]->answer = false;
    button(QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(dialog.isVisible());
    pages[1]->answer = true;
    button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog.applyClicked());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(SettingsDialog, RestoreDefaultsRestoresTheCurrentTabOnly)
{
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Second"));
    // Index 2 is the third page, so restoring the first tab or all of them would show up in the
    // log.
    tabs->setCurrentIndex(2);
    button(QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(log, QStringList{"Third.restore"});
    EXPECT_TRUE(dialog.isVisible());
    // With several pages the tabs are used and the scroll area stays hidden, the reverse of the
    // single page case below.
    EXPECT_TRUE(dialog.findChild<ZuiScrollArea*>(QStringLiteral("scrollArea"))->isHidden());
}

TEST_F(SettingsDialog, PictureOfTwoPagesForReview)
{
    ZuiDialogSettings two(nullptr, QStringLiteral("Dorazad Ozove Rad"));
    QStringList twoLog;
    // The pages get no dialog pointer, as nothing is applied here.
    two.setWidgets({new RecordingPage(QStringLiteral("General"), twoLog), new RecordingPage(QStringLiteral("Render"), twoLog)});
    two.addApplyButton();
    two.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(two.grab().save(ztest::reviewPath(QStringLiteral("settings_dialog_two_pages.png"))));
}

TEST(SettingsDialogForm, OnePageSitsInTheScrollAreaWithItsTitle)
{
    QStringList log;
    ZuiDialogSettings d;
    auto* label = d.findChild<QLabel*>(QStringLiteral("labelNeedRestart"));
    EXPECT_TRUE(label->isHidden());
    auto* page = new RecordingPage(QStringLiteral("Render settings"), log);
    d.setWidgets({page});
    d.show();
    // A single page lends its title to the dialog, where several pages leave it at "Settings".
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Render settings"));
    EXPECT_TRUE(d.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->isHidden());
    auto* area = d.findChild<ZuiScrollArea*>(QStringLiteral("scrollArea"));
    EXPECT_FALSE(area->isHidden());
    // The scroll area holds the page itself, with no widget in between.
    EXPECT_EQ(area->widget(), page);
    d.buttonBox()->button(QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(log, QStringList{"Render settings.restore"});
    EXPECT_EQ(d.sizeHint(), QSize(100, 800));

    // An empty icon name leaves the Ok button with a null icon.
    d.setOkButton(QStringLiteral("Render"), QString());
    EXPECT_EQ(d.buttonBox()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Render"));
    EXPECT_TRUE(d.buttonBox()->button(QDialogButtonBox::Ok)->icon().isNull());

    // The second constructor argument is the product name that goes into the restart note.
    ZuiDialogSettings named(nullptr, QStringLiteral("Dorazad"));
    EXPECT_EQ(named.findChild<QLabel*>(QStringLiteral("labelNeedRestart"))->text(),
              QStringLiteral("* You need to restart Dorazad for the changes to take effect."));

    // Without a page, RestoreDefaults does nothing.
    ZuiDialogSettings empty;
    empty.setWidgets({});
    // Nothing is compared here; the click only has to return.
    empty.buttonBox()->button(QDialogButtonBox::RestoreDefaults)->click();
}

TEST(SettingsPage, BaseAnswersAndWheelFilter)
{
    QStringList log;
    RecordingPage page(QStringLiteral("P"), log);
    // The recording page overrides neither standardButtons() nor isDirty(), so these are the base
    // class's own answers.
    EXPECT_EQ(page.standardButtons(),
              QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    EXPECT_FALSE(page.isDirty());
    EXPECT_TRUE(page.apply());
    EXPECT_EQ(log, QStringList{"P.accept"});

    QSpinBox spin;
    QComboBox combo;
    QLineEdit edit;
    // Over a spin box or combo box the wheel would change the value while the user scrolls the
    // page. The filter takes the event from those two and leaves it ignored, so Qt offers it to
    // the parent; the line edit gets its event untouched.
    for (QWidget* w : std::initializer_list<QWidget*>{&spin, &combo, &edit}) {
        QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Starts from the accepted state, so that an ignored event afterwards is the filter's
        // doing.
        wheel.accept();
        const bool filtered = page.eventFilter(w, &wheel);
        EXPECT_EQ(filtered, w != &edit);
        EXPECT_EQ(wheel.isAccepted(), w == &edit);
    }
    // Only wheel events are held back; others reach the spin box as usual.
    QEvent other(QEvent::Enter);
    EXPECT_FALSE(page.eventFilter(&spin, &other));
}

TEST(ScrollArea, HintIsCappedBelowTheScreen)
{
    ZuiScrollArea area;
    // The cap depends on the screen, so the cases are built from it rather than from fixed sizes.
    const QSize cap = area.largestHint();
    ASSERT_GT(cap.width(), 0);
    // A widget whose size hint the test can set freely for each case.
    class Sized : public QWidget
    {
    public:
        QSize hint;
        QSize sizeHint() const override { return hint; }
    };
    auto* contents = new Sized;
    area.setWidget(contents);
    const int W = cap.width(), H = cap.height();
    // A side over the cap is cut to it and the other side grows by 16, up to its own cap: a height
    // of 300 becomes 316 and a width of 400 becomes 416. Contents exactly at the cap are not over
    // it and keep their size.
    const struct {
        QSize contents;
        QSize expected;
    } cases[] = {
        {QSize(W + 50, 300), QSize(W, 316)},
        {QSize(400, H + 1), QSize(416, H)},
        {QSize(W + 1, H + 1), QSize(W, H)},
        {QSize(W, H), QSize(W, H)},
        {QSize(300, 200), QSize(300, 200)},
    };
    for (const auto& c : cases) {
        contents->hint = c.contents;
        EXPECT_EQ(area.sizeHint(), c.expected);
    }
    ZuiScrollArea bare;
    // Without contents the hint is an invalid size, which tells Qt's layouts that there is no
    // preference.
    EXPECT_EQ(bare.sizeHint(), QSize(-1, -1));
}
