// Summaries of a panorama (text, EXIF line, HTML table), the output-size check of layered
// files, the memory estimate of the undo history and the crop predicates.

#include "document/PanoDef.h"

#include "document/CLocaleFormat.h"
#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZPoolMemManager.h"
#include "camera/ZProjection.h"
#include "ZSystemInfo.h"

#include <cmath>

namespace {

QString fixed2(double v)
{
    return cLocaleFormat("%.2f", v);
}

// Thresholds of the full-coverage tests: single-precision constants compared in double.
const double lowEdge = static_cast<double>(0.01f);
// Widened to double, 0.01f is about 0.00999999978 and 0.99f about 0.99000001. A crop edge of
// exactly 0.01 or 0.99 in double therefore does not pass the strict comparisons in IsFull360 and
// IsFull180.
const double highEdge = static_cast<double>(0.99f);

// Selects the wording for InfoText, ShortInfoText and ExifSummary in that order. The EXIF names
// carry their own label and are not translated; the other two go through tr.
enum NameColumn { InfoColumn, ShortColumn, ExifColumn };

} // namespace

// Gives the angles of the cropped area in degrees. It returns false, with the three outputs
// untouched, when there is no projection or the projection does not keep verticals, so callers
// must test the result before reading them.
bool PanoDef::FieldOfView(double& hFov, double& vFov, double& vCentre) const
{
    if (!projectionObject || !projectionObject->keepsVerticals())
        return false;
    double lonMin, lonMax, latMin, latMax;
    XYnCropToThetaPhiCrop(xnMin, xnMax, ynMin, ynMax, lonMin, lonMax, latMin, latMax);
    hFov = (lonMax - lonMin) * 180.0 / M_PI;
    vFov = (latMax - latMin) * 180.0 / M_PI;
    // The factor 90 is 180 halved, which turns the sum into a mean: latitudes of -30 and 60
    // degrees give a vertical field of 90 and a centre of 15.
    vCentre = (latMax + latMin) * 90.0 / M_PI;
    return true;
}

namespace {

// The lens, projection and colour names of one summary column; "NA" for the lens of a
// panorama without pictures.
QString lensName(const PanoDef& d, NameColumn column)
{
    // The first picture speaks for the whole panorama. Its pointer is also null when the picture
    // has been deleted, and that case reads NA as well.
    const ImageDef* first = d.pictures.isEmpty() ? nullptr : d.pictures.first().data();
    if (!first)
        return column == ExifColumn ? QStringLiteral(" Lens: NA") : QStringLiteral("NA");
    switch (first->LensModel()) {
    case 1:
        return column == ExifColumn ? QStringLiteral(" Lens: Fisheye") : PanoDef::tr("Fisheye");
    case 2:
        return column == ExifColumn ? QStringLiteral(" Lens: Equirectangular")
               : column == InfoColumn ? PanoDef::tr("Equirect")
                                      : PanoDef::tr("Equirectangular");
    case 3:
        return column == ExifColumn ? QStringLiteral(" Lens: Flat")
               : column == InfoColumn ? PanoDef::tr("Standard")
                                      : PanoDef::tr("Flat");
    // Code 0 and any unlisted code are named as the standard lens.
    default:
        return column == ExifColumn ? QStringLiteral(" Lens: Standard") : PanoDef::tr("Standard");
    }
}

QString projectionName(const PanoDef& d, NameColumn column)
{
    // The first two names are translation keys, passed to tr when used; the third is written as it
    // stands.
    struct Names { const char* info; const char* shortName; const char* exif; };
    // The position in this table is the typeId of the projection, so the order of the rows must
    // follow those ids.
    static const Names names[] = {
        {QT_TRANSLATE_NOOP("PanoDef", "Spherical"), QT_TRANSLATE_NOOP("PanoDef", "Spherical"), "Spherical"},
        {QT_TRANSLATE_NOOP("PanoDef", "Cylindrical"), QT_TRANSLATE_NOOP("PanoDef", "Cylindrical"), "Cylindrical"},
        {QT_TRANSLATE_NOOP("PanoDef", "Planar"), QT_TRANSLATE_NOOP("PanoDef", "Planar"), "Planar"},
        {QT_TRANSLATE_NOOP("PanoDef", "Mercator"), QT_TRANSLATE_NOOP("PanoDef", "Mercator"), "Mercator"},
        {QT_TRANSLATE_NOOP("PanoDef", "Panini"), QT_TRANSLATE_NOOP("PanoDef", "Panini"), "Panini"},
        {QT_TRANSLATE_NOOP("PanoDef", "Hammer"), QT_TRANSLATE_NOOP("PanoDef", "Hammer"), "Hammer"},
        {QT_TRANSLATE_NOOP("PanoDef", "Mirror ball"), QT_TRANSLATE_NOOP("PanoDef", "Mirror ball"), "Mirror ball"},
        {QT_TRANSLATE_NOOP("PanoDef", "Ortho"), QT_TRANSLATE_NOOP("PanoDef", "Orthographic"), "Orthographic"},
        {QT_TRANSLATE_NOOP("PanoDef", "Stereo"), QT_TRANSLATE_NOOP("PanoDef", "Stereographic"), "Stereographic"},
    };
    const int id = d.projectionObject ? d.projectionObject->typeId() : 0;
    // A missing projection and an id outside 1 to 8 both fall back to row 0, Spherical.
    const Names& n = names[(id >= 1 && id <= 8) ? id : 0];
    switch (column) {
    case InfoColumn: return PanoDef::tr(n.info);
    case ShortColumn: return PanoDef::tr(n.shortName);
    default: return QStringLiteral(" Projection: ") + QLatin1String(n.exif);
    }
}

QString colorName(const PanoDef& d, NameColumn column)
{
    // The macro only marks the literal for translation, so name still holds the English text; the
    // EXIF column uses it as is, and the others pass it to tr.
    const char* name = d.colorEqMode == 1 ? QT_TRANSLATE_NOOP("PanoDef", "LDR")
                       : d.colorEqMode == 2 ? QT_TRANSLATE_NOOP("PanoDef", "HDR")
                                            : QT_TRANSLATE_NOOP("PanoDef", "None");
    if (column == ExifColumn)
        return QStringLiteral(" Color: ") + QLatin1String(name);
    return PanoDef::tr(name);
}

const QString dashes = QStringLiteral(
    "---------------------------------------------------------------------\n");

QString subLine(const char* name, qint64 ms)
{
    return QStringLiteral(" %1: %2\n").arg(QLatin1String(name), ZChronometer::durationText(ms));
}

} // namespace

// Writes one block for each stage whose total is zero or more; a negative total marks a stage
// without a measurement and drops its block. With no stage measured the text is empty.
QString PanoDef::BenchmarkReport() const
{
    const qint64* b = benchmark;
    QString r;
    // The overall time and the computer description appear only once a rendering has been timed.
    if (b[RenderTotal] >= 0) {
        qint64 total = 0;
        for (int stage : {DetectionTotal, OptimTotal, PreviewTotal, RenderTotal}) {
            // Stages without a time are left out of the sum, since a negative mark would shorten
            // it: 2000, -1, 500 and 4000 ms give 6500.
            if (b[stage] >= 0)
                total += b[stage];
        }
        // There may be no pool, in which case the memory used is shown as 0.
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        r += dashes;
        r += "Total benchmark time: " + ZChronometer::durationText(total) + "\n";
        r += dashes;
        r += "Computer description\n";
        r += QStringLiteral(" Operating System  : %1\n").arg(ZSystemInfo::osText());
        r += QStringLiteral(" CPU Description   : %1\n").arg(ZSystemInfo::processorText());
        r += QStringLiteral(" CPU cores         : %1 used / %2 total\n")
                 .arg(parallelThreads)
                 .arg(ZSystemInfo::physicalCoreCount());
        r += QStringLiteral(" Memory total      : %1\n")
                 .arg(ZSystemInfo::sizeText(ZSystemInfo::physicalMemory()));
        r += QStringLiteral(" Memory used       : %1\n")
                 .arg(ZSystemInfo::sizeText(pool ? static_cast<quint64>(pool->memorySize()) : 0));
    }
    if (b[DetectionTotal] >= 0) {
        r += dashes;
        r += QStringLiteral("Detection benchmark ( %1 images ): ").arg(b[DetectionImages])
             + ZChronometer::durationText(b[DetectionTotal]) + "\n";
        r += subLine("Sift extraction", b[DetectionSift]);
        r += subLine("Kdtree matching", b[DetectionKdtree]);
        r += subLine("Validation", b[DetectionValidation]);
    }
    if (b[OptimTotal] >= 0) {
        r += dashes;
        r += "Optimization benchmark: " + ZChronometer::durationText(b[OptimTotal]) + "\n";
        r += subLine("Local approach", b[OptimLocal]);
        r += subLine("First optimization", b[OptimFirst]);
        r += subLine("Final optimization", b[OptimFinal]);
        r += subLine("LDC/MV", b[OptimLdcMv]);
    }
    if (b[PreviewTotal] >= 0) {
        r += dashes;
        r += "Previewing benchmark: " + ZChronometer::durationText(b[PreviewTotal]) + "\n";
        r += subLine("ComputePosition", b[PreviewComputePosition]);
        r += subLine("RenderPieces", b[PreviewRenderPieces]);
        r += subLine("ColorEq", b[PreviewColorEq]);
        r += subLine("Blending", b[PreviewBlending]);
    }
    if (b[RenderTotal] >= 0) {
        r += dashes;
        r += "Rendering benchmark: " + ZChronometer::durationText(b[RenderTotal]) + "\n";
        r += subLine("Initialization", b[RenderInit]);
        r += subLine("Warping", b[RenderWarping]);
        r += subLine("Cutting", b[RenderCutting]);
        r += subLine("Blending", b[RenderBlending]);
        r += subLine("Saving", b[RenderSaving]);
        // Negative counts are raised to 0 before the cast, because -1 as an unsigned 64-bit number
        // would show as an enormous size.
        r += " Temporary data read/write: "
             + ZSystemInfo::sizeText(static_cast<quint64>(std::max<qint64>(0, b[RenderTempRead])))
             + "/"
             + ZSystemInfo::sizeText(static_cast<quint64>(std::max<qint64>(0, b[RenderTempWrite])))
             + "\n";
    }
    return r;
}

// Joins translated lines with the benchmark text. The pre element keeps the line breaks and the
// aligned columns of BenchmarkReport when the text is shown as HTML.
QString PanoDef::InfoText() const
{
    QString text;
    text += QStringLiteral("%1 ").arg(pictures.size()) + tr("images") + "\n";
    text += tr("Size") + QStringLiteral(": %1 x %2\n").arg(nCols).arg(nRows);
    // Left unset here; they are read only in the branch where FieldOfView has returned true.
    double hFov, vFov, vCentre;
    if (FieldOfView(hFov, vFov, vCentre))
        text += tr("FOV") + QStringLiteral(": %1 x %2 ~ %3\n").arg(fixed2(hFov), fixed2(vFov), fixed2(vCentre));
    else
        text += tr("FOV") + QStringLiteral(": NA\n");
    text += tr("RMS") + QStringLiteral(": %1\n").arg(fixed2(rms));
    text += tr("Lens") + ": " + lensName(*this, InfoColumn) + "\n";
    text += tr("Projection") + ": " + projectionName(*this, InfoColumn) + "\n";
    text += tr("Color") + ": " + colorName(*this, InfoColumn);
    text += "\n\n<pre>" + BenchmarkReport() + "</pre>";
    return text;
}

// One untranslated line with its fields closed by bars. The lens, projection and colour helpers
// bring their own leading space and label in this column, so only the bar is added to them.
QString PanoDef::ExifSummary() const
{
    QString text = QStringLiteral("Zevra stitching |");
    text += QStringLiteral(" %1 pictures |").arg(pictures.size());
    text += QStringLiteral(" Size: %1 x %2 |").arg(nCols).arg(nRows);
    text += lensName(*this, ExifColumn) + " |";
    text += QStringLiteral(" RMS: %1 |").arg(fixed2(rms));
    double hFov, vFov, vCentre;
    if (FieldOfView(hFov, vFov, vCentre))
        text += QStringLiteral(" FOV: %1 x %2 ~ %3 |").arg(fixed2(hFov), fixed2(vFov), fixed2(vCentre));
    else
        text += QStringLiteral(" FOV: NA |");
    text += projectionName(*this, ExifColumn) + " |";
    text += colorName(*this, ExifColumn) + " |";
    return text;
}

QString PanoDef::ShortInfoText() const
{
    const int count = pictures.size();
    // Zero pictures take the singular form, as one does.
    const QString v1 = QStringLiteral("%1 %2").arg(count).arg(count <= 1 ? tr("image") : tr("images"));
    const QString v2 = QStringLiteral("%1 x %2").arg(nCols).arg(nRows);
    double hFov, vFov, vCentre;
    // The test runs before either branch is evaluated, so the angles are formatted only when they
    // have been set. The vertical centre is not shown in this table.
    const QString v3 = FieldOfView(hFov, vFov, vCentre)
                           ? QStringLiteral("%1 x %2").arg(fixed2(hFov), fixed2(vFov))
                           : QStringLiteral("NA");
    const QString v4 = fixed2(rms);
    const QString table = QStringLiteral(
        "<TABLE width='100%' cellpadding='0' border='0'>"
        "<TR><TD width='40'> <img src='UI:exif_nb_image.png'/> </TD><TD valign='middle'>%1</TD></TR>"
        "<TR><TD><img src='UI:exif_size.png' title='Panorama size'/></TD><TD valign='middle'>%2</TD></TR>"
        "<TR><TD><img src='UI:exif_fov.png' title='Field of view'/></TD><TD valign='middle'>%3</TD></TR>"
        "<TR><TD><img src='UI:exif_rms.png' title='RMS'/></TD><TD valign='middle'>%4</TD></TR>"
        "<TR><TD><img src='UI:exif_lens.png' title='Lens type'/></TD><TD valign='middle'>%5</TD></TR>"
        "<TR><TD><img src='UI:exif_projection.png' title='Projection mode'/></TD><TD valign='middle'>%6</TD></TR>"
        "<TR><TD><img src='UI:exif_color.png' title='Color correction mode'/></TD><TD valign='middle'>%7</TD></TR>"
        "</TABLE>");
    // All seven at once, so a value holding a marker is not substituted again.
    return table.arg(v1, v2, v3, v4, lensName(*this, ShortColumn), projectionName(*this, ShortColumn),
                     colorName(*this, ShortColumn));
}

// Chooses between the two layered formats and stores the choice in fileType, so the call changes
// the document. What it returns is that type; the estimated size stays internal.
QString PanoDef::EstimateRenderSize()
{
    if (fileType != "psd" && fileType != "psb")
        return fileType;
    // Each call starts again from psd, so a panorama that has been made smaller returns from psb.
    fileType = "psd";
    // A side of exactly 30000 pixels already selects psb.
    if (nRows >= 30000 || nCols >= 30000)
        fileType = "psb";
    // Uncompressed bytes of one full-size image with four channels, plus 1024 bytes. Widening to
    // 64 bits before multiplying avoids an int overflow. At 20000 x 10000 and 16 bits this is
    // 1600001024: the panorama alone stays psd, while one added layer makes 3200002048 and needs
    // psb.
    const qint64 e = qint64(nRows) * 4 * (qint64(nCols) * (fileDepth / 8)) + 1024;
    qint64 total = 0;
    if (outputPanorama)
        total += e;
    // Every layer and every enabled picture is charged at the full panorama size, whatever area it
    // really covers, so the estimate leans to the high side.
    if (outputLayers != 0)
        total += e * layers.size();
    if (outputPictures) {
        qint64 enabled = 0;
        for (const BlendedLayer& layer : layers)
            enabled += layer.enabledCount();
        total += e * enabled;
    }
    // The limit is 2 GiB; a total of exactly that size keeps psd.
    if (total > 2147483648LL)
        fileType = "psb";
    return fileType;
}

// Adds up the bytes held by this document, mostly by capacity rather than by length, since
// reserved space takes memory too. It copies each link that has points, so the cost grows with the
// square of the number of pictures.
qint64 PanoDef::MemorySize() const
{
    qint64 size = sizeof(PanoDef);
    // A QString stores two bytes per character.
    for (const QString* s : {&projectFilenameTpl, &projectFolderTpl, &projectLastFolder,
                             &renderFilenameTpl, &renderFolderTpl, &fileType, &projectFilename,
                             &lastRenderFolder})
        size += 2 * qint64(s->capacity());
    // Only the pointers are counted, not the pictures they point to.
    size += qint64(sizeof(QPointer<ImageDef>)) * pictures.capacity();
    size += qint64(sizeof(QVector<int>)) * stacks.capacity();
    for (const QVector<int>& stack : stacks)
        size += 4 * qint64(stack.capacity());
    const qint64 n = pictures.size();
    // Four bytes for every ordered pair of pictures, with or without a link: 200 pictures add
    // 160000 bytes.
    size += 4 * n * n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (linkPointCounts.valueCopy(i, j) == 0)
                continue;
            // The copy has to outlive the inner loop, which takes the addresses of its matrices.
            const PanoLink link = links.valueCopy(i, j);
            size += sizeof(PanoLink);
            for (const ZMatrix* m : {&link.scores, &link.points1, &link.points2, &link.errors}) {
                // A matrix without data adds nothing; otherwise each element takes eight bytes.
                // The product starts in 64 bits so that large matrices do not overflow.
                if (m->data)
                    size += 8 * qint64(m->rows) * m->cols;
            }
        }
    }
    size += qint64(sizeof(MaskPoint)) * maskPoints.capacity();
    // Unused slots are charged at the bare size of the type here, and the cameras in use at their
    // full footprint on the next line. The colours below are split in the same way.
    size += qint64(sizeof(Camera)) * (cameras.capacity() - cameras.size());
    size += qint64(Camera::memoryFootprint()) * std::min<qint64>(n, cameras.size());
    size += 4 * qint64(positionValues.capacity()) + 4 * qint64(exposureFactors.capacity());
    size += qint64(sizeof(ColorTrf)) * (colors.capacity() - colors.size());
    for (int i = 0; i < std::min<qint64>(n, colors.size()); ++i)
        size += colors[i].dataSize();
    size += colorHistogram.dataSize();
    size += thumbnail.sizeInBytes();
    size += qint64(sizeof(BlendedLayer)) * (layers.capacity() - layers.size());
    size += qint64(sizeof(BlendedLayer)) * (regroupedLayers.capacity() - regroupedLayers.size());
    return size;
}

// The crop may fall short by just under one percent of the width on each side and still count as a
// full turn. The projection must also wrap horizontally.
bool PanoDef::IsFull360() const
{
    return projectionObject && projectionObject->wrapsHorizontally() && xnMin < lowEdge
           && xnMax > highEdge;
}

// The same tolerance as in IsFull360, applied to the height, for projections that cover the full
// sphere.
bool PanoDef::IsFull180() const
{
    return projectionObject && projectionObject->coversFullSphere() && ynMin < lowEdge
           && ynMax > highEdge;
}

// An exact comparison, unlike the tolerant test of IsFull180: a ynMax of 0.995 passes there but
// not here. Normalised y grows downwards, so 1.0 is the bottom edge and 0.0 the top.
bool PanoDef::CropReachesBottom() const
{
    return projectionObject && projectionObject->typeId() == ZProjection::EQUIRECT && ynMax == 1.0;
}

bool PanoDef::CropReachesTop() const
{
    return projectionObject && projectionObject->typeId() == ZProjection::EQUIRECT && ynMin == 0.0;
}

// A document without pictures gives true, while a picture that has been deleted gives false, so
// callers that need at least one picture must check that themselves.
bool PanoDef::AllPicturesFloat() const
{
    for (const QPointer<ImageDef>& picture : pictures) {
        if (!picture || picture->BitsPerComponent() != 32)
            return false;
    }
    return true;
}
