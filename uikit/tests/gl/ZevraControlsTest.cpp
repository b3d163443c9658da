// The kit's dark ZevraControls module (and the light button) in a real Qt Quick window.

#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <memory>

namespace {

// Searches depth first through the visual children, starting with the root itself, and returns the
// first item whose objectName matches, or null. Several controls can hold parts of the same name,
// so a test with more than one control passes the control itself as the root.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Loads a snippet of QML into a shown window of the same size, so item coordinates double as
// window coordinates. A failed load leaves root null, which is why the tests assert root before
// using anything else.
class ControlsView
{
public:
    explicit ControlsView(const QByteArray &body, const QString &variant = QStringLiteral("dark"))
    {
        zuiInitialize();
        // The variant picks the directory from which "import ZevraControls 1.0" is resolved, so
        // the path has to be in place before the component is compiled.
        view.engine()->addImportPath(QStringLiteral("qrc:/UI/qml/") + variant);
        // White marks whatever the QML leaves unpainted; AllControlsForReview relies on it to tell
        // a painted scene from an empty window.
        view.setColor(Qt::white);
        QQmlComponent component(view.engine());
        // The imports are put in front here, so a body starts directly with its root object, and
        // line numbers in QML errors count these three lines too.
        component.setData("import QtQuick 2.2\nimport QtQuick.Controls 1.1\nimport ZevraControls 1.0\n"
                              + body,
                          QUrl(QStringLiteral("qrc:/test.qml")));
        // create() hands ownership to the caller. The cast also gives null when the root object is
        // not an Item.
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so the failure is
        // recorded here and the early return below leaves the window unshown.
        EXPECT_TRUE(root) << component.errorString().toStdString();
        if (!root)
            return;
        // Sets only the visual parent, without which the item would not be drawn; the unique_ptr
        // stays the owner.
        root->setParentItem(view.contentItem());
        view.resize(int(root->width()), int(root->height()));
        view.show();
        // Grabs and mouse moves need a window that is really on screen, so wait for the exposure.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QQuickItem *item(const char *name) { return findItem(root.get(), QString::fromLatin1(name)); }
    // RGB32 pixels read back with full alpha, so they can be compared directly with qRgb() values.
    QImage grab() { return view.grabWindow().convertToFormat(QImage::Format_RGB32); }

    QQuickView view;
    // Declared after the view so that it is destroyed first, while the engine that created it
    // still exists.
    std::unique_ptr<QQuickItem> root;
};

// Takes the green channel to stand for all three, which is enough for neutral greys. The
// coordinates are image pixels and match item coordinates at a device pixel ratio of 1.
int grey(const QImage &img, int x, int y)
{
    return qGreen(img.pixel(x, y));
}

class ZevraControls : public ::testing::Test
{
protected:
    // Qt reads this variable when it sets up its render loop for the first window, so it is set
    // before any test builds a view. The basic loop renders on the GUI thread.
    static void SetUpTestSuite() { qputenv("QSG_RENDER_LOOP", "basic"); }
};

} // namespace

TEST_F(ZevraControls, HighlightedButtonKeepsTheHoverColours)
{
    ControlsView v("Item { width: 240; height: 100\n"
                   "  Button { objectName: 'lit'; x: 10; y: 10; width: 100; height: 30; text: 'Apply'; highlighted: true }\n"
                   "  Button { objectName: 'plain'; x: 10; y: 60; width: 100; height: 30; text: 'Cancel' }\n"
                   "}\n");
    ASSERT_TRUE(v.root);
    QQuickItem *lit = v.item("lit");
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->property("highlighted").toBool(), true);

    // Top row inside the border: (0.59) when lit, (0.35) otherwise.
    QImage img = v.grab();
    // Row 11 is the first row below the border of a button at y 10. The expected greys are 0.59 *
    // 255 = 150 and 0.35 * 255 = 89.
    EXPECT_NEAR(grey(img, 60, 11), 150, 3);
    EXPECT_NEAR(grey(img, 60, 61), 89, 3);

    // The first hover shows that the plain button reaches the same 150 that the lit one has
    // without the mouse.
    QTest::mouseMove(&v.view, QPoint(60, 75)); // over the plain button
    img = v.grab();
    EXPECT_NEAR(grey(img, 60, 61), 150, 3);
    QTest::mouseMove(&v.view, QPoint(60, 25)); // over the lit one, then away
    // This point lies right of both buttons, which end at x 110. Leaving must return the plain
    // button to 89 but not the lit one.
    QTest::mouseMove(&v.view, QPoint(200, 50));
    img = v.grab();
    EXPECT_NEAR(grey(img, 60, 11), 150, 3);
    EXPECT_NEAR(grey(img, 60, 61), 89, 3);
    // Row 38 is the last one above the bottom border at 39. 0.47 * 255 is 120, and the tolerance
    // is wider because the row need not lie exactly at the gradient's end.
    EXPECT_NEAR(grey(img, 60, 38), 120, 8); // the gradient's lower end (0.47)
    EXPECT_EQ(grey(img, 10, 20), 0);          // the black border
}

TEST_F(ZevraControls, DisabledCheckBoxShowsTheDisabledPictureOfEachState)
{
    ControlsView v("Item { width: 200; height: 40\n"
                   "  CheckBox { objectName: 'box'; x: 5; y: 5; text: 'Grid'; partiallyCheckedEnabled: true }\n"
                   "}\n");
    ASSERT_TRUE(v.root);
    QQuickItem *box = v.item("box");
    ASSERT_TRUE(box);
    // Covers each of the three states both enabled and disabled, so a picture that follows only
    // one of the two properties fails.
    const struct
    {
        int state;
        bool enabled;
        const char *picture;
    } cases[] = {
        {Qt::Unchecked, true, "qrc:/UI/checkbox_unchecked.png"},
        {Qt::Checked, true, "qrc:/UI/checkbox_checked.png"},
        {Qt::PartiallyChecked, true, "qrc:/UI/checkbox_indeterminate.png"},
        {Qt::Unchecked, false, "qrc:/UI/checkbox_unchecked_disabled.png"},
        {Qt::Checked, false, "qrc:/UI/checkbox_checked_disabled.png"},
        {Qt::PartiallyChecked, false, "qrc:/UI/checkbox_indeterminate_disabled.png"},
    };
    for (const auto &c : cases) {
        box->setEnabled(c.enabled);
        QQmlProperty::write(box, QStringLiteral("checkedState"), c.state);
        // Stops here if the state was not taken, since the checks below would then judge the wrong
        // picture.
        ASSERT_EQ(box->property("checkedState").toInt(), c.state);
        QQuickItem *picture = v.item("indicatorPicture");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->property("source").toUrl().toString(), QString::fromLatin1(c.picture));
        // Checked besides the source because a URL can be right while its resource is missing. No
        // events are processed in between, so the picture must be loaded by the time the write
        // returns.
        EXPECT_EQ(picture->property("status").toInt(), 1) << c.picture << " did not load"; // Ready
        QQuickItem *label = v.item("label");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("color").value<QColor>().rgb(),
                  c.enabled ? qRgb(255, 255, 255) : qRgb(128, 128, 128));
    }
}

TEST_F(ZevraControls, ComboBoxArrowOnlyWithAPopUpMenu)
{
    ControlsView v("Item { width: 400; height: 40\n"
                   "  ComboBox { objectName: 'none'; x: 5; y: 5; model: ['Equirectangular', 'Planar']; menu: null }\n"
                   "  ComboBox { objectName: 'menu'; x: 200; y: 5; model: ['Equirectangular', 'Planar'] }\n"
                   "}\n");
    ASSERT_TRUE(v.root);
    QQuickItem *none = v.item("none");
    QQuickItem *withMenu = v.item("menu");
    ASSERT_TRUE(none && withMenu);
    // Both boxes contain items with the same names, so each search starts at its own box; v.item()
    // would return the first box's arrow for both.
    QQuickItem *arrowNone = findItem(none, QStringLiteral("dropdownArrow"));
    QQuickItem *arrowMenu = findItem(withMenu, QStringLiteral("dropdownArrow"));
    ASSERT_TRUE(arrowNone && arrowMenu);
    // isVisible() is the effective visibility, so a hidden parent of the arrow counts as well.
    EXPECT_FALSE(arrowNone->isVisible());
    EXPECT_TRUE(arrowMenu->isVisible());
    QQuickItem *label = findItem(none, QStringLiteral("label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Equirectangular"));
    EXPECT_EQ(label->property("color").value<QColor>(), QColor(Qt::white));
    // The QML gives no height, so this checks the one the style supplies without a menu.
    EXPECT_GE(none->height(), 21.0);
}

// A disabled button or list box still reads: its label against the button's face behind it, at
// the label's height, reaches a contrast of 3:1 (relative luminances, sRGB).
TEST_F(ZevraControls, DisabledLabelsReadOnTheirFaces)
{
    ControlsView v("Item { width: 240; height: 80\n"
                   "  Button { objectName: 'button'; x: 10; y: 10; width: 100; height: 24; text: 'Apply'; enabled: false }\n"
                   "  ComboBox { objectName: 'combo'; x: 10; y: 45; width: 150; model: ['1:1', '4:3']; enabled: false }\n"
                   "}\n");
    ASSERT_TRUE(v.root);
    // Undoes the sRGB transfer curve for each channel, then weights the channels by their share in
    // brightness. Grey 128, for example, comes to about 0.216 rather than 0.5.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const QImage img = v.grab();
    for (const char *name : {"button", "combo"}) {
        SCOPED_TRACE(name);
        QQuickItem *control = v.item(name);
        ASSERT_TRUE(control);
        QQuickItem *label = findItem(control, QStringLiteral("label"));
        ASSERT_TRUE(label);
        // The colour is read from the property because antialiased glyph pixels are blends of text
        // and face.
        const QRgb text = label->property("color").value<QColor>().rgb();
        // Three pixels in from the left edge is past the border and at half the height; for the
        // button that is (13, 22). The height matters because the face is a gradient.
        const QPoint face = control->mapToScene(QPointF(3, control->height() / 2)).toPoint();
        const QRgb back = img.pixel(face);
        // With the 0.05 added to both, white on black gives 1.05 / 0.05 = 21. Dividing the larger
        // by the smaller makes the order of text and face irrelevant.
        const double a = luminance(text) + 0.05, b = luminance(back) + 0.05;
        EXPECT_GE(std::max(a, b) / std::min(a, b), 3.0)
            << QColor(text).name().toStdString() << " on " << QColor(back).name().toStdString();
        // Still told apart from an enabled label.
        EXPECT_NE(text, qRgb(255, 255, 255));
    }
}

TEST_F(ZevraControls, AllControlsForReview)
{
    ControlsView v("Rectangle { width: 420; height: 150; color: '#303030'\n"
                   "  Column { x: 10; y: 10; spacing: 8\n"
                   "    Row { spacing: 8\n"
                   "      Button { text: 'Apply'; highlighted: true; width: 80 }\n"
                   "      Button { text: 'Cancel'; width: 80 }\n"
                   "      Button { text: 'Off'; enabled: false; width: 80 }\n"
                   "    }\n"
                   "    Row { spacing: 12\n"
                   "      CheckBox { text: 'Grid'; checked: true }\n"
                   "      CheckBox { text: 'Numbers' }\n"
                   "      CheckBox { text: 'Half'; partiallyCheckedEnabled: true; checkedState: Qt.PartiallyChecked }\n"
                   "      CheckBox { text: 'Off'; checked: true; enabled: false }\n"
                   "    }\n"
                   "    Row { spacing: 8\n"
                   "      ComboBox { model: ['Equirectangular', 'Planar']; width: 150 }\n"
                   "      SpinBox { value: 42; width: 80 }\n"
                   "      Slider { value: 0.4; width: 120 }\n"
                   "    }\n"
                   "  }\n"
                   "}\n");
    ASSERT_TRUE(v.root);
    const QImage img = v.grab();
    img.save(ztest::reviewPath("zevra-controls-dark.png"));
    // (5, 5) lies in the margin left of and above the column, so it shows the rectangle's own
    // colour once the scene is painted, not the window's white.
    EXPECT_NE(img.pixel(5, 5), qRgb(255, 255, 255));

    // Each view has its own engine, so the light module can be loaded while the dark view is still
    // alive.
    ControlsView light("Rectangle { width: 120; height: 40; color: '#808080'\n"
                       "  Button { objectName: 'b'; x: 10; y: 10; width: 100; text: 'Light' }\n"
                       "}\n",
                       QStringLiteral("light"));
    ASSERT_TRUE(light.root);
    QQuickItem *background = light.item("background");
    ASSERT_TRUE(background);
    // The implicit height is the style's own wish and does not depend on the size the button is
    // given.
    EXPECT_EQ(background->implicitHeight(), 20.0);
    light.grab().save(ztest::reviewPath("zevra-controls-light.png"));
}
