// Names of the rendered files: the file-name and folder templates of the settings record
// expanded for the panorama, one of its layers or one of its pictures.

#include "document/PanoDef.h"

#include "document/CLocaleFormat.h"
#include "document/PictureNameTemplates.h"
#include "StitchingKernel.h"
#include "camera/ZProjection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using nametpl::blanked;
using nametpl::expandTails;
using nametpl::shortName;

namespace {

const QString longNameBlanks = QStringLiteral("/\\:?!*\"<>");

QString longName(const ImageDef* picture)
{
    return nametpl::longName(picture, longNameBlanks);
}

QString fixed2(double v)
{
    return cLocaleFormat("%.2f", v);
}

// Output types the picture writer writes, by extension.
const char* const outputTypes[] = {"jpg", "tif", "png", "psd", "psb", "exr", "hdr", "dpx", "bmp", "tga"};

} // namespace

// The long forms are matched by prefix, the listed types by whole name, both without regard to
// case. A listed type keeps its own spelling, so "PNG" gives ".PNG"; an empty or unknown type
// falls back to ".jpg".
QString PanoDef::RenderExtension() const
{
    if (fileType.startsWith("jpeg", Qt::CaseInsensitive))
        return QStringLiteral(".jpg");
    if (fileType.startsWith("tiff", Qt::CaseInsensitive))
        return QStringLiteral(".tif");
    for (const char* type : outputTypes) {
        if (fileType.compare(QLatin1String(type), Qt::CaseInsensitive) == 0)
            return "." + fileType;
    }
    return QStringLiteral(".jpg");
}

// Builds the path of one output: a picture when picture >= 0, else a layer when layer >= 0, else
// the whole panorama. An index past the end gives an empty string. The layer index is not checked
// or used when a picture is given.
QString PanoDef::RenderFilename(int layer, int picture, bool overwrite, bool sequence,
                                bool forcePath) const
{
    if (picture >= pictures.size() || (picture < 0 && layer >= layers.size()))
        return QString();

    QString t = renderFilenameTpl;
    // Separate layer or picture files need names that differ, so the layer code is added unless
    // the template already has it in either case. For the panorama itself it is taken out again
    // further down.
    if ((outputLayers != 0 || outputPictures) && !fileEmbedAll
        && !t.contains("%l", Qt::CaseInsensitive))
        t += "_%l";

    t.replace("%a", ProjectName().remove(".pano"));

    const ImageDef* first = pictures.isEmpty() ? nullptr : pictures.first().data();
    const ImageDef* last = pictures.isEmpty() ? nullptr : pictures.last().data();
    // The form with a number, such as "%i;3", must be expanded before the plain "%i", which would
    // otherwise consume its first two characters and leave ";3" in the name.
    expandTails(t, QStringLiteral("(%i;)([\\d]+)"), shortName(first));
    t.replace("%i", shortName(first));
    t.replace("%I", longName(first));
    expandTails(t, QStringLiteral("(%j;)([\\d]+)"), shortName(last));
    t.replace("%j", shortName(last));
    t.replace("%J", longName(last));
    t.replace("%n", QString::number(pictures.size()));
    t.replace("%s", QStringLiteral("%1x%2").arg(nCols).arg(nRows));

    // The angles are worked out only when the template asks for them.
    if (t.contains("%f") || t.contains("%F")) {
        double hFov = 0.0, vFov = 0.0, vCentre = 0.0;
        if (FieldOfView(hFov, vFov, vCentre)) {
            double lonMin, lonMax, latMin, latMax;
            XYnCropToThetaPhiCrop(xnMin, xnMax, ynMin, ynMax, lonMin, lonMax, latMin, latMax);
            const double deg = 180.0 / M_PI;
            // The field of view is printed as it was returned, while the crop limits below are in
            // radians and need the factor: a lonMin of -pi is printed as -180.00.
            t.replace("%f", QStringLiteral("%1x%2(%3)").arg(fixed2(hFov), fixed2(vFov), fixed2(vCentre)));
            t.replace("%F", QStringLiteral("(%1,%2)x(%3,%4)")
                                .arg(fixed2(lonMin * deg), fixed2(lonMax * deg),
                                     fixed2(latMin * deg), fixed2(latMax * deg)));
        } else {
            // Without angles the crop is given as fractions of the projection plane, both forms.
            t.replace("%f", QStringLiteral("%1x%2(%3)")
                                .arg(fixed2(xnMax - xnMin), fixed2(ynMax - ynMin),
                                     fixed2((ynMax + ynMin) * 0.5)));
            t.replace("%F", QStringLiteral("(%1,%2)x(%3,%4)")
                                .arg(fixed2(xnMin), fixed2(xnMax), fixed2(ynMin), fixed2(ynMax)));
        }
    }

    QString pShort = "S", pLong = tr("Spherical");
    // A missing projection counts as type 0 and, like an unknown type, keeps the spherical names
    // set above.
    switch (projectionObject ? projectionObject->typeId() : 0) {
    case 1: pShort = "C"; pLong = tr("Cylindrical"); break;
    case 2: pShort = "P"; pLong = tr("Planar"); break;
    case 3: pShort = "M"; pLong = tr("Mercator"); break;
    case 4: pShort = "PN"; pLong = tr("Panini"); break;
    case 5: pShort = "H"; pLong = tr("Hammer"); break;
    case 6: pShort = "MB"; pLong = tr("Mirror ball"); break;
    case 7: pShort = "O"; pLong = tr("Ortho"); break;
    case 8: pShort = "ST"; pLong = tr("Stereo"); break;
    default: break;
    }
    t.replace("%p", pShort);
    t.replace("%P", pLong);

    QString iShort = "NN", iLong = tr("Nearest neighbour");
    // Values without a case, 0 among them, keep the nearest neighbour names.
    switch (interpolation) {
    case 1: iShort = "LI"; iLong = tr("Bilinear"); break;
    case 2: iShort = "CU"; iLong = tr("Bicubic"); break;
    case 3: iShort = "CA"; iLong = tr("Bicubic sharper"); break;
    case 4: iShort = "CO"; iLong = tr("Bicubic smoother"); break;
    case 5: iShort = "S3"; iLong = tr("Spline 36"); break;
    case 6: iShort = "S6"; iLong = tr("Spline 64"); break;
    default: break;
    }
    t.replace("%t", iShort);
    t.replace("%T", iLong);

    QString cShort = "N", cLong = tr("None");
    if (colorEqMode == 1) {
        cShort = "L";
        cLong = tr("LDR");
    } else if (colorEqMode == 2) {
        cShort = "H";
        cLong = tr("HDR");
    }
    t.replace("%c", cShort);
    t.replace("%C", cLong);

    QString bShort = "N", bLong = tr("None");
    if (blendMode == 1) {
        bShort = "L";
        bLong = tr("Linear");
    } else if (blendMode == 2) {
        // The level is part of both names, so level -2 gives "M(-2)" for the short one.
        bShort = QStringLiteral("M(%1)").arg(multibandLevel);
        bLong = tr("Multiband") + QStringLiteral("(%1)").arg(multibandLevel);
    } else if (blendMode == 3) {
        bShort = "P";
        bLong = tr("Poisson");
    }
    t.replace("%b", bShort);
    t.replace("%B", bLong);
    t.replace("%g", QString::number(panoId));
    t.replace("%v", applicationIdentity());

    // Tells a layer or picture output from the whole panorama; used for the early return below.
    const bool named = picture >= 0 || layer >= 0;
    if (picture >= 0) {
        const QString n = shortName(pictures[picture].data());
        if (fileEmbedAll) {
            // With everything embedded the template is dropped and the picture's short name stands
            // alone. Otherwise %l and %L both take the short name, unlike %i and %I.
            t = n;
        } else {
            t.replace("%l", n);
            t.replace("%L", n);
        }
    } else if (layer >= 0) {
        const QString n = blanked(layers[layer].name, longNameBlanks);
        if (fileEmbedAll) {
            t = n;
        } else {
            t.replace("%l", n);
            t.replace("%L", n);
        }
    }
    // Only the whole panorama still has layer codes here. The forms with an underscore go first,
    // so that "pano_%l" becomes "pano" and not "pano_".
    t.remove("_%l");
    t.remove("_%L");
    t.remove("%l");
    t.remove("%L");
    // The backslash is not in this set; the test below turns a name that contains one into an
    // empty result.
    t = blanked(t, QStringLiteral("/:?*\"<>|"));

    // The name is one file inside the render folder: no separator, no "." or "..".
    if (t.contains('\\') || t == "." || t == "..")
        return QString();

    // An embedded layer or picture is only a name inside a file, so it gets no folder, extension
    // or counter. With forcePath the full path is built all the same.
    if (fileEmbedAll && !forcePath && named)
        return t;

    // The folder template has its own codes: %p, %l and %i stand for folders here, not for
    // projection, layer and picture name as in the file name.
    QString f = renderFolderTpl;
    f.replace("%p", ProjectFolder());
    f.replace("%l", lastRenderFolder);
    f.replace("%i", first ? first->FolderPath() : QString());
    // An empty folder (no picture, no last render folder) is the working folder, not the root.
    f = f.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(f);

    const QString base = f + QDir::separator() + t;
    const QString e = RenderExtension();
    // Overwrite is tested before sequence, so with both set the plain name is returned. Neither of
    // these two answers looks at the disk.
    if (overwrite)
        return base + e;
    if (sequence)
        return base + "_####" + e;
    // Tries _0000, _0001 and so on until a name is free; four digits is a minimum width, so 10000
    // follows 9999. Nothing is created here, so a second call before the file is written returns
    // the same name.
    for (qint64 counter = 0;; ++counter) {
        const QString candidate =
            base + QStringLiteral("_%1").arg(counter, 4, 10, QLatin1Char('0')) + e;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// An explicit name is returned as it stands, without template, folder or extension. Otherwise both
// indexes are -1, which gives a full path even when everything is embedded.
QString PanoDef::PanoramaRenderFilename(bool sequence) const
{
    if (!explicitRenderName.isEmpty())
        return explicitRenderName;
    return RenderFilename(-1, -1, renderOverwrite, sequence, true);
}

// Only the last part of the path. With overwrite and sequence both false the counter is still
// searched on the disk, unless the name is an embedded one.
QString PanoDef::RenderShortFilename(int layer, int picture, bool overwrite, bool sequence) const
{
    return QFileInfo(RenderFilename(layer, picture, overwrite, sequence, false)).fileName();
}

// Takes the folder from a complete render path, so a file template that gives no usable name also
// gives an empty folder. A relative folder such as "." comes back absolute.
QString PanoDef::RenderFolder() const
{
    const QString path = RenderFilename(-1, -1, false, false, false);
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// One entry per layer in layer order, an unusable name staying as an empty string so that indexes
// still agree. Passing sequence as true gives the "_####" form instead of a search on disk, unless
// overwriting is on.
QStringList PanoDef::LayerRenderFilenames() const
{
    QStringList names;
    for (int k = 0; k < layers.size(); ++k)
        names << RenderFilename(k, -1, renderOverwrite, true, false);
    return names;
}

// Lists each layer, followed by its pictures when picture output is on. Every entry starts with
// the same "00 " prefix, which a reader of the list has to allow for.
QStringList PanoDef::RenderOutputList() const
{
    QStringList outputs;
    for (int k = 0; k < layers.size(); ++k) {
        outputs << "00 " + RenderFilename(k, -1, renderOverwrite, true, false);
        if (!outputPictures)
            continue;
        for (const LayerImageEntry& entry : layers[k].images) {
            // Entries with output off or an index outside the picture list are left out. The layer
            // argument 0 has no effect, since a picture index takes precedence.
            if (entry.output != 0 && entry.index >= 0 && entry.index < pictures.size())
                outputs << "00 " + RenderFilename(0, entry.index, renderOverwrite, true, false);
        }
    }
    return outputs;
}

namespace {

// Key and description go into the HTML unescaped, which lets descriptions carry lists and
// entities; plain text with < or & must be escaped by the caller.
QString helpRow(const QString& key, const QString& description)
{
    return "<TR><TD width='64'><FONT size='+1' ><b>" + key + "</b></FONT></TD><TD>" + description
           + "</TD></TR>";
}

QString helpTable(const QString& rows)
{
    return "<html><body><TABLE width='100%' cellpadding='1' border='1'>" + rows
           + "</TABLE></html></body>";
}

} // namespace

// These rows are written by hand, apart from the replacements in RenderFilename, so a code added
// or changed there needs its row changed here as well.
QString PanoDef::RenderNameHelp()
{
    // Added to both field of view rows, because RenderFilename falls back to fractions of the
    // plane when the projection gives no angles.
    const QString degrees = "<br>" + tr("in &deg; or % according to projection");
    QString rows;
    rows += helpRow("%a", tr("Name of the project"));
    rows += helpRow("%i / %I", tr("Short/long name of the 1st image of the panorama"));
    rows += helpRow("%j / %J", tr("Short/long name of the last image of the panorama"));
    rows += helpRow("%n", tr("Number of images"));
    rows += helpRow("%s", tr("Render size (Ex: 11254 x 2541)"));
    rows += helpRow("%f", tr("Fov : hFov x vFov (vOffset)") + degrees);
    rows += helpRow("%F", tr("Fov : (hMin,hMax)x(vMin,vMax)") + degrees);
    rows += helpRow("%p / %P",
                    tr("Short/long name for projection") + "<ul><li>S = " + tr("Spherical")
                        + "</li><li>C = " + tr("Cylindrical") + "</li><li>P = " + tr("Planar")
                        + "</li><li>M = " + tr("Mercator") + "</li>" + "<li>PN = " + tr("Panini")
                        + "</li><li>H = " + tr("Hammer") + "</li><li>MB = " + tr("Mirror ball")
                        + "</li><li>O = " + tr("Ortho") + "</li><li>ST = " + tr("Stereo")
                        + "</li></ul>");
    rows += helpRow("%t / %T",
                    tr("Short/long name for interpolator") + "<ul><li>NN = "
                        + tr("Nearest neighbour") + "</li><li>LI = " + tr("Bilinear")
                        + "</li><li>CU = " + tr("Bicubic") + "</li><li>CA = " + tr("Bicubic sharper")
                        + "</li><li>CO = " + tr("Bicubic smoother") + "</li><li>S3 = "
                        + tr("Spline36") + "</li><li>S6 = " + tr("Spline64") + "</li></ul>");
    rows += helpRow("%b / %B",
                    tr("Short/long name for blender used") + "<ul><li>N = " + tr("None")
                        + "</li><li>L = " + tr("Linear") + "</li><li>M(-2) = "
                        + tr("Multiband at level -2") + "</li></ul>");
    rows += helpRow("%c / %C",
                    tr("Short/long name for color correction") + "<ul><li>N = " + tr("None")
                        + "</li><li>L = " + tr("LDR") + "</li><li>H = " + tr("HDR") + "</li></ul>");
    rows += helpRow("%l / %L", tr("Layer name as described in Panorama Layers Editor"));
    rows += helpRow("%g", tr("Panorama number"));
    rows += helpRow("%v", tr("Velmora Pro version"));
    return helpTable(rows);
}

// Describes the codes of the folder template, which are expanded separately from those of the file
// name.
QString PanoDef::RenderFolderHelp()
{
    return helpTable(helpRow("%p", "Use project folder") + helpRow("%l", "Use last rendering folder")
                     + helpRow("%i", "Use image folder"));
}
