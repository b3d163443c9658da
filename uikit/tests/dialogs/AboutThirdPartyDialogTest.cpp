/*
 * Checks the third-party notices dialog through its public tool box: which pages each add call
 * appends, in what order and with what text. Pages are read back by index, as item titles and as
 * label contents, so the tests need each page to be a QLabel set directly as a tool box item.
 * Notices come from temporary files or from resources that the fixture registers before each test.
 * The last two tests show the dialog and let it lay out, one to save a picture and one to measure
 * the opened page.
 */
#include "dialogs/ZuiDialogAboutThirdParty.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QFile>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolBox>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Gathers the item titles in index order, so one comparison with a list checks count, order and
// spelling together.
QStringList titles(const ZuiDialogAboutThirdParty& d)
{
    QStringList t;
    for (int i = 0; i < d.toolBox()->count(); ++i)
        t << d.toolBox()->itemText(i);
    return t;
}

// The marker text keeps a page of another widget type, or an index without a page, apart from a
// notice that is merely empty, which comes back as an empty string.
QString pageText(const ZuiDialogAboutThirdParty& d, int i)
{
    auto* l = qobject_cast<QLabel*>(d.toolBox()->widget(i));
    return l ? l->text() : QStringLiteral("<not a label>");
}

// Runs the kit's initialization before every test, so that call has to stand being repeated within
// one process.
class AboutThirdParty : public ::testing::Test
{
protected:
    void SetUp() override { ensureUiKitResources(); }
};

} // namespace

TEST_F(AboutThirdParty, StartsEmpty)
{
    ZuiDialogAboutThirdParty d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Third party"));
    EXPECT_EQ(d.size(), QSize(709, 495));
    EXPECT_EQ(d.toolBox()->count(), 0);
    // QToolBox answers -1 when it has no current item.
    EXPECT_EQ(d.toolBox()->currentIndex(), -1);
}

TEST_F(AboutThirdParty, AddTextTitlesWithBaseNameAndStopsAtZeroByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name has two dots on purpose: the expected title "notice.v1" shows that only the last
    // suffix is dropped, where cutting at the first dot would give "notice".
    const QString cut = dir.filePath(QStringLiteral("notice.v1.txt"));
    {
        // The inner scope destroys the QFile, which flushes and closes it, before the dialog reads
        // the same path.
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The explicit length carries the bytes past the zero into the file: 13 bytes of UTF-8
        // text, the zero and 11 more make 25. Without it QByteArray would measure the literal up
        // to the zero, and the hidden part would never be written.
        f.write(QByteArray("Caf\xc3\xa9 licence\0hidden part", 25));
    }
    ZuiDialogAboutThirdParty d;
    d.addText(dir.filePath(QStringLiteral("missing.notice.txt")));
    d.addText(cut);
    d.addText(QStringLiteral(":thirdparty/jquery.ui.touch-punch.txt"));
    EXPECT_EQ(titles(d), (QStringList{QStringLiteral("missing.notice"), QStringLiteral("notice.v1"),
                                      QStringLiteral("jquery.ui.touch-punch")}));
    // A file that cannot be found still gets its page and title, with empty text.
    EXPECT_EQ(pageText(d, 0), QString());
    // The bytes c3 a9 come back as one character, so the file is decoded as UTF-8, and nothing
    // after the zero byte is shown.
    EXPECT_EQ(pageText(d, 1), QStringLiteral("Caf\u00e9 licence"));
    EXPECT_FALSE(pageText(d, 2).isEmpty());
    auto* page = qobject_cast<QLabel*>(d.toolBox()->widget(1));
    EXPECT_TRUE(page->wordWrap());
    EXPECT_EQ(page->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

TEST_F(AboutThirdParty, KernelGroupLeavesSiftOutUnlessAsked)
{
    const QStringList without = {"maxflow", "google-breakpad", "sha2", "cpuid", "boost", "eigen", "CXSparse"};
    ZuiDialogAboutThirdParty a;
    a.addKernelLibraries(false);
    EXPECT_EQ(titles(a), without);
    ZuiDialogAboutThirdParty b;
    b.addKernelLibraries(true);
    // Sift belongs at index 1, between maxflow and google-breakpad, rather than at the end of the
    // group.
    QStringList with = without;
    with.insert(1, QStringLiteral("sift"));
    EXPECT_EQ(titles(b), with);
}

TEST_F(AboutThirdParty, EveryGroupHasItsNoticesInOrder)
{
    using Add = std::function<void(ZuiDialogAboutThirdParty&)>;
    // One std::function type holds both member pointers, called with the dialog as their object,
    // and the lambda, which is there because addKernelLibraries takes an argument.
    const struct {
        Add add;
        QStringList pages;
    } groups[] = {
        {&ZuiDialogAboutThirdParty::addImageLibraries,
         {"dcraw", "lcms", "lcms2", "libjpeg", "libjpeg-turbo", "libpng", "zlib", "jxrlib", "openexr", "ilmbase"}},
        {&ZuiDialogAboutThirdParty::addOpenssl, {"openssl"}},
        {&ZuiDialogAboutThirdParty::addGlew, {"glew"}},
        {&ZuiDialogAboutThirdParty::addLibvlc, {"libvlc"}},
        {&ZuiDialogAboutThirdParty::addClosureLibrary, {"closure-library"}},
        {&ZuiDialogAboutThirdParty::addPillow, {"pillow"}},
        {&ZuiDialogAboutThirdParty::addGrantlee, {"grantlee"}},
        {&ZuiDialogAboutThirdParty::addJquery, {"jquery", "jquery-ui", "jquery.ui.touch-punch"}},
        {&ZuiDialogAboutThirdParty::addMapstraction, {"mapstraction", "pdfjs"}},
        {&ZuiDialogAboutThirdParty::addFlann, {"flann"}},
        {&ZuiDialogAboutThirdParty::addQuazip, {"quazip"}},
        {&ZuiDialogAboutThirdParty::addCeresAndWm5, {"ceres", "wm5"}},
        {[](ZuiDialogAboutThirdParty& d) { d.addKernelLibraries(true); },
         {"maxflow", "sift", "google-breakpad", "sha2", "cpuid", "boost", "eigen", "CXSparse"}},
    };
    for (const auto& g : groups) {
        // A fresh dialog for each group makes its pages start at index 0, so the whole title list
        // can be compared.
        ZuiDialogAboutThirdParty d;
        g.add(d);
        EXPECT_EQ(titles(d), g.pages);
        // Trimming makes a notice of nothing but white space count as missing. QStringList::value
        // gives an empty string past the end, so a surplus page still gets a failure message
        // without reading out of range.
        for (int i = 0; i < d.toolBox()->count(); ++i)
            EXPECT_FALSE(pageText(d, i).trimmed().isEmpty()) << "no notice for " << g.pages.value(i).toStdString();
    }
}

TEST_F(AboutThirdParty, ProductListAndPictureForReview)
{
    ZuiDialogAboutThirdParty d;
    d.addImageLibraries();
    d.addGlew();
    d.addKernelLibraries(false);
    d.addLibvlc();
    d.addFlann();
    // The pages follow the order of the calls: 10 image libraries, glew, 7 kernel libraries,
    // libvlc and flann make twenty.
    EXPECT_EQ(titles(d), (QStringList{"dcraw", "lcms", "lcms2", "libjpeg", "libjpeg-turbo", "libpng", "zlib",
                                      "jxrlib", "openexr", "ilmbase", "glew", "maxflow", "google-breakpad", "sha2",
                                      "cpuid", "boost", "eigen", "CXSparse", "libvlc", "flann"}));
    // Index 5 is the libpng page, so this ties a title to its own text; index 6, opened next, is
    // zlib.
    EXPECT_TRUE(pageText(d, 5).contains(QStringLiteral("libpng")));
    d.toolBox()->setCurrentIndex(6);
    d.show();
    QCoreApplication::processEvents(); // the page's scroll area lays out as on the screen
    EXPECT_TRUE(d.grab().save(ztest::reviewPath(QStringLiteral("about_third_party_dialog.png"))));
}

// What a user reads on the opened page: the text wrapped at the page's width (no sideways
// scrolling) and as much of it as the screen leaves room for, with one page (the agreement, rich
// text) or the product's twenty notices (plain text, every title above or below the opened one).
TEST_F(AboutThirdParty, OpenedPageWrapsAtItsWidthAndShowsAReadableHeight)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString agreement = dir.filePath(QStringLiteral("Agreement.htm"));
    {
        QFile f(agreement);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray paragraph;
        // Twelve times 78 characters give a paragraph of 936, long enough that it has to wrap in
        // the dialog.
        for (int i = 0; i < 12; ++i)
            paragraph += "This software is licensed, not sold; by installing it you accept these terms. ";
        f.write("<html><body><h2>End user licence agreement</h2><p>" + paragraph + "</p><ol><li>" + paragraph
                + "</li><li>Second item.</li></ol></body></html>");
    }
    struct Case
    {
        const char* name;
        std::function<void(ZuiDialogAboutThirdParty&)> fill;
        int opened;
    };
    const Case cases[] = {
        {"single rich-text page", [&](ZuiDialogAboutThirdParty& d) { d.addText(agreement); }, 0},
        {"twenty notices, first opened",
         [](ZuiDialogAboutThirdParty& d) {
             d.addImageLibraries();
             d.addGlew();
             d.addKernelLibraries(false);
             d.addLibvlc();
             d.addFlann();
         },
         0},
        {"twenty notices, one inside opened",
         [](ZuiDialogAboutThirdParty& d) {
             d.addImageLibraries();
             d.addGlew();
             d.addKernelLibraries(false);
             d.addLibvlc();
             d.addFlann();
         },
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZuiDialogAboutThirdParty d;
        c.fill(d);
        // Of the twenty notices, index 16 is eigen, which leaves sixteen titles above the opened
        // page and three below it.
        d.toolBox()->setCurrentIndex(c.opened);
        d.show();
        // Sizes and scroll bar visibility are settled by events that follow show(), so they must
        // be processed before anything is measured.
        QCoreApplication::processEvents();
        auto* label = qobject_cast<QLabel*>(d.toolBox()->currentWidget());
        ASSERT_TRUE(label);
        QScrollArea* area = nullptr;
        // QToolBox puts each page in a scroll area of its own; the label's parent is that area's
        // viewport, so the walk goes up until the first QScrollArea.
        for (QWidget* w = label->parentWidget(); w && !area; w = w->parentWidget())
            area = qobject_cast<QScrollArea*>(w);
        ASSERT_TRUE(area);
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        EXPECT_LE(label->width(), area->viewport()->width());
        // heightForWidth is the height the wrapped text needs at the current width; a lower label
        // would cut off its end even when scrolled down.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the whole text is reachable";
        // Fifteen lines where the screen has room for them beside the titles; on a screen the
        // titles nearly fill (the offscreen one is 600 pixels high) the page gives way, down to a
        // few lines.
        const int line = label->fontMetrics().lineSpacing();
        int titles = 0;
        // The title buttons are direct children of the tool box, so the option keeps buttons
        // nested deeper out of the sum.
        for (QAbstractButton* b : d.toolBox()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
            titles += b->height();
        // With a line spacing of 16 pixels, for example, fifteen lines and the margin of 200 need
        // 440 pixels beside the titles. With less than that, the viewport must still show 48
        // pixels, and the whole area may take no more than 64.
        if (d.screen()->availableGeometry().height() - titles >= 15 * line + 200) {
            EXPECT_GE(area->viewport()->height(), 15 * line);
        } else {
            EXPECT_GE(area->viewport()->height(), 3 * line);
            EXPECT_LE(area->height(), 4 * line);
        }
    }
}
