/*
 * Checks which tiles the help dialog shows, what they are called and which link each button opens.
 * Links reach the dialog in two ways, through its setters and through the process-wide settings
 * store, and a tile hidden by default appears once its setter is called. Clicks are judged by a
 * URL recorder, or by a message box handler when no program takes the link. Since the store is
 * shared by all these tests, a test that writes to it sets the values back to empty at its end.
 */
#include "dialogs/ZuiDialogHelp.h"

#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Settings key and address of the four links that these tests supply through the store instead of
// a setter. The order counts, because the button table below refers to the entries by index 0 to
// 3.
const char* const kFixedLinks[][2] = {
    {"links/facebook", "https://social.example.org/zevra"},
    {"links/twitter", "https://micro.example.org/zevra"},
    {"links/google", "https://network.example.org/zevra"},
    {"links/youtube", "https://video.example.org/zevra"},
};

// The settings store of these tests lives in a folder of their own, made before the process-wide
// store is first used.
class HelpDialog : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder outlives every test and is removed only when the process ends.
        static QTemporaryDir dir;
        // QSettings::setPath does not affect QSettings objects that already exist, so it comes
        // before the kit's initialization and before any dialog.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        ensureUiKitResources();
    }

    // Uses isHidden() because isVisible() is false for every child until the dialog itself is
    // shown, and several tests ask before that. A widget that is not found fails the test and
    // counts as not shown.
    bool shown(ZuiDialogHelp& d, const char* name)
    {
        QWidget* w = d.findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w && !w->isHidden();
    }
    // The marker makes a missing label fail the caller's comparison, with a readable value in the
    // message.
    QString text(ZuiDialogHelp& d, const char* name)
    {
        auto* l = d.findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : QStringLiteral("<no label>");
    }
};

} // namespace

TEST_F(HelpDialog, ShowsDefaultColumnsOnly)
{
    ZuiDialogHelp d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Help"));
    // No setter has been called here, so the table is the dialog's initial state: tutorials,
    // video, the second Facebook tile and Flickr are hidden, the others are shown.
    const struct {
        const char* name;
        bool shown;
    } table[] = {
        {"toolButtonDocumentation", true}, {"labelDocumentation", true}, {"labelDocumentation2", true},
        {"toolButtonTutorials", false},    {"labelTutorials", false},    {"labelTutorials2", false},
        {"toolButtonVideo", false},        {"labelVideo", false},        {"labelVideo2", false},
        {"toolButtonForum", true},         {"labelForum", true},         {"labelForum2", true},
        {"toolButtonWebsite", true},       {"labelWebsite", true},       {"labelWebsite_2", true},
        {"toolButtonBlog", true},          {"labelBlog", true},          {"toolButtonFacebook", true},
        {"labelFacebook", true},           {"toolButtonFacebook2", false}, {"labelFacebook2", false},
        {"toolButtonTwitter", true},       {"labelTwitter", true},       {"toolButtonGoogle", true},
        {"labelGoogle", true},             {"toolButtonYouTube", true},  {"labelYouTube", true},
        {"toolButtonFlickr", false},       {"labelFlickr", false},
    };
    for (const auto& row : table)
        EXPECT_EQ(shown(d, row.name), row.shown) << row.name;
    EXPECT_EQ(text(d, "labelYouTube"), QStringLiteral("YouTube"));
    EXPECT_EQ(text(d, "label_3"), QStringLiteral("Zevra Community"));
    // Tiles of the upper kind have icons of 64 pixels and the social ones 32; the size is set even
    // on the hidden Flickr button.
    EXPECT_EQ(d.findChild<QToolButton*>(QStringLiteral("toolButtonForum"))->iconSize(), QSize(64, 64));
    EXPECT_EQ(d.findChild<QToolButton*>(QStringLiteral("toolButtonFlickr"))->iconSize(), QSize(32, 32));
    EXPECT_FALSE(d.findChild<QToolButton*>(QStringLiteral("toolButtonForum"))->icon().isNull())
        << "the help icons come from the kit's bundle";
}

// Every tile of the learning group carries a title under its icon; the website's is the maker's
// site unless the deployment names it.
TEST_F(HelpDialog, EveryTileHasATitle)
{
    const struct {
        const char* name;
        const char* title;
    } tiles[] = {
        {"labelDocumentation", "Documentation"}, {"labelTutorials", "Case studies"},
        {"labelVideo", "Video tutorials"},       {"labelForum", "Forums"},
        {"labelWebsite", "Zevra website"},
    };
    ZuiDialogHelp d;
    // Tutorials and video are hidden by default, and the loop below needs all five tiles visible
    // and laid out.
    d.setTutorialsUrl(QStringLiteral("https://docs.example.org/cases"));
    d.setVideoUrl(QStringLiteral("https://video.example.org/tutorials"));
    d.show();
    for (const auto& t : tiles) {
        EXPECT_EQ(text(d, t.name), QLatin1String(t.title)) << t.name;
        auto* l = d.findChild<QLabel*>(QLatin1String(t.name));
        ASSERT_TRUE(l);
        EXPECT_TRUE(l->isVisible()) << t.name;
        // The label must be at least as wide as its text drawn on one line, or the title would be
        // cut.
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << t.name << " is cut";
    }

    // The name has to be in the store before the second dialog is built, since its label is read
    // right after construction.
    globalSettingsManager().setValue(QStringLiteral("links/websiteName"), QStringLiteral("example.org"));
    ZuiDialogHelp named;
    EXPECT_EQ(text(named, "labelWebsite"), QStringLiteral("example.org"));
    // An empty value brings back the default title for dialogs built later in the same process.
    globalSettingsManager().setValue(QStringLiteral("links/websiteName"), QString());
}

TEST_F(HelpDialog, SettersShowTheirColumns)
{
    // A dialog with default columns serves as the measure: the two extra columns must make the
    // other one wider, whatever the font or style.
    ZuiDialogHelp plain;
    plain.show();
    ZuiDialogHelp d;
    d.setVideoUrl(QStringLiteral("https://video.example.org/tutorials"));
    d.setTutorialsUrl(QStringLiteral("https://docs.example.org/cases"));
    d.show();
    EXPECT_TRUE(shown(d, "toolButtonVideo"));
    EXPECT_TRUE(shown(d, "labelVideo"));
    EXPECT_TRUE(shown(d, "labelVideo2"));
    EXPECT_TRUE(shown(d, "labelTutorials2"));
    EXPECT_GT(d.width(), plain.width());

    // An empty name leaves the plain title "Flickr", while the name "Page" given to the second
    // Facebook tile goes on a line of its own below "Facebook". Both calls come after show(), so
    // the tiles must also appear in an open dialog.
    d.setFlickr(QString(), QStringLiteral("https://photos.example.org/zevra"));
    EXPECT_TRUE(shown(d, "toolButtonFlickr"));
    EXPECT_EQ(text(d, "labelFlickr"), QStringLiteral("Flickr"));
    d.setFacebook2(QStringLiteral("Page"), QStringLiteral("https://social.example.org/page"));
    EXPECT_TRUE(shown(d, "toolButtonFacebook2"));
    EXPECT_EQ(text(d, "labelFacebook2"), QStringLiteral("Facebook\nPage"));
}

TEST_F(HelpDialog, EveryButtonOpensItsLink)
{
    // Written before the dialog is built, so that it finds the four addresses in the store.
    for (const auto& l : kFixedLinks)
        globalSettingsManager().setValue(QLatin1String(l[0]), QLatin1String(l[1]));
    UrlRecorder recorder;
    ZuiDialogHelp d;
    d.setDocumentationUrl(QStringLiteral("https://docs.example.org/manual"));
    d.setTutorialsUrl(QStringLiteral("https://docs.example.org/cases"));
    d.setVideoUrl(QStringLiteral("https://video.example.org/tutorials"));
    d.setForumUrl(QStringLiteral("https://forum.example.org/"));
    d.setWebsiteUrl(QStringLiteral("https://www.example.org/"));
    d.setBlogUrl(QStringLiteral("https://blog.example.org/"));
    d.setFacebook2(QStringLiteral("Page"), QStringLiteral("https://social.example.org/page"));
    d.setFlickr(QString(), QStringLiteral("https://photos.example.org/zevra"));
    const struct {
        const char* button;
        const char* link;
    } table[] = {
        {"toolButtonDocumentation", "https://docs.example.org/manual"},
        {"toolButtonTutorials", "https://docs.example.org/cases"},
        {"toolButtonVideo", "https://video.example.org/tutorials"},
        {"toolButtonForum", "https://forum.example.org/"},
        {"toolButtonWebsite", "https://www.example.org/"},
        {"toolButtonBlog", "https://blog.example.org/"},
        {"toolButtonFacebook", kFixedLinks[0][1]},
        {"toolButtonFacebook2", "https://social.example.org/page"},
        {"toolButtonTwitter", kFixedLinks[1][1]},
        {"toolButtonGoogle", kFixedLinks[2][1]},
        {"toolButtonYouTube", kFixedLinks[3][1]},
        {"toolButtonFlickr", "https://photos.example.org/zevra"},
    };
    for (const auto& row : table) {
        // Cleared for each row so that the comparison also catches a button that opens more than
        // one link.
        recorder.opened.clear();
        d.findChild<QToolButton*>(QLatin1String(row.button))->click();
        EXPECT_EQ(recorder.opened, QStringList{QLatin1String(row.link)}) << row.button;
    }
    // The test of empty links below clicks these same four buttons, so addresses left in the store
    // would make it fail when both run in one process.
    for (const auto& l : kFixedLinks)
        globalSettingsManager().setValue(QLatin1String(l[0]), QString());
}

TEST_F(HelpDialog, EmptyLinksOpenNothing)
{
    // QDesktopServices picks a handler by scheme. An empty link makes a URL with an empty scheme,
    // and a path could turn into a file URL, so both are recorded as well as the web schemes.
    UrlRecorder recorder({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QString()});
    ZuiDialogHelp d;
    // These are the buttons shown by default; no setter is called and the store holds no links for
    // them.
    for (const char* name : {"toolButtonDocumentation", "toolButtonForum", "toolButtonWebsite", "toolButtonBlog",
                             "toolButtonFacebook", "toolButtonTwitter", "toolButtonGoogle", "toolButtonYouTube"})
        d.findChild<QToolButton*>(QLatin1String(name))->click();
    EXPECT_TRUE(recorder.opened.isEmpty()) << recorder.opened.join(QStringLiteral(", ")).toStdString();
}

TEST_F(HelpDialog, PictureForReview)
{
    ZuiDialogHelp d;
    // Tutorials, video and Flickr are filled in so that the picture includes tiles that are hidden
    // by default.
    d.setTutorialsUrl(QStringLiteral("https://docs.example.org/cases"));
    d.setVideoUrl(QStringLiteral("https://video.example.org/tutorials"));
    d.setFlickr(QStringLiteral("Gallery"), QStringLiteral("https://photos.example.org/zevra"));
    d.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.grab().save(ztest::reviewPath(QStringLiteral("help_dialog.png"))));
}

// A link the desktop cannot open (the platform's own opener with no program for it) is named in
// a box over the dialog; a link that opens and an empty link say nothing.
TEST_F(HelpDialog, ALinkNothingOpensIsNamedInABox)
{
    QList<zui::MessageBoxRequest> boxes;
    // The handler takes the place of the real box: it notes the request and answers Ok at once, so
    // the test does not wait for a user.
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        boxes << r;
        return QMessageBox::Ok;
    });
    ZuiDialogHelp d;
    const QString link = QStringLiteral("https://docs.example.org/en");
    d.setDocumentationUrl(link);
    d.setForumUrl(QString());
    auto* documentation = d.findChild<QToolButton*>(QStringLiteral("toolButtonDocumentation"));
    auto* forum = d.findChild<QToolButton*>(QStringLiteral("toolButtonForum"));
    ASSERT_TRUE(documentation && forum);
    {
        // While this recorder lives, the link counts as opened; once the scope ends, its handlers
        // are gone and the same link goes to the platform's own opener.
        UrlRecorder recorder;
        documentation->click();
        EXPECT_EQ(recorder.opened, QStringList{link});
    }
    EXPECT_TRUE(boxes.isEmpty());
    // The empty forum link is clicked with no handler installed, so the silence comes from the
    // dialog and not from the recorder.
    forum->click();
    EXPECT_TRUE(boxes.isEmpty());
    documentation->click();
    // The handler refers to the local list, so it is taken out before ASSERT_EQ, which may leave
    // the test at once.
    zui::setMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 1);
    // The request must name this dialog as its parent, so that the box appears over it.
    EXPECT_EQ(boxes.first().parent, &d);
    EXPECT_EQ(boxes.first().icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes.first().text.contains(link)) << boxes.first().text.toStdString();
    EXPECT_TRUE(boxes.first().text.contains(QStringLiteral("No program on this system opens it")));
}
