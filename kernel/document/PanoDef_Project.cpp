// Saving a panorama definition as a project file, in the XML layout or the older tag-per-line
// text, and the definition operations the project readers rely on.

#include "document/PanoDef.h"
#include "document/ImageCamera.h"
#include "document/PanoDefXml.h"
#include "document/ProjectValues.h"
#include "StitchingKernel.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"
#include "QuotedValue.h"
#include "ZXmlChecks.h"

#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cmath>

using projectvalues::logWarning;

namespace {

// Builds the text layout: sections of one field per line, every line ending with CR LF.
class LegacyWriter
{
public:
    // Reserves 2 MiB up front, so that adding many short lines seldom has to grow the buffer.
    LegacyWriter() { m_text.reserve(2 * 1024 * 1024); }

    void open(const char* name) { line(QStringLiteral("<%1>").arg(QLatin1String(name))); }
    // A blank line follows each closing tag, which separates the sections.
    void close(const char* name)
    {
        line(QStringLiteral("</%1>").arg(QLatin1String(name)));
        m_text += "\r\n";
    }
    // The value goes in as given, without escaping. Free text such as names and paths must go
    // through text() instead, or a '<' in it would break the markup.
    void field(const char* tag, const QString& value)
    {
        line(QStringLiteral("\t<%1> %2 </%1>").arg(QLatin1String(tag), value));
    }
    void text(const char* tag, const QString& value) { field(tag, PanoDef::XmlEscape(value)); }
    void integer(const char* tag, int value) { field(tag, QString::number(value)); }
    void boolean(const char* tag, bool value) { field(tag, projectvalues::boolText(value)); }
    void real(const char* tag, double value) { field(tag, gText(value)); }
    // Only the first problem is remembered, and lines are still added after it; the caller asks
    // unwritable() once the layout is complete.
    void line(const QString& l)
    {
        // Checked before encoding, which would replace a lone surrogate without a word.
        if (m_unwritable.isEmpty())
            m_unwritable = zxml::unwritableText(l);
        m_text += l.toUtf8();
        m_text += "\r\n";
    }
    const QByteArray& bytes() const { return m_text; }
    // Empty, or a sentence naming the first character of a line that XML cannot carry.
    const QString& unwritable() const { return m_unwritable; }

private:
    QByteArray m_text;
    QString m_unwritable;
};

// Each number is followed by a space, the last one too: {3, 5} gives "3 5 ". An empty list gives
// an empty string.
QString indexList(const QVector<int>& values)
{
    QString text;
    for (int v : values)
        text += QString::number(v) + QLatin1Char(' ');
    return text;
}

} // namespace

QString PanoDef::XmlEscape(QString text)
{
    // The ampersand must be replaced first. Done later, it would also hit the entities made by the
    // other steps, turning "<" into "&amp;lt;" instead of "&lt;".
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    text.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return text;
}

// Builds the whole text layout in memory and touches no file. The folder serves only to make
// picture paths relative, and unwritable may be null when the caller does not want the first text
// problem.
QByteArray PanoDef::LegacyText(const QDir& folder, QString* unwritable) const
{
    LegacyWriter w;
    w.open("Version");
    w.field("FileModel", QStringLiteral("1.31"));
    w.text("ApplicationName", applicationIdentity());
    w.integer("PanoID", panoId);
    w.close("Version");

    w.open("EditorOptions");
    w.integer("EditorInitialAnchors", initialAnchors);
    w.integer("EditorAutoCCUpdate", autoCCUpdate);
    w.integer("EditorAutoCCAutoLevel", autoCCAutoLevel);
    w.integer("EditorCrossStayActivated", crossStayActivated);
    w.integer("ProjectUseRelativePath", useRelativePath);
    w.close("EditorOptions");

    w.open("FinalRender");
    w.text("RenderBasenameTpl", renderFilenameTpl);
    w.text("RenderPath", renderFolderTpl);
    w.text("FileType", fileType);
    w.integer("FileCompression", fileCompression);
    w.integer("FileDepth", fileDepth);
    w.integer("InterpolationMode", interpolation);
    w.integer("BlendMode", blendMode);
    w.real("OutputPercent", renderPercent);
    w.integer("NCols", nCols);
    w.integer("NRows", nRows);
    w.real("DPI", fileDPI);
    w.boolean("Overwrite", renderOverwrite);
    w.boolean("FileEmbedAll", fileEmbedAll);
    w.boolean("RemoveAlpha", removeAlpha);
    w.boolean("FileOutputPanorama", outputPanorama);
    w.integer("FileOutputLayers", outputLayers);
    w.boolean("FileOutputPictures", outputPictures);
    w.integer("MultibandLevel", multibandLevel);
    w.boolean("AlphaDiamond", alphaDiamond);
    w.boolean("ExposureWeights", exposureWeights);
    // Any positive value is stored as 1; zero and negative values are kept as they are.
    w.integer("Graphcut", cutting > 0 ? 1 : cutting);
    w.integer("GraphcutGhostFocal", graphcutGhostFocal);
    w.boolean("BracketedGhost", bracketedGhost);
    w.close("FinalRender");

    w.open("BlendedLayers");
    for (const BlendedLayer& layer : layers) {
        w.text("Name", layer.name);
        w.integer("FileOutput", layer.output);
        for (const LayerImageEntry& e : layer.images)
            w.line(QStringLiteral("\t<LImage> %1 %2 %3 </LImage>").arg(e.index).arg(e.preview).arg(e.output));
    }
    w.close("BlendedLayers");

    const ColorHistogram& h = colorHistogram;
    w.open("ColorHisto");
    w.real("HMin", h.hmin);
    w.real("HMax", h.hmax);
    w.real("HUserMin", h.husermin);
    w.real("HUserMax", h.husermax);
    w.real("RUserMin", h.rusermin);
    w.real("RUserMax", h.rusermax);
    w.real("GUserMin", h.gusermin);
    w.real("GUserMax", h.gusermax);
    w.real("BUserMin", h.busermin);
    w.real("BUserMax", h.busermax);
    w.real("HGamma", h.hgamma);
    w.real("RGamma", h.rgamma);
    w.real("GGamma", h.ggamma);
    w.real("BGamma", h.bgamma);
    w.close("ColorHisto");

    w.open("Optim");
    w.real("totalRMS", rms);
    // Positions are written only when they were provided, one OptimPos line for each number.
    if (optimOptions.cam_positionProvided)
        for (float v : optimOptions.cam_positions)
            w.real("OptimPos", v);
    if (optimOptions.hardlink)
        for (const QVector<int>& group : optimOptions.hardlinks)
            w.field("StackHardLink", indexList(group));
    // The first number on the line is the entry's key and the rest are its list: key 2 with {4, 5}
    // is written as "2 4 5 ".
    for (const auto& entry : optimOptions.matLGLink)
        w.field("MatLGLink", QString::number(entry.first) + QLatin1Char(' ') + indexList(entry.second));
    w.integer("SiftQuality", siftQuality);
    w.integer("SiftCpNumber", siftCpNumber);
    // Values above 1 are stored as 0.
    w.integer("RansacModel", ransacModel > 1 ? 0 : ransacModel);
    w.close("Optim");

    w.open("ColorCorrection");
    w.integer("ColorEqMode", colorEqMode);
    w.integer("colorEqPerLayer", colorEqPerLayer);
    w.close("ColorCorrection");

    w.open("ExposureWeighting");
    w.boolean("enabled", exposureWeightCurve.enabled);
    w.real("tone", exposureWeightCurve.tone);
    w.real("dark", exposureWeightCurve.dark);
    w.real("light", exposureWeightCurve.light);
    w.close("ExposureWeighting");

    w.open("Projection");
    // A definition without a projection object is saved as type 0, with no parameter lines.
    const int type = projectionObject ? projectionObject->typeId() : 0;
    if (type >= ZProjection::FISHEYE) {
        logWarning(QStringLiteral("The text project layout can not hold projection %1; the project is saved with the equirectangular projection.").arg(type));
        w.integer("Type", 0);
    } else {
        w.integer("Type", type);
        // Parameters are numbered from 0 in the tag name itself. The space before the closing
        // bracket of the end tag is allowed by XML.
        for (int k = 0; projectionObject && k < projectionObject->paramCount(); ++k)
            w.line(QStringLiteral("\t<Param%1> %2 </Param%1 >").arg(k).arg(gText(projectionObject->parameter(k))));
    }
    w.real("XnMin", xnMin);
    w.real("XnMax", xnMax);
    w.real("YnMin", ynMin);
    w.real("YnMax", ynMax);
    w.integer("FitMode", fitMode);
    w.close("Projection");

    w.open("Stacks");
    for (const QVector<int>& stack : stacks)
        w.line(QStringLiteral("\t<Stack> ") + indexList(stack) + QStringLiteral("</Stack>"));
    w.close("Stacks");

    w.open("Mask");
    for (const MaskPoint& p : maskPoints)
        w.line(QStringLiteral("\t<Point> %1 %2 %3 %4</Point>").arg(gText(p.x), gText(p.y)).arg(p.image).arg(p.type));
    w.close("Mask");

    // Each picture slot produces an Image, a Camera and a Color section, even when its pointer is
    // null. Stacks, masks, layers and matches name pictures by position, so skipping a slot would
    // shift the numbers after it.
    const int n = pictures.size();
    for (int k = 0; k < n; ++k) {
        const ImageDef* picture = pictures[k].data();
        QString path = picture ? picture->filePath : QString();
        // An empty path stays empty. Otherwise, with the project in /work/pano, /work/img/a.jpg
        // becomes ../img/a.jpg.
        if (useRelativePath && !path.isEmpty())
            path = folder.relativeFilePath(path);
        w.open("Image");
        w.text("FullFilename", path);
        w.real("Focal35mm", picture ? picture->info.focal35mm : 0.0);
        w.integer("LensModel", picture ? picture->lensModel : 0);
        w.real("FisheyeRadius", picture ? picture->fisheyeRadius : 0.0);
        w.real("FisheyeCoffX", picture ? picture->fisheyeCoffX : 0.0);
        w.real("FisheyeCoffY", picture ? picture->fisheyeCoffY : 0.0);
        w.real("Speed", picture ? picture->info.speed : 0.0);
        w.real("Aperture", picture ? picture->info.aperture : 0.0);
        w.close("Image");

        // The camera list may be shorter than the picture list; a default camera fills the gap.
        const Camera camera = k < cameras.size() ? cameras[k] : Camera();
        double yaw = 0.0, pitch = 0.0, roll = 0.0;
        // Angles can be taken only from a 3x3 matrix; any other shape is saved as zero yaw, pitch
        // and roll.
        if (camera.rotation.rows == 3 && camera.rotation.cols == 3)
            yawPitchRollFromRotation(camera.rotation, yaw, pitch, roll);
        w.open("Camera");
        w.integer("Model", camera.model);
        w.real("Yaw", yaw);
        w.real("Pitch", pitch);
        w.real("Roll", roll);
        w.real("F", camera.f);
        w.real("K1", camera.k1);
        w.real("K2", camera.k2);
        w.real("K3", camera.k3);
        w.real("OFFSET_X", camera.offset_x);
        w.real("OFFSET_Y", camera.offset_y);
        if (camera.hasH && camera.H.rows == 3 && camera.H.cols == 3) {
            static const char* names[9] = {"H00", "H01", "H02", "H10", "H11", "H12", "H20", "H21", "H22"};
            // Elements go row by row: e = 5 gives row 5 / 3 = 1 and column 5 % 3 = 2, which
            // matches the tag H12.
            for (int e = 0; e < 9; ++e)
                w.real(names[e], camera.H.at(e / 3, e % 3));
        }
        w.close("Camera");

        // As with cameras, a missing colour model is replaced by a default one, so that the
        // section is still written.
        const ColorTrf color = k < colors.size() ? colors[k] : ColorTrf();
        w.open("Color");
        w.integer("Model", 2);
        w.integer("Type", color.type());
        w.field("Values", color.valuesText());
        w.close("Color");
    }

    // Goes through ordered pairs, so (i, j) and (j, i) are separate entries, and each is written
    // if its own count is not zero.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int count = linkPointCounts.valueCopy(i, j);
            if (count == 0)
                continue;
            const PanoLink link = links.valueCopy(i, j);
            w.open("Match");
            w.integer("Image1", i);
            w.integer("Image2", j);
            w.integer("NbPoints", count);
            w.integer("InitialNbPoints", link.initialNbPoints);
            w.real("RMS", link.rms);
            // Stops at the shorter of the two point matrices, so a column is read only where both
            // sides have one.
            for (int k = 0; k < link.points1.cols && k < link.points2.cols; ++k)
                w.line(QStringLiteral("\t\t<Point> %1 %2 %3 %4 </Point>")
                           .arg(gText(link.points1.at(1, k)), gText(link.points1.at(0, k)),
                                gText(link.points2.at(1, k)), gText(link.points2.at(0, k))));
            w.close("Match");
        }
    }

    // A null thumbnail still gets its section, with zero sizes and an empty Data element.
    w.open("Thumbnail");
    w.integer("Width", thumbnail.isNull() ? 0 : thumbnail.width());
    w.integer("Height", thumbnail.isNull() ? 0 : thumbnail.height());
    w.integer("Depth", thumbnail.isNull() ? 0 : thumbnail.depth());
    w.line(QStringLiteral("\t<Data>"));
    for (int y = 0; !thumbnail.isNull() && y < thumbnail.height(); ++y) {
        QString row = QStringLiteral("\t\t\t");
        for (int x = 0; x < thumbnail.width(); ++x)
            row += cLocaleFormat("%08x", unsigned(thumbnail.pixel(x, y)));
        w.line(row);
    }
    w.line(QStringLiteral("\t</Data>"));
    w.close("Thumbnail");
    if (unwritable)
        *unwritable = w.unwritable();
    return w.bytes();
}

// Builds the text layout only for the problem it reports and drops the bytes. An empty result
// means that no line held a character XML cannot carry.
QString PanoDef::UnwritableText(const QDir& folder) const
{
    // The text layout holds every name and text of the definition as it stands.
    QString problem;
    LegacyText(folder, &problem);
    return problem;
}

// Writes the project and returns true, or returns false with a reason in errorText if that is not
// null. The definition's own state changes only after the file is committed, so a failed save
// leaves it marked as it was.
bool PanoDef::Save(const QString& path, bool legacyText, QString* errorText)
{
    auto fail = [&](const QString& reason) {
        if (errorText)
            *errorText = reason;
        return false;
    };
    QString fileName = path;
    // The comparison is case-sensitive: "trip" becomes "trip.pano", and "trip.PANO" becomes
    // "trip.PANO.pano".
    if (!fileName.endsWith(QLatin1String(".pano")))
        fileName += QLatin1String(".pano");
    const QFileInfo info(fileName);
    const QDir folder = info.absoluteDir();
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath()))
        return fail(tr("Can not create the folder %1.").arg(folder.absolutePath()));

    // The whole file is made first and read back as its reader will: a name or text that XML
    // cannot carry would make a project that can no longer be opened, so nothing is written.
    QByteArray bytes;
    // Runs for both layouts, since the text form carries the names and texts of the definition
    // whichever one is being saved.
    QString problem = UnwritableText(folder);
    if (!problem.isEmpty())
        return fail(tr("Can not write the file %1: %2").arg(fileName, problem));
    QString message;
    QDomDocument readBack;
    if (legacyText) {
        bytes = LegacyText(folder);
        // The reader takes the sections as the children of one element.
        const QByteArray wrapped = QByteArray("<Pano>\n") + bytes + QByteArray("</Pano>\n");
        problem = zxml::documentProblem(wrapped, 1);
        if (problem.isEmpty() && !readBack.setContent(wrapped, &message))
            problem = message;
    } else {
        // The stream writer fills bytes through the buffer, so the document has to be ended before
        // bytes is checked below.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter xml(&buffer);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("pano"));
        PanoDefXml::Write(xml, folder, *this, QMap<QString, QString>());
        xml.writeEndElement();
        xml.writeEndDocument();
        problem = zxml::documentProblem(bytes);
        // The parse is tried only if the first check found nothing, so the more specific message
        // is kept.
        if (problem.isEmpty() && !readBack.setContent(bytes, &message))
            problem = message;
    }
    if (!problem.isEmpty())
        return fail(tr("Can not write the file %1: %2").arg(fileName, problem));

    // QSaveFile writes to a temporary file and replaces the target on commit, so an earlier
    // project survives any failure before that.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(tr("Can not write the file %1: %2").arg(fileName, file.errorString()));
    // Catches a short write as well as the -1 of a failed one, as neither equals the full size.
    if (file.write(bytes) != bytes.size()) {
        // The device's own error, read before cancelling replaces it.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(tr("Can not write the file %1: %2").arg(fileName, reason));
    }
    // The buffered tail is written here: a full disk shows up as a failed flush, which the
    // commit alone would not report (it would rename a cut file over the project).
    if (!file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(tr("Can not write the file %1: %2").arg(fileName, reason));
    }
    if (!file.commit())
        return fail(tr("Can not write the file %1: %2").arg(fileName, file.errorString()));

    // Reached only after a successful commit. The stored name includes the ending added above, and
    // clearing modified earlier would hide unsaved changes after a failure.
    projectFilename = fileName;
    defaultPanoDatas().projectLastFolder = folder.absolutePath();
    modified = false;
    return true;
}

// Resets the cameras from their pictures, not just the array's length: rotations, offsets and H
// matrices set before are lost. A slot with a null picture is not initialised from anything and
// keeps what the resize left there.
void PanoDef::SyncCameraArray()
{
    cameras.resize(pictures.size());
    for (int i = 0; i < pictures.size(); ++i)
        if (const ImageDef* picture = pictures[i].data())
            ImageCamera::InitFromPicture(cameras[i], *picture);
}

// Gives a camera its starting state from the picture's size, lens model and lens values, with no
// rotation, no offset and an unused identity H.
void ImageCamera::InitFromPicture(Camera& camera, const ImageDef& picture)
{
    const double w = picture.width;
    const double h = picture.height;
    // The diagonal links pixels to the 35 mm frame. A picture of 4000 x 3000 has a diagonal of
    // 5000, so radius is 2500 and the centre is (2000, 1500).
    const double diag = std::sqrt(w * w + h * h);
    // Pixels per millimetre of the frame's diagonal; multiplying a 35 mm equivalent focal length
    // by it gives that length in pixels.
    const double scale = diag / kFrameDiagonalMm;
    camera.pixelsPer35mm = scale;
    camera.cx = w / 2;
    camera.cy = h / 2;
    camera.radius = diag / 2;
    camera.fisheye_radius = diag / 2;
    camera.model = picture.lensModel;
    camera.rotation.resize(3, 3);
    camera.rotation.setIdentity();
    camera.H.resize(3, 3);
    camera.H.setIdentity();
    camera.hasH = false;
    camera.k1 = picture.info.k1;
    camera.k2 = picture.info.k2;
    camera.k3 = picture.info.k3;
    camera.offset_x = 0;
    camera.offset_y = 0;
    // The focal length is known when the file gave its values.
    const double focal35 = picture.Focal35mm();
    // Zero counts as unknown too, which also keeps it from being a divisor in the fisheye case.
    const bool focalKnown = picture.hasExifValues && focal35 != 0.0;
    switch (picture.lensModel) {
    case LensModel_standard:
        // With a scale of 100 pixels per millimetre, a focal length of 35 gives f = 3500 pixels.
        // If it is unknown, the default from the load settings is converted the same way.
        camera.f = focalKnown ? focal35 * scale
                              : double(ImageLoadSettings::current().exifDefaultFocal35mm) * scale;
        break;
    case LensModel_fisheye:
        // A radius given by the picture replaces half the diagonal. This must come before f is
        // computed, because f depends on the radius.
        if (picture.fisheyeRadius > 0)
            camera.fisheye_radius = picture.fisheyeRadius;
        // The picture's coefficients are shifts in pixels from the middle of the frame, added to
        // the centre set above.
        camera.cx += picture.fisheyeCoffX;
        camera.cy += picture.fisheyeCoffY;
        // f is an angle here: radius 1500, scale 100 and focal length 15 give 2 * 1500 / 100 / 15
        // = 2 radians. Without a known focal length the field is taken as 180 degrees.
        camera.f = focalKnown ? 2.0 * camera.fisheye_radius / scale / focal35 : M_PI;
        break;
    case LensModel_equirectangular:
        camera.f = 1.0;
        break;
    // Other lens models get no focal length, and the distortion values copied from the picture are
    // cleared again.
    default:
        camera.f = 0.0;
        camera.k1 = camera.k2 = camera.k3 = 0.0;
        break;
    }
    // Called last, once the size, centre, lens and rotation values have been set.
    camera.updateGeometry(0);
}

// Sets up the lookup table of each colour model that has a picture slot, from the correction mode,
// the file depth and the kind of picture. It has to run again when one of these changes.
void PanoDef::PrepareColorModels()
{
    // A model's table is only in use when the colour correction runs or the output keeps
    // floating-point samples; the output side of the table follows the correction mode.
    const int active = (colorEqMode != 0 || fileDepth == 32) ? 1 : 0;
    // Only mode 1 applies the scaler; the other modes leave the gain at 1.
    const float outputGain = colorEqMode == 1 ? colorDtScaler : 1.0f;
    // Mode 2 gives linear output. An ordinary picture then goes from gamma 2.2 to 1.0, while in
    // mode 0 it has 2.2 on both sides.
    const float outputGamma = colorEqMode == 2 ? 1.0f : 2.2f;
    for (int k = 0; k < pictures.size() && k < colors.size(); ++k) {
        ColorTrf& model = colors[k];
        // Linear HDR pictures (.hdr, .exr) are decoded without a gamma.
        const ImageDef* picture = pictures[k].data();
        const float inputGamma = picture && picture->isHdr ? 1.0f : 2.2f;
        // The mode, gain and gammas are set before PrepareLut is called, so that the table is
        // built from the new values.
        model.lutMode = active;
        model.gain = outputGain;
        model.setGammaIO(inputGamma, outputGamma);
        model.PrepareLut();
    }
}

// Removes references to pictures that do not exist from stacks, mask points and layers, logging a
// warning where something was dropped. The order of the remaining entries is kept, and a stack or
// layer left empty is not itself removed.
void PanoDef::DropOutOfRangeIndices()
{
    const int n = pictures.size();
    auto outside = [n](int index) { return index < 0 || index >= n; };
    for (QVector<int>& stack : stacks) {
        const int before = stack.size();
        // remove_if moves the valid members to the front and erase cuts off the rest: with three
        // pictures, {0, 3, 2} becomes {0, 2}.
        stack.erase(std::remove_if(stack.begin(), stack.end(), outside), stack.end());
        if (stack.size() != before)
            logWarning(QStringLiteral("Stack members that name no picture of the project are left out."));
    }
    const int masks = maskPoints.size();
    maskPoints.erase(std::remove_if(maskPoints.begin(), maskPoints.end(),
                                    [&](const MaskPoint& p) { return outside(p.image); }),
                     maskPoints.end());
    if (maskPoints.size() != masks)
        logWarning(QStringLiteral("%1 mask points that name no picture of the project are left out.").arg(masks - maskPoints.size()));
    for (BlendedLayer& layer : layers) {
        const int before = layer.images.size();
        layer.images.erase(std::remove_if(layer.images.begin(), layer.images.end(),
                                          [&](const LayerImageEntry& e) { return outside(e.index); }),
                           layer.images.end());
        if (layer.images.size() != before)
            logWarning(QStringLiteral("Entries of layer %1 that name no picture of the project are left out.").arg(quotedValue(layer.name)));
    }
}

// Turns cameras and match points for pictures whose EXIF orientation is 6 or 8; other orientations
// are left alone. Nothing records that the turn was made, so a second call would turn everything
// again.
void PanoDef::ApplyExifOrientation()
{
    const int n = pictures.size();
    // The marks are gathered first because a match involves two pictures, and the later steps must
    // be able to look up either one.
    QVector<int> mark(n, 0);
    bool any = false;
    for (int k = 0; k < n; ++k) {
        const ImageDef* p = pictures[k].data();
        if (p && p->hasExifValues && (p->info.orientation == 6 || p->info.orientation == 8)) {
            mark[k] = p->info.orientation;
            any = true;
        }
    }
    // Returns before modified is set, so a project with nothing to turn is not marked as changed.
    if (!any)
        return;
    modified = true;
    for (int k = 0; k < n && k < cameras.size(); ++k) {
        if (!mark[k])
            continue;
        const double roll = mark[k] == 6 ? -M_PI / 2 : M_PI / 2;
        // The roll is multiplied on the left, so it acts in the camera's own frame. Group moves
        // such as MoveCameras multiply on the right instead; swapping the order here would roll
        // the camera about a different axis.
        cameras[k].rotation = rotationFromYawPitchRoll(0.0, 0.0, roll) * cameras[k].rotation;
    }
    auto turn = [&](int picture, ZMatrix& points, int k) {
        if (!mark[picture])
            return;
        // Both coordinates are read before either is written, as each new value depends on the
        // other old one.
        const double x = points.at(1, k), y = points.at(0, k);
        const ImageDef* p = pictures[picture].data();
        if (mark[picture] == 6) {
            // For orientation 6 and a width of 3000, the point (100, 200) becomes (3000 - 200,
            // 100) = (2800, 100).
            points.at(1, k) = p->width - y;
            points.at(0, k) = x;
        } else {
            // For orientation 8 and a height of 4000, the point (100, 200) becomes (200, 4000 -
            // 100) = (200, 3900).
            points.at(1, k) = y;
            points.at(0, k) = p->height - x;
        }
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // A pair is handled if at least one of its pictures is marked; turn() then leaves the
            // points of an unmarked side as they are.
            if (linkPointCounts.valueCopy(i, j) <= 0 || (!mark[i] && !mark[j]))
                continue;
            PanoLink link = links.valueCopy(i, j);
            for (int k = 0; k < link.points1.cols && k < link.points2.cols; ++k) {
                turn(i, link.points1, k);
                turn(j, link.points2, k);
            }
            // The points were changed in a copy, so the link has to be stored back for the turn to
            // take effect. The number of points does not change, so linkPointCounts still holds.
            links.insert(i, j, link);
        }
    }
}
