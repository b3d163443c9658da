// The preview's small parts: the grid painter, the check-state helper of trees, the external
// editor notice, the busy animation and the "hdpi" image provider.

#include "preview/PreviewGrid.h"
#include "preview/QMLHighDpiProvider.h"
#include "preview/UIVmgVersion.h"
#include "preview/ZuiLabelAnimation.h"
#include "shell/AppResources.h"

#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

namespace {

// The size makes the eighths fall on whole pixels, 100 apart across and 50 down, so the tests can
// name exact columns and rows. The painter is ended before the image is handed back.
QImage gridPicture()
{
    QImage img(800, 400, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    drawPreviewGrid(&p, QRect(0, 0, 800, 400));
    p.end();
    return img;
}

// Grey level of black at alpha 224 over white, of (176, 176, 176) and of (64, 64, 64).
constexpr int kDashGrey = 31, kLight = 186, kDark = 87;

// Two levels of play for rounding while blending. Light, for example, is (176 * 224 + 255 * 31) /
// 255 = 185.6.
bool near(int value, int expected)
{
    return std::abs(value - expected) <= 2;
}

} // namespace

TEST(PreviewGrid, EighthsDashedAndACentreCrossWithADarkEdge)
{
    const QImage img = gridPicture();
    img.save(ztest::reviewPath(QStringLiteral("preview_grid_800x400.png")));
    // Columns probed at y = 20 and rows at x = 20 (away from every other line).
    auto columnGreys = [&](int x) {
        std::set<int> greys;
        // Collects the distinct greys along one column. Rows crossed by a horizontal line are left
        // out: multiples of 50, and row 199 with the dark edge of the centre line. Their colour
        // would otherwise pass for part of the column.
        for (int y = 0; y < 400; ++y)
            if (y % 50 != 0 && (y + 1) % 200 != 0)
                greys.insert(qRed(img.pixel(x, y)));
        return greys;
    };
    auto rowGreys = [&](int y) {
        std::set<int> greys;
        // The same for a row, leaving out the multiples of 100 and column 399 beside the vertical
        // centre line.
        for (int x = 0; x < 800; ++x)
            if (x % 100 != 0 && (x + 1) % 400 != 0)
                greys.insert(qRed(img.pixel(x, y)));
        return greys;
    };
    for (int x : {100, 200, 300, 500, 600, 700}) {
        const std::set<int> g = columnGreys(x);
        // A dashed line must show both white gaps and dark dashes. A solid line would lack the
        // 255, an absent one the dark grey.
        EXPECT_TRUE(g.count(255) && std::any_of(g.begin(), g.end(), [](int v) { return near(v, kDashGrey); }))
            << "dashed column " << x;
    }
    for (int y : {50, 100, 150, 250, 300, 350}) {
        const std::set<int> g = rowGreys(y);
        EXPECT_TRUE(g.count(255) && std::any_of(g.begin(), g.end(), [](int v) { return near(v, kDashGrey); }))
            << "dashed row " << y;
    }
    for (int y = 0; y < 400; y += 7) {
        // Skips the crossings, where two half-transparent lines lie on top of each other and the
        // grey is neither of the two expected ones.
        if (y % 50 == 0 || y == 199)
            continue;
        // The cross is two pixels wide: the light line at the middle, 400, and its dark edge one
        // pixel before it, at 399.
        EXPECT_TRUE(near(qRed(img.pixel(400, y)), kLight)) << y;
        EXPECT_TRUE(near(qRed(img.pixel(399, y)), kDark)) << y;
    }
    for (int x = 1; x < 800; x += 7) {
        if (x % 100 == 0 || x == 399)
            continue;
        EXPECT_TRUE(near(qRed(img.pixel(x, 200)), kLight)) << x;
        EXPECT_TRUE(near(qRed(img.pixel(x, 199)), kDark)) << x;
    }
    // Nothing else is drawn.
    for (int x : {0, 99, 101, 398, 401, 799})
        EXPECT_EQ(qRed(img.pixel(x, 20)), 255) << x;
    // Probes the outer border and the pixels on both sides of some lines, so a line that is
    // shifted or too thick is noticed.
    for (int y : {0, 49, 51, 198, 201, 399})
        EXPECT_EQ(qRed(img.pixel(20, y)), 255) << y;
}

TEST(PreviewGrid, OffsetRectangleUsesItsOwnBounds)
{
    QImage img(300, 200, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // A QRect made from two corners includes both, hence 80 x 40. The centre is at 20 + 40 = 60
    // and 10 + 20 = 30, with the dark edge at 59 and 29.
    drawPreviewGrid(&p, QRect(QPoint(20, 10), QPoint(99, 49))); // 80 x 40
    p.end();
    EXPECT_TRUE(near(qRed(img.pixel(60, 12)), kLight));
    EXPECT_TRUE(near(qRed(img.pixel(59, 12)), kDark));
    EXPECT_TRUE(near(qRed(img.pixel(22, 30)), kLight));
    EXPECT_TRUE(near(qRed(img.pixel(22, 29)), kDark));
    // Row 30 is the centre line's own row, so a line drawn across the whole image instead of the
    // rectangle would be caught here.
    EXPECT_EQ(qRed(img.pixel(150, 30)), 255); // outside the rectangle
}

namespace {

Qt::CheckState stateFrom(char c)
{
    return c == 'x' ? Qt::Checked : c == 'p' ? Qt::PartiallyChecked : Qt::Unchecked;
}

} // namespace

TEST(ChildrenCheckState, ParentsFollowTheirLeavesUpToTheTop)
{
    struct Case
    {
        const char* leaves; // check states of the three leaves: x ticked, o not, p partly
        Qt::CheckState parent;
    };
    const Case cases[] = {
        {"xxx", Qt::Checked},          {"xox", Qt::PartiallyChecked}, {"ooo", Qt::Unchecked},
        {"xoo", Qt::PartiallyChecked}, {"pooo", Qt::PartiallyChecked},
    };
    for (const Case& c : cases) {
        QTreeWidget tree;
        auto* top = new QTreeWidgetItem(&tree);
        auto* parent = new QTreeWidgetItem(top);
        auto* sibling = new QTreeWidgetItem(top);
        top->setCheckState(0, Qt::Unchecked);
        parent->setCheckState(0, Qt::Unchecked);
        // The ticked sibling makes the top item depend on more than the parent: for "ooo" the
        // parent is unticked, yet the top is partly ticked. Only a fully ticked parent gives a
        // ticked top.
        sibling->setCheckState(0, Qt::Checked);
        QTreeWidgetItem* last = nullptr;
        for (const char* l = c.leaves; *l; ++l) {
            last = new QTreeWidgetItem(parent);
            last->setCheckState(0, stateFrom(*l));
        }
        // Only the last leaf is passed, so the helper has to look at its siblings to find the
        // parent's state and then climb on to the top item. The leaf itself keeps its state.
        childrenCheckState(last);
        EXPECT_EQ(parent->checkState(0), c.parent) << c.leaves;
        const Qt::CheckState expectedTop = c.parent == Qt::Checked ? Qt::Checked : Qt::PartiallyChecked;
        EXPECT_EQ(top->checkState(0), expectedTop) << c.leaves;
        EXPECT_EQ(last->checkState(0), stateFrom(c.leaves[strlen(c.leaves) - 1])) << "leaf kept";
    }
    // An only child partly ticked makes its parent partly ticked.
    QTreeWidget tree;
    auto* top = new QTreeWidgetItem(&tree);
    auto* only = new QTreeWidgetItem(top);
    top->setCheckState(0, Qt::Checked);
    only->setCheckState(0, Qt::PartiallyChecked);
    childrenCheckState(only);
    EXPECT_EQ(top->checkState(0), Qt::PartiallyChecked);
}

TEST(ChildrenCheckState, ChildlessTopLevelItemIsLeftAsItIs)
{
    QTreeWidget tree;
    auto* top = new QTreeWidgetItem(&tree);
    // With neither children nor a parent there is nothing to derive a state from, so the item must
    // keep its own, whichever it is.
    for (Qt::CheckState s : {Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked}) {
        top->setCheckState(0, s);
        childrenCheckState(top);
        EXPECT_EQ(top->checkState(0), s);
    }
    childrenCheckState(nullptr); // nothing to do
}

TEST(UIVmgVersion, FormAndAnswerWhateverTheWayItCloses)
{
    UIVmgVersion notice;
    EXPECT_EQ(notice.objectName(), "UIVmgVersion");
    EXPECT_EQ(notice.size(), QSize(279, 108));
    EXPECT_EQ(notice.windowTitle(), "Velmora version");
    const UIVmgVersion::Form& f = notice.form();
    EXPECT_EQ(f.label->textFormat(), Qt::RichText);
    EXPECT_TRUE(f.label->text().contains("To edit stiching in external editor,"));
    EXPECT_TRUE(f.label->text().contains("font-weight:600;\">Velmora Tarsa 4.2 </span>"));
    EXPECT_TRUE(f.label->text().contains("must be the lastest version installed."));
    EXPECT_EQ(f.checkBoxShow->text(), "do not show this again");
    EXPECT_FALSE(f.checkBoxShow->isChecked());
    EXPECT_EQ(f.buttonBox->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(notice.showAgain());

    notice.show();
    notice.grab().save(ztest::reviewPath(QStringLiteral("preview_vmg_notice.png")));

    // Ticked, then closed with the window's close button: the answer is still the box's.
    QTimer::singleShot(0, &notice, [&] {
        // A timer of 0 fires once the event loop inside exec() runs. It must be set before exec(),
        // which does not return until the dialog is closed.
        f.checkBoxShow->setChecked(true);
        notice.close();
    });
    const int result = notice.exec();
    // Closing the window counts as a rejection in QDialog. The answer is read from the check box
    // all the same, so the caller need not look at the result code.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(notice.showAgain());

    // Unticked and accepted with OK.
    QTimer::singleShot(0, &notice, [&] {
        f.checkBoxShow->setChecked(false);
        f.buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    // The same dialog is run a second time, so the answer must follow the box's present state and
    // not the one from the first run.
    EXPECT_EQ(notice.exec(), QDialog::Accepted);
    EXPECT_TRUE(notice.showAgain());
}

TEST(ZuiLabelAnimation, CyclesTwelveFramesAndRunsOnlyWhileShown)
{
    // Registers the application's resources before the label is built, as the frames are expected
    // to be there right after construction.
    appInitResources();
    ZuiLabelAnimation label;
    ASSERT_EQ(label.frames().size(), 12);
    for (const QPixmap& p : label.frames())
        EXPECT_FALSE(p.isNull());
    EXPECT_EQ(label.interval(), 100);
    EXPECT_EQ(label.size(), label.frames().first().size());

    label.scaleFrames(0.33);
    // The frames are 64 pixels square, and 64 * 0.33 = 21.12 rounds to 21. The label's minimum
    // size follows the scaled frames.
    const QSize scaled(qRound(64 * 0.33), qRound(64 * 0.33));
    for (const QPixmap& p : label.frames())
        EXPECT_EQ(p.size(), scaled);
    EXPECT_EQ(label.minimumSize(), scaled);

    label.hide();
    EXPECT_FALSE(label.isRunning());
    label.show();
    EXPECT_TRUE(label.isRunning());

    // Frames in order, back to the first after the twelfth.
    for (int i = 0; i < 25; ++i) {
        // 25 steps go through the twelve frames twice and end on the first again. No event loop
        // runs here, so the label's timer cannot step in between.
        label.changeImage();
        const int shown = i % 12;
        EXPECT_EQ(label.pixmap()->toImage(), label.frames().at(shown).toImage()) << i;
        // After the last frame the next index is 12, one past the end. The return to 0 happens in
        // the following changeImage(), so code reading the index must allow for 12.
        EXPECT_EQ(label.nextIndex(), shown + 1);
    }
    label.setRunning(false);
    EXPECT_FALSE(label.isRunning());
    label.setRunning(true);
    EXPECT_TRUE(label.isRunning());
    // With an empty list the animation must refuse to start, and changeImage() must not index into
    // the list.
    label.setFrames({}, 50);
    label.setRunning(true);
    EXPECT_FALSE(label.isRunning()); // nothing to show
    label.changeImage();             // and nothing breaks
}

TEST(QMLHighDpiProvider, IgnoresTheRequestedSize)
{
    zuiInitialize();
    appInitResources();
    QMLHighDpiProvider provider;
    EXPECT_EQ(provider.imageType(), QQuickImageProvider::Pixmap);
    EXPECT_EQ(provider.flags(), QQmlImageProviderBase::Flags());
    // An odd starting value shows whether the provider writes to the size: it must still be -7 x
    // -7 afterwards. The pixmap keeps its natural 32 x 32 although 5 x 9 is requested.
    QSize size(-7, -7);
    const QPixmap p = provider.requestPixmap(QStringLiteral("UI:spot.png"), &size, QSize(5, 9));
    EXPECT_EQ(p.size(), QSize(32, 32));
    EXPECT_EQ(size, QSize(-7, -7));
    // A null size pointer is allowed, and a name that cannot be loaded gives a null pixmap.
    EXPECT_TRUE(provider.requestPixmap(QStringLiteral("UI:no-such.png"), nullptr, QSize()).isNull());
}
