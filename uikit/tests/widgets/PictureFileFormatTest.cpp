/*
 * Checks a group box that ties a list of picture formats to its compression, bit depth, DPI and
 * alpha controls. A helper struct finds the inner widgets by object name and imitates a user's
 * pick from the list. Choosing a format rewrites the compression list and its label, enables the
 * depths the format allows and decides whether alpha removal is offered. The tests keep apart the
 * silent route through selectFormat() from the user's route, which emits Changed. Hiding a format
 * refills the list without touching the other controls.
 */
#include "widgets/FileFormat.h"
#include "widgets/ZuiGroupBoxPictureFileFormat.h"
#include "widgets/ZuiWidgetTool.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The kit's resources are registered before the box is built.
struct UiKitReady
{
    UiKitReady() { ensureUiKitResources(); }
};

// Bases are constructed before members, so inheriting UiKitReady registers the resources ahead of
// `box`; a call in a constructor body here would come too late.
struct FormatBox : UiKitReady
{
    ZuiGroupBoxPictureFileFormat box;
    // The lookups rely on the object names inside the box. Renaming a child there makes
    // findChild() return null.
    QComboBox* formats() const { return box.findChild<QComboBox*>(QStringLiteral("comboBoxFormat")); }
    QComboBox* comp() const { return box.findChild<QComboBox*>(QStringLiteral("comboBoxComp")); }
    QLabel* compLabel() const { return box.findChild<QLabel*>(QStringLiteral("labelComp")); }
    QCheckBox* alphaBox() const { return box.findChild<QCheckBox*>(QStringLiteral("checkBoxRemoveAlphaChannel")); }
    QRadioButton* depthButton(int bits) const
    {
        // 16 gives the name "radioButton16Bits".
        return box.findChild<QRadioButton*>(QStringLiteral("radioButton%1Bits").arg(bits));
    }
    QStringList listed() const
    {
        QStringList l;
        // Each entry carries its FileFormat pointer as item data, so the extensions come out in
        // display order without parsing the visible text.
        for (int i = 0; i < formats()->count(); ++i)
            l << formats()->itemData(i).value<FileFormat*>()->extension;
        return l;
    }
    // The user picks the entry for `extension` in the list.
    void activate(const QString& extension)
    {
        const int i = listed().indexOf(extension);
        // A failed ASSERT leaves this helper but not the calling test.
        ASSERT_GE(i, 0);
        formats()->setCurrentIndex(i);
        // Qt emits activated for a user's choice and not for setCurrentIndex(), so the slot is
        // called by name. The name and the int argument must match its signature.
        QMetaObject::invokeMethod(&box, "on_comboBoxFormat_activated", Q_ARG(int, i));
    }
};

} // namespace


TEST(PictureFileFormat, FreshBoxShowsJpegAndListsSevenFormats)
{
    FormatBox f;
    EXPECT_EQ(f.box.formatName(), QStringLiteral("jpg"));
    EXPECT_EQ(f.box.depth(), 8);
    EXPECT_EQ(f.box.compression(), 12);
    EXPECT_EQ(f.box.dpi(), 0);
    EXPECT_FALSE(f.box.removeAlpha());
    EXPECT_FALSE(f.alphaBox()->isEnabled());
    EXPECT_EQ(f.compLabel()->text(), QStringLiteral("Quality:"));
    EXPECT_EQ(f.comp()->currentText(), QStringLiteral("12) Maximum"));
    EXPECT_EQ(f.listed(), (QStringList{"exr", "hdr", "jpg", "zro", "png", "psd", "tif"}));
    EXPECT_EQ(f.formats()->itemText(0), QStringLiteral("EXR by ILM (*.exr)"));
    EXPECT_EQ(f.formats()->maxVisibleItems(), 15);
    // Eight formats are known though seven are listed; the remaining one is dpx, which
    // showFormat() brings into the list in a later test.
    EXPECT_EQ(f.box.formats().size(), 8);
    EXPECT_EQ(f.box.title(), QStringLiteral("Format"));

    // The size hint is used, but with at least 276 by 159 pixels.
    f.box.resize(f.box.sizeHint().expandedTo(QSize(276, 159)));
    EXPECT_TRUE(f.box.grab().save(ztest::reviewPath(QStringLiteral("picture_format_box.png"))));
}

TEST(PictureFileFormat, SelectFormatNormalisesAndKeepsThePsbName)
{
    FormatBox f;
    QSignalSpy changed(&f.box, &ZuiGroupBoxPictureFileFormat::Changed);
    // The rows run on one box and depend on their order. "PSB" asked for while tif is current
    // gives psb, but "psb" asked for while psd is current leaves psd.
    const std::pair<const char*, const char*> cases[] = {
        {"JPEG", "jpg"}, {"tiff", "tif"}, {"PSB", "psb"}, {"psb", "psb"}, {"psd", "psd"},
        {"psb", "psd"},  // current "psd": the key equals, nothing changes
        {"bmp", "psd"},  // unknown key
        {"HDR", "hdr"},
    };
    for (const auto& c : cases) {
        f.box.selectFormat(QLatin1String(c.first));
        EXPECT_EQ(f.box.formatName(), QLatin1String(c.second)) << c.first;
    }
    EXPECT_EQ(changed.count(), 0) << "selectFormat applies without Changed";
    EXPECT_EQ(f.box.formats().size(), 8);

    // HDR: only 32 bits, an empty but enabled compression list.
    EXPECT_FALSE(f.depthButton(8)->isEnabled());
    EXPECT_FALSE(f.depthButton(16)->isEnabled());
    EXPECT_TRUE(f.depthButton(32)->isEnabled());
    // The box started at 8 bits, which HDR doesn't allow, so the depth has moved to the one
    // enabled button.
    EXPECT_EQ(f.box.depth(), 32);
    EXPECT_EQ(f.comp()->count(), 0);
    EXPECT_TRUE(f.comp()->isEnabled());
    EXPECT_EQ(f.box.compression(), 0);
    EXPECT_EQ(f.compLabel()->text(), QStringLiteral("Compression:"));

    f.box.selectFormat(QStringLiteral("zro"));
    // A single entry leaves nothing to choose, so the list is disabled, unlike the empty list of
    // HDR above.
    EXPECT_EQ(f.comp()->count(), 1);
    EXPECT_FALSE(f.comp()->isEnabled());
    f.box.selectFormat(QStringLiteral("exr"));
    EXPECT_EQ(f.comp()->currentText(), QStringLiteral("ZIPS"));
    EXPECT_EQ(f.box.compression(), 3);
}

TEST(PictureFileFormat, ActivationResetsCompressionAndSettersIgnoreBadValues)
{
    FormatBox f;
    // JPEG has the qualities 1 to 12, so 0 and 13 lie just outside on either side and both are
    // ignored.
    f.box.setCompression(0);
    f.box.setCompression(13);
    EXPECT_EQ(f.box.compression(), 12);
    f.box.setCompression(3);
    EXPECT_EQ(f.box.compression(), 3);
    f.box.setCompression(12);
    EXPECT_EQ(f.comp()->currentText(), QStringLiteral("12) Maximum"));
    // 3 would also be valid for PNG with its 7 entries, so finding 7 after the activation below
    // shows a reset and not a value carried over.
    f.box.setCompression(3);

    // There is no 24-bit button, so the depth stays where it was.
    f.box.setDepth(24);
    EXPECT_EQ(f.box.depth(), 8);

    QSignalSpy changed(&f.box, &ZuiGroupBoxPictureFileFormat::Changed);
    QSignalSpy alpha(&f.box, &ZuiGroupBoxPictureFileFormat::updateAlpha);
    f.activate(QStringLiteral("png"));
    // Just a lower bound is held here, as the helper both moves the index and calls the slot.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(f.comp()->count(), 7);
    EXPECT_EQ(f.comp()->currentText(), QStringLiteral("7) Maximum"));
    EXPECT_EQ(f.compLabel()->text(), QStringLiteral("Compression:"));
    EXPECT_EQ(f.box.compression(), 7);
    // Unlike Changed, updateAlpha must come exactly once for one pick.
    ASSERT_EQ(alpha.count(), 1);
    EXPECT_EQ(alpha.at(0).at(1).toBool(), true);

    // Compression and alpha changes do not emit Changed; depth clicks and DPI changes do.
    changed.clear();
    f.box.setCompression(2);
    f.alphaBox()->click();
    EXPECT_EQ(changed.count(), 0);
    // Depth 16 is open to PNG; the click is a real change from 8 and so counts once. The DPI
    // change from 0 to 300 adds the second signal.
    QTest::mouseClick(f.depthButton(16), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.box.depth(), 16);
    f.box.setDpi(300);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(f.box.dpi(), 300);
}

TEST(PictureFileFormat, RemoveAlphaFollowsTheBoxOnlyWhereOffered)
{
    FormatBox f;
    f.box.setRemoveAlpha(true);
    EXPECT_FALSE(f.alphaBox()->isChecked()) << "JPEG offers no choice";

    f.box.selectFormat(QStringLiteral("png"));
    // This points to the box's own entry, so later changes to the format's flags can be read
    // through it.
    FileFormat* png = f.box.format(QStringLiteral("png"));
    // The box gets checked while its signals are held back, so the format's HasAlpha flag isn't
    // updated. removeAlpha() and the flag disagree until the user clicks.
    f.box.setRemoveAlpha(true);
    EXPECT_TRUE(f.box.removeAlpha());
    EXPECT_TRUE(png->flags.testFlag(FileFormat::HasAlpha)) << "setRemoveAlpha holds the box's signals";
    // The box is checked at this point, so the first click clears it and leaves HasAlpha set; the
    // second click checks it again and takes the flag away.
    f.alphaBox()->click();
    EXPECT_FALSE(f.box.removeAlpha());
    EXPECT_TRUE(png->flags.testFlag(FileFormat::HasAlpha));
    f.alphaBox()->click();
    EXPECT_TRUE(f.box.removeAlpha());
    EXPECT_FALSE(png->flags.testFlag(FileFormat::HasAlpha)) << "a checked box clears HasAlpha";
    EXPECT_FALSE(f.box.alphaEnabled());

    for (const char* ext : {"jpg", "exr", "zro"}) {
        // Each round goes back to PNG and checks the box again, so that the false afterwards comes
        // from switching to `ext`.
        f.box.selectFormat(QStringLiteral("png"));
        f.box.setRemoveAlpha(true);
        f.box.selectFormat(QLatin1String(ext));
        EXPECT_FALSE(f.box.removeAlpha()) << ext;
        EXPECT_FALSE(f.alphaBox()->isEnabled()) << ext;
    }
    f.box.selectFormat(QStringLiteral("tif"));
    EXPECT_TRUE(f.alphaBox()->isEnabled());
}

TEST(PictureFileFormat, HidingTheCurrentFormatLeavesTheWidgetsOnIt)
{
    FormatBox f;
    QSignalSpy changed(&f.box, &ZuiGroupBoxPictureFileFormat::Changed);
    // The name is normalised as in selectFormat(), so "JPEG" unlists jpg. After the refill the
    // name comes from the first entry, exr, while quality label and list still belong to JPEG.
    f.box.hideFormat(QStringLiteral("JPEG"));
    EXPECT_EQ(f.listed(), (QStringList{"exr", "hdr", "zro", "png", "psd", "tif"}));
    EXPECT_EQ(f.box.formatName(), QStringLiteral("exr"));
    EXPECT_EQ(f.compLabel()->text(), QStringLiteral("Quality:")) << "the widgets still show JPEG";
    EXPECT_EQ(f.comp()->count(), 12);
    EXPECT_EQ(changed.count(), 0) << "the refill holds the list's signals";

    f.box.hideFormat(QStringLiteral("bmp"));
    // dpx lands at the front and shifts exr from index 0 to 1. The current format is kept by
    // identity and not by position.
    f.box.showFormat(QStringLiteral("dpx"));
    EXPECT_EQ(f.listed().first(), QStringLiteral("dpx"));
    EXPECT_EQ(f.box.formatName(), QStringLiteral("exr")) << "the remembered format stays current";

    // The render page's list: JPEG, PNG and TIFF.
    FormatBox page;
    // jpg is current and isn't among the hidden ones, so it survives four refills.
    for (const char* ext : {"hdr", "psd", "exr", "zro"})
        page.box.hideFormat(QLatin1String(ext));
    EXPECT_EQ(page.listed(), (QStringList{"jpg", "png", "tif"}));
    EXPECT_EQ(page.box.formatName(), QStringLiteral("jpg"));

    // The full display text is accepted here, and so is the alias "tiff" further down.
    page.box.selectFormatByText(QStringLiteral("TIFF Tagged Image File Format (*.tif *.tiff)"));
    EXPECT_EQ(page.box.formatName(), QStringLiteral("tif"));
    EXPECT_EQ(page.comp()->currentText(), QStringLiteral("ZIP"));
    page.box.selectFormatByText(QStringLiteral("tiff"));
    EXPECT_EQ(page.box.formatName(), QStringLiteral("tif"));

    // Every format unlisted: no current format.
    for (FileFormat* fmt : page.box.formats())
        page.box.hideFormat(fmt->extension);
    // With an empty list there is no current entry, and both getters have to cope with that: an
    // empty name and false.
    EXPECT_EQ(page.box.formatName(), QString());
    EXPECT_FALSE(page.box.removeAlpha());
}

TEST(PictureFileFormat, HelpWindowHoldsTheLimitsTable)
{
    FormatBox f;
    // The text is compared character by character, quotes and tags included, so a change to the
    // help table must be repeated here.
    const QString expected = QStringLiteral(
        "<TABLE width='100%' cellpadding='1' border='1'>"
        "<TR><TD width='64'><FONT size='+1' ><b>JPEG</b></FONT></TD><TD>JPEG file format is limited to "
        "64,000 pixels per dimension.<br/>However, many applications do not support a JPEG image of more "
        "than 30,000 pixels per dimension:<br/>Adobe Photoshop is a case in point.</TD></TR>"
        "<TR><TD width='64'><FONT size='+1' ><b>PNG</b></FONT></TD><TD>PNG format is limited to 64,000 "
        "pixels per dimension.</TD></TR>"
        "<TR><TD width='64'><FONT size='+1' ><b>TIFF</b></FONT></TD><TD>TIFF is limited by the disk "
        "storage available but should not, anyway, exceed 2 gigabytes.</TD></TR>"
        "</TABLE>");
    EXPECT_EQ(ZuiGroupBoxPictureFileFormat::helpText(), expected);
    ZuiWidgetToolHelp* help = f.box.helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle(), QStringLiteral("File Format Limits"));
    EXPECT_EQ(help->findChild<QLabel*>(QStringLiteral("labelTitle"))->text(), QStringLiteral("File Format Limits"));
    EXPECT_EQ(help->findChild<QLabel*>(QStringLiteral("labelHelp"))->text(), expected);
    // As a child of the box, the help window is destroyed with it.
    EXPECT_EQ(help->parentWidget(), &f.box);

    auto* info = f.box.findChild<QToolButton*>(QStringLiteral("toolButtonInfo"));
    ASSERT_NE(info, nullptr);
    // An icon whose resource can't be found yields a null pixmap, so this also checks that the
    // resource is registered.
    EXPECT_FALSE(info->icon().pixmap(16, 16).isNull()) << "UI:help_16.png";
    info->click();
    EXPECT_TRUE(help->isVisible());
    help->hide();
}
