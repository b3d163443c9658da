/*
 * Drives a file-path widget without opening a real file dialog: the fixture installs a handler
 * that records each request and hands back a prepared answer. A test sets that answer, triggers
 * browsing by a button click or a double click in the field, and then compares the recorded
 * request and the widget's paths. The dialog handler and the system-dialog switch outlive a single
 * test, so both are put back after use. The rest covers change signals, typed text, a completer
 * that lives as long as the field has focus, and the parsing of filter strings.
 */
#include "widgets/ZuiWidgetFileBrowser.h"

#include "ZuiDialogSeam.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FileBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureUiKitResources();
        zui::setFileDialogHandler([this](const zui::FileDialogRequest& r) {
            requests.append(r);
            return answer;
        });
    }
    // The handler captures this fixture, so it has to go before the fixture is destroyed; a later
    // dialog call would otherwise reach a dead object.
    void TearDown() override { zui::setFileDialogHandler(nullptr); }

    // Empty stands for a cancelled dialog.
    QString answer;
    QList<zui::FileDialogRequest> requests;
    // Held by value, so a test that gives it a parent must take it out again before that parent is
    // destroyed.
    ZuiWidgetFileBrowser browser;
};

} // namespace

TEST_F(FileBrowser, SetPathSignalsOnlyAChange)
{
    QSignalSpy changed(&browser, &ZuiWidgetFileBrowser::pathHasChanged);
    browser.setPath(QStringLiteral("/videos/out.mp4"));
    EXPECT_EQ(browser.lineEdit()->text(), QStringLiteral("/videos/out.mp4"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("/videos/out.mp4"));
    browser.setPath(QStringLiteral("/videos/out.mp4"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(FileBrowser, TypedTextIsCommittedWithoutSignal)
{
    QWidget other;
    auto* layoutHost = new QWidget(&other);
    browser.setParent(layoutHost);
    other.show();
    QSignalSpy changed(&browser, &ZuiWidgetFileBrowser::pathHasChanged);
    browser.lineEdit()->setFocus();
    // keyClicks goes through real key events, so path() is tested against text that no setPath()
    // call has delivered.
    QTest::keyClicks(browser.lineEdit(), QStringLiteral("/tmp/typed.wav"));
    EXPECT_EQ(browser.path(), QStringLiteral("/tmp/typed.wav")) << "path() before the focus is lost";
    emit browser.lineEdit()->editingFinished();
    EXPECT_EQ(browser.path(), QStringLiteral("/tmp/typed.wav"));
    EXPECT_EQ(changed.count(), 0);
    // A QWidget deletes its children, and `other` dies at the end of this scope; a browser still
    // below it would be deleted although it is a fixture member.
    browser.setParent(nullptr);
}

TEST_F(FileBrowser, BrowseUsesModeOptionsAndStartFolder)
{
    // With system dialogs off, DontUseNativeDialog must appear in the options, which are compared
    // exactly further down.
    zuiSetUseSystemDialog(false);
    answer = QStringLiteral("/picked/one.wav");
    browser.setCaption(QStringLiteral("Sound"));
    browser.setFilter(QStringLiteral("*.wav"));
    QSignalSpy changed(&browser, &ZuiWidgetFileBrowser::pathHasChanged);
    browser.browseButton()->click();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].kind, zui::FileDialogKind::OpenFile);
    EXPECT_EQ(requests[0].caption, QStringLiteral("Sound"));
    EXPECT_EQ(requests[0].filter, QStringLiteral("*.wav"));
    EXPECT_EQ(requests[0].options, QFileDialog::Options(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(browser.path(), answer);
    EXPECT_EQ(browser.lastBrowsedPath(), answer);
    EXPECT_EQ(changed.count(), 1);

    // Cancel keeps both paths; an empty path starts in the last browsed place.
    answer.clear();
    // This clears path() but not lastBrowsedPath(), so the next request has just the earlier pick
    // to start from.
    browser.setPath(QString());
    browser.setMode(ZuiWidgetFileBrowser::SaveFile);
    browser.setConfirmOverwrite(false);
    browser.browseButton()->click();
    EXPECT_EQ(requests[1].kind, zui::FileDialogKind::SaveFile);
    EXPECT_EQ(requests[1].directory, QStringLiteral("/picked/one.wav"));
    EXPECT_TRUE(requests[1].options.testFlag(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(browser.path(), QString());
    EXPECT_EQ(browser.lastBrowsedPath(), QStringLiteral("/picked/one.wav"));

    browser.setMode(ZuiWidgetFileBrowser::ExistingFolder);
    // The exact comparison of options below has no DontConfirmOverwrite, so the setting from the
    // previous round is put back first.
    browser.setConfirmOverwrite(true);
    browser.setPath(QStringLiteral("/renders"));
    // A double click in the field opens the same dialog as the button, and a path that is set wins
    // over the last browsed one.
    QTest::mouseDClick(browser.lineEdit(), Qt::LeftButton);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[2].kind, zui::FileDialogKind::ExistingDirectory);
    EXPECT_EQ(requests[2].directory, QStringLiteral("/renders"));
    EXPECT_EQ(requests[2].options, QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    zuiSetUseSystemDialog(true);
}

TEST_F(FileBrowser, CompleterLivesWhileTheFieldHasFocus)
{
    QWidget window;
    browser.setParent(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    EXPECT_EQ(browser.completerModel(), nullptr);
    // Focus events are sent straight to the field, so the result doesn't depend on the window
    // system activating the window.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(browser.lineEdit(), &in);
    ASSERT_NE(browser.completerModel(), nullptr);
    EXPECT_NE(browser.lineEdit()->completer(), nullptr);
    // QPointer turns null when the object is destroyed, which tells a deleted model from one the
    // browser has merely let go of.
    QPointer<QFileSystemModel> model = browser.completerModel();
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(browser.lineEdit(), &out);
    EXPECT_EQ(browser.completerModel(), nullptr);
    EXPECT_EQ(browser.lineEdit()->completer(), nullptr);
    // No event loop runs here, so objects handed to deleteLater() stay alive until their
    // DeferredDelete events are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(model.isNull());
    (void)other;
    browser.setParent(nullptr);
}

TEST(FileBrowserFilter, PatternsComeFromParenthesesOrTheBarePattern)
{
    // A filter without parentheses is one pattern as it stands; with them, the text before is
    // dropped and the inside is split at spaces. Sections joined by ";;" add their patterns in
    // order.
    EXPECT_EQ(ZuiWidgetFileBrowser::filterPatterns(QStringLiteral("*.wav")), QStringList{"*.wav"});
    EXPECT_EQ(ZuiWidgetFileBrowser::filterPatterns(QStringLiteral("Video (*.mp4 *.mov)")),
              (QStringList{"*.mp4", "*.mov"}));
    EXPECT_EQ(ZuiWidgetFileBrowser::filterPatterns(QStringLiteral("Video (*.mp4);;Pictures (*.jpg)")),
              (QStringList{"*.mp4", "*.jpg"}));
}
