/*
 * Drives the update notice as a user would: widgets are found by object name, clicked, and judged
 * by the links that were opened and by whether the dialog stayed up. The fixture shows a dialog
 * filled by setVersion while a recorder takes http and https links in place of a browser. Tests
 * that need other contents call setVersion again on the shown dialog. The form tests build their
 * own dialogs and check titles, date label and button roles.
 */
#include "dialogs/ZuiDialogAppUpdate.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

const QString kDownload = QStringLiteral("https://downloads.example.org/setup-2.6.3.run");
const QString kWebsite = QStringLiteral("https://www.example.org/");
const QString kHistory = QStringLiteral("https://www.example.org/history");

// Names used here must match the object names in the dialog; findChild gives null for a name that
// does not exist.
QPushButton* button(QDialog& d, const char* name)
{
    return d.findChild<QPushButton*>(QLatin1String(name));
}

class AppUpdateDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog.setVersion(QStringLiteral("2.6.3.201"), QDate(2024, 3, 5), QStringLiteral("<h3>Changes</h3>"),
                          kDownload, kWebsite, kHistory);
        dialog.show();
    }

    // URL handlers are process-wide. Declared ahead of the dialog, the recorder is installed
    // before the dialog exists and removed after it is gone.
    UrlRecorder recorder;
    ZuiDialogAppUpdate dialog;
};

} // namespace

TEST(AppUpdateDialogForm, TitleShowsDisplayVersionAndLabelTheDate)
{
    // The fourth number of the version chooses the suffix: 201 reads "Beta 1", 302 reads "RC 2"
    // and 400 adds nothing. A null date leaves the brackets with just their two spaces.
    struct Case {
        const char* version;
        QDate date;
        QString title;
        QString label;
    } cases[] = {
        {"2.6.3.201", QDate(2024, 3, 5), QStringLiteral("New version 2.6.3 Beta 1 available"),
         QStringLiteral("( 05 %1 2024 )").arg(QLocale::system().monthName(3))},
        {"2.6.3.400", QDate(2024, 11, 30), QStringLiteral("New version 2.6.3 available"),
         QStringLiteral("( 30 %1 2024 )").arg(QLocale::system().monthName(11))},
        {"3.0.0.302", QDate(), QStringLiteral("New version 3.0.0 RC 2 available"), QStringLiteral("(  )")},
    };
    for (const Case& c : cases) {
        ZuiDialogAppUpdate d;
        d.setVersion(QLatin1String(c.version), c.date, QString(), QString(), QString(), QString());
        EXPECT_EQ(d.windowTitle(), c.title);
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("labelTitle"))->text(),
                  QStringLiteral("A new version of this product has been released ") + c.label);
    }
    // The expected labels above take the month name from the same system locale, so they hold in
    // every language; the literal name can be compared only where the locale is English or C.
    if (QLocale::system().language() == QLocale::English || QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(QLocale::system().monthName(3), QStringLiteral("March"));
    }
}

TEST(AppUpdateDialogForm, ButtonsSitInTheBoxWithTheirRoles)
{
    ZuiDialogAppUpdate d;
    EXPECT_EQ(d.size(), QSize(428, 370));
    auto* box = d.findChild<QDialogButtonBox*>(QStringLiteral("pushButtonBox"));
    ASSERT_NE(box, nullptr);
    // The accept role is what sets the download button apart: it closes the dialog, while the two
    // action buttons leave it open.
    EXPECT_EQ(box->buttonRole(button(d, "pushButtonDownloadInstaller")), QDialogButtonBox::AcceptRole);
    EXPECT_EQ(box->buttonRole(button(d, "pushButtonOpenWebsite")), QDialogButtonBox::ActionRole);
    EXPECT_EQ(box->buttonRole(button(d, "pushButtonOpenHistory")), QDialogButtonBox::ActionRole);
    EXPECT_NE(box->button(QDialogButtonBox::Close), nullptr);
    // The default button is the one Enter presses, which the Enter test below relies on.
    EXPECT_TRUE(button(d, "pushButtonOpenHistory")->isDefault());
}

TEST_F(AppUpdateDialog, DownloadOpensItsLinkAndAccepts)
{
    button(dialog, "pushButtonDownloadInstaller")->click();
    // click() runs the handlers before it returns, so the recorded link and the dialog's result
    // can be read at once.
    EXPECT_EQ(recorder.opened, QStringList{kDownload});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AppUpdateDialog, WebsiteTwiceOpensTwiceAndStaysOpen)
{
    button(dialog, "pushButtonOpenWebsite")->click();
    button(dialog, "pushButtonOpenWebsite")->click();
    EXPECT_EQ(recorder.opened, (QStringList{kWebsite, kWebsite}));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(AppUpdateDialog, EnterOpensHistoryAndCloseOpensNothing)
{
    // The key goes to the dialog itself, not to a button; QDialog answers Return by clicking its
    // default button.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(recorder.opened, QStringList{kHistory});
    EXPECT_TRUE(dialog.isVisible());

    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    // The list still holds the link from the Enter key, so an unchanged list means that Close
    // opened nothing.
    EXPECT_EQ(recorder.opened, QStringList{kHistory});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(AppUpdateDialog, EmptyLinkOpensNothing)
{
    // This second call replaces the links given in SetUp and leaves only the history link empty;
    // its button can still be clicked but neither opens a link nor closes the dialog.
    dialog.setVersion(QStringLiteral("2.6.3.201"), QDate(2024, 3, 5), QString(), kDownload, kWebsite, QString());
    button(dialog, "pushButtonOpenHistory")->click();
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(AppUpdateDialog, ChangeLogFollowsNoLinkAndLoadsNoResource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("local.png"));
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    // The picture must really exist and be readable, otherwise a null resource below would only
    // show that the file was missing.
    ASSERT_TRUE(img.save(picture));
    const QUrl pictureUrl = QUrl::fromLocalFile(picture);
    dialog.setVersion(QStringLiteral("2.6.3.201"), QDate(2024, 3, 5),
                      QStringLiteral("<p><a href='https://elsewhere.example.org/'>news</a>"
                                     "<img src='%1'></p>").arg(pictureUrl.toString()),
                      kDownload, kWebsite, kHistory);
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowserChangeLog"));
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(browser->openLinks());
    EXPECT_FALSE(browser->openExternalLinks());
    // The document is asked first, the way images are fetched for drawing, and then the browser's
    // loader directly; both must give a null value for the existing file.
    EXPECT_TRUE(browser->document()->resource(QTextDocument::ImageResource, pictureUrl).isNull());
    EXPECT_TRUE(browser->loadResource(QTextDocument::ImageResource, pictureUrl).isNull());
    // No link is clicked in this test, so this shows that merely setting the change log opens
    // nothing.
    EXPECT_TRUE(recorder.opened.isEmpty());
}

TEST_F(AppUpdateDialog, PictureForReview)
{
    // Filled with a heading and a list so that the saved picture shows formatted text in the
    // change log.
    dialog.setVersion(QStringLiteral("2.6.3.201"), QDate(2024, 3, 5),
                      QStringLiteral("<h3>What is new</h3><ul><li>Faster rendering of long clips</li>"
                                     "<li>Fixed the audio offset of chaptered recordings</li></ul>"),
                      kDownload, kWebsite, kHistory);
    EXPECT_TRUE(dialog.grab().save(ztest::reviewPath(QStringLiteral("app_update_dialog.png"))));
}
