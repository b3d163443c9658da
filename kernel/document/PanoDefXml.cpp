/*
 * Turns a panorama definition into XML and back: Write streams it through a QXmlStreamWriter, and
 * Read fills a PanoDef from a parsed DOM element. The two sides agree only through the element and
 * attribute names, so a name changed in one has to change in the other. Read first takes settings,
 * layers, stacks and mask points in the file's own picture numbering, then obtains the pictures
 * and renumbers those indices for the ones it had to leave out. Matches, cameras and colours come
 * last because they need the final picture count. Pictures and matches that cannot be used are
 * dropped with a logged warning and reading goes on.
 */
#include "document/PanoDefXml.h"

#include "document/PanoDef.h"
#include "document/ProjectValues.h"
#include "QuotedValue.h"
#include "StitchingKernel.h"
#include "ZLog.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <algorithm>
#include <memory>

using namespace projectvalues;

// When there is no log instance the text is dropped silently, so callers need not check for a log
// before they warn.
void projectvalues::logWarning(const QString& text)
{
    if (ZLog* log = ZLog::instance())
        log->write(QStringLiteral("Warning: ") + text);
}

namespace {

// Like its three siblings below, it adds to the element started last. QXmlStreamWriter accepts
// attributes only directly after a start element, so these calls have to precede any child element
// or text.
void attr(QXmlStreamWriter& xml, const char* name, int v)
{
    xml.writeAttribute(QLatin1String(name), QString::number(v));
}
void attrB(QXmlStreamWriter& xml, const char* name, bool v)
{
    xml.writeAttribute(QLatin1String(name), boolText(v));
}
void attrR(QXmlStreamWriter& xml, const char* name, double v)
{
    xml.writeAttribute(QLatin1String(name), gText(v));
}
void attrS(QXmlStreamWriter& xml, const char* name, const QString& v)
{
    xml.writeAttribute(QLatin1String(name), v);
}

// Gives a null element when there is no such child. A null QDomElement in turn has no children and
// no attributes, so calls can be chained, as in child(child(a, "x"), "y"), without a test at each
// step.
QDomElement child(const QDomElement& e, const char* name)
{
    return e.firstChildElement(QLatin1String(name));
}

// Visits the direct children of that name in document order, which matters because pictures are
// identified by their position. A null parent gives no calls, and a return inside f only moves on
// to the next child.
template <typename F>
void forEachChild(const QDomElement& parent, const char* name, F&& f)
{
    for (QDomElement e = parent.firstChildElement(QLatin1String(name)); !e.isNull();
         e = e.nextSiblingElement(QLatin1String(name)))
        f(e);
}

// Rows run from top to bottom and pixels from left to right, with no separators. An opaque red
// pixel becomes ffff0000, and a 2 x 1 image gives 16 characters. A null image gives an empty text.
QString argbText(const QImage& image)
{
    if (image.isNull())
        return QString();
    QString text;
    text.reserve(image.width() * image.height() * 8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            text += cLocaleFormat("%08x", unsigned(image.pixel(x, y)));
    return text;
}

// The thumbnail written by argbText: width x height pixels of eight hex digits each. A null
// image when the element holds none or its text does not match its size.
QImage thumbnailFromText(const QDomElement& e)
{
    constexpr int kLargestSide = 4096;
    const int width = e.attribute(QStringLiteral("width")).toInt();
    const int height = e.attribute(QStringLiteral("height")).toInt();
    const QString data = e.attribute(QStringLiteral("data"));
    // Absent or unreadable sizes arrive here as 0. Write also stores 0 x 0 for a definition
    // without a thumbnail, so this case returns without a warning.
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
        return QImage();
    // The exact length is what allows the loop below to step through the text without bounds
    // checks. A 100 x 50 thumbnail needs 100 * 50 * 8 = 40000 characters.
    if (data.size() != qint64(width) * height * 8) {
        logWarning(QStringLiteral("The panorama's thumbnail of %1 x %2 pixels holds %3 characters instead of %4: it is "
                                  "left out.")
                       .arg(width).arg(height).arg(data.size()).arg(qint64(width) * height * 8));
        return QImage();
    }
    QImage image(width, height, QImage::Format_ARGB32);
    // QImage is null when its pixel memory could not be allocated, and scanLine must not be used
    // then.
    if (image.isNull())
        return QImage();
    const QChar* text = data.constData();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, text += 8) {
            bool ok = false;
            // fromRawData wraps the eight characters without copying them, which holds because
            // data outlives the loop.
            const uint pixel = QString::fromRawData(text, 8).toUInt(&ok, 16);
            if (!ok) {
                logWarning(QStringLiteral("The panorama's thumbnail holds a pixel that is no hexadecimal number: it is "
                                          "left out."));
                return QImage();
            }
            row[x] = pixel;
        }
    }
    return image;
}

// Prepares a matrix for having its cells overwritten one by one. A 3 x 3 matrix is left as it is
// and gives true; any other shape becomes the 3 x 3 identity and gives false. Either way each cell
// holds a usable value afterwards.
bool identityShaped(ZMatrix& m)
{
    if (m.rows == 3 && m.cols == 3)
        return true;
    m.resize(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = r == c ? 1.0 : 0.0;
    return false;
}

// The count goes into nbPoints as passed in, while the point elements follow the columns of
// points1. Read counts the elements and does not look at nbPoints.
void writeLink(QXmlStreamWriter& xml, int i, int j, int count, const PanoLink& link)
{
    xml.writeStartElement(QStringLiteral("match"));
    attr(xml, "image1", i);
    attr(xml, "image2", j);
    attr(xml, "nbPoints", count);
    attr(xml, "initialNbPoints", link.initialNbPoints);
    attrR(xml, "rms", link.rms);
    xml.writeStartElement(QStringLiteral("points"));
    for (int k = 0; k < link.points1.cols; ++k) {
        xml.writeStartElement(QStringLiteral("point"));
        // Points are stored as matrix columns with y in row 0 and x in row 1. Read uses the same
        // row order, so both have to change together.
        attrR(xml, "x1", link.points1.at(1, k));
        attrR(xml, "y1", link.points1.at(0, k));
        // If points2 has fewer columns than points1, the partner is written as 0, 0 so that the
        // number of point elements still equals the columns of points1.
        attrR(xml, "x2", link.points2.cols > k ? link.points2.at(1, k) : 0.0);
        attrR(xml, "y2", link.points2.cols > k ? link.points2.at(0, k) : 0.0);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
}

} // namespace

namespace PanoDefXml {

// Writes into the element the caller has just opened and does not close it. The attributes all
// come before the H child, since none could be added once that child is started.
void WriteCamera(QXmlStreamWriter& xml, const Camera& camera)
{
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    // The rotation is stored as three angles instead of nine cells. A matrix of any other shape
    // cannot be split into angles and is stored as zero yaw, pitch and roll.
    if (camera.rotation.rows == 3 && camera.rotation.cols == 3)
        yawPitchRollFromRotation(camera.rotation, yaw, pitch, roll);
    attr(xml, "model", camera.model);
    attrR(xml, "yaw", yaw);
    attrR(xml, "pitch", pitch);
    attrR(xml, "roll", roll);
    attrR(xml, "f", camera.f);
    attrR(xml, "k1", camera.k1);
    attrR(xml, "k2", camera.k2);
    attrR(xml, "k3", camera.k3);
    attrR(xml, "offset_x", camera.offset_x);
    attrR(xml, "offset_y", camera.offset_y);
    attrR(xml, "fisheye_radius", camera.fisheye_radius);
    attr(xml, "optimizationGroup", camera.optimizationGroup);
    // Whether an H element exists is itself information: ReadCamera sets hasH from it. A flagged
    // matrix that is not 3 x 3 is therefore read back as no matrix at all.
    if (camera.hasH && camera.H.rows == 3 && camera.H.cols == 3) {
        xml.writeStartElement(QStringLiteral("H"));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                xml.writeAttribute(QStringLiteral("h%1%2").arg(r).arg(c), gText(camera.H.at(r, c)));
        xml.writeEndElement();
    }
}

// The camera's present values are handed over as fallbacks, so the camera must hold sensible
// values before the call. H is the exception: without its element hasH is cleared, whatever it was
// before.
void ReadCamera(const QDomElement& e, Camera& camera)
{
    camera.model = attrInt(e, "model", camera.model);
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    // The present rotation is split into angles first, so an element that gives only yaw keeps the
    // camera's pitch and roll. The matrix is then rebuilt from all three.
    if (camera.rotation.rows == 3 && camera.rotation.cols == 3)
        yawPitchRollFromRotation(camera.rotation, yaw, pitch, roll);
    yaw = attrDouble(e, "yaw", yaw);
    pitch = attrDouble(e, "pitch", pitch);
    roll = attrDouble(e, "roll", roll);
    camera.rotation = rotationFromYawPitchRoll(yaw, pitch, roll);
    camera.f = attrDouble(e, "f", camera.f);
    camera.k1 = attrDouble(e, "k1", camera.k1);
    camera.k2 = attrDouble(e, "k2", camera.k2);
    camera.k3 = attrDouble(e, "k3", camera.k3);
    camera.offset_x = attrDouble(e, "offset_x", camera.offset_x);
    camera.offset_y = attrDouble(e, "offset_y", camera.offset_y);
    camera.fisheye_radius = attrDouble(e, "fisheye_radius", camera.fisheye_radius);
    camera.optimizationGroup = attrInt(e, "optimizationGroup", camera.optimizationGroup);
    const QDomElement h = child(e, "H");
    if (h.isNull()) {
        camera.hasH = false;
        return;
    }
    camera.hasH = true;
    // Cells without an attribute keep the present value of a 3 x 3 matrix, or the identity value
    // when the matrix had another shape.
    identityShaped(camera.H);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Row 1 and column 2 give h12. The bytes need a named variable because constData only
            // points into them.
            const QByteArray name = QStringLiteral("h%1%2").arg(r).arg(c).toLatin1();
            camera.H.at(r, c) = attrDouble(h, name.constData(), camera.H.at(r, c));
        }
}

void WriteColorHisto(QXmlStreamWriter& xml, const ColorHistogram& histogram)
{
    histogram.writeXml(xml);
}

void ReadColorHisto(const QDomElement& element, ColorHistogram& histogram)
{
    histogram.readXml(element);
}

void WriteColor(QXmlStreamWriter& xml, const ColorTrf& color)
{
    attr(xml, "type", color.type());
    attrS(xml, "values", color.valuesText());
    attr(xml, "version", color.version);
}

// The values are one text of numbers separated by white space. When setValues refuses them for the
// given type, the transformation goes back to its gamma reset instead of staying half read.
void ReadColor(const QDomElement& e, ColorTrf& color)
{
    QVector<float> values;
    const QString text = e.attribute(QStringLiteral("values"));
    for (const QString& part : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        values.append(toFloat(part));
    // An element without a version counts as version 1, not as the version the object held before.
    color.version = attrInt(e, "version", 1);
    const int type = attrInt(e, "type", color.type());
    if (!color.setValues(type, values))
        color.resetGamma();
}

void WritePoint(QXmlStreamWriter& xml, const QVector<MaskPoint>& points)
{
    for (const MaskPoint& p : points) {
        xml.writeStartElement(QStringLiteral("point"));
        attrR(xml, "x", p.x);
        attrR(xml, "y", p.y);
        attr(xml, "image", p.image);
        attr(xml, "type", p.type);
        xml.writeEndElement();
    }
}

// Replaces the list: an element without points, or a null one, leaves it empty. The image indices
// are stored as the file gives them, and Read renumbers them later.
void ReadPoint(const QDomElement& element, QVector<MaskPoint>& points)
{
    points.clear();
    forEachChild(element, "point", [&](const QDomElement& e) {
        MaskPoint p;
        p.x = toFloat(e.attribute(QStringLiteral("x")));
        p.y = toFloat(e.attribute(QStringLiteral("y")));
        p.image = toInt(e.attribute(QStringLiteral("image")));
        p.type = toInt(e.attribute(QStringLiteral("type")));
        points.append(p);
    });
}

// The type and the ranges are added to the element the caller has open; only the parameters get a
// child of their own. This lets Write put fitMode on the same element beforehand.
void WriteProjection(QXmlStreamWriter& xml, const ZProjection& projection, double xnMin,
                     double xnMax, double ynMin, double ynMax)
{
    attr(xml, "type", projection.typeId());
    attrR(xml, "xnMin", xnMin);
    attrR(xml, "xnMax", xnMax);
    attrR(xml, "ynMin", ynMin);
    attrR(xml, "ynMax", ynMax);
    xml.writeStartElement(QStringLiteral("params"));
    for (int k = 0; k < projection.paramCount(); ++k)
        xml.writeAttribute(QStringLiteral("param%1").arg(k), gText(projection.parameter(k)));
    xml.writeEndElement();
}

// Owns the object behind projection for the duration of the call and hands one back at the end.
// Copies of the old pointer must not be used afterwards, as the object may have been replaced.
void ReadProjection(const QDomElement& e, ZProjection*& projection, double& xnMin, double& xnMax,
                    double& ynMin, double& ynMax)
{
    // The caller's pointer is cleared at once, so that the object never has two owners, even if
    // something below throws.
    std::unique_ptr<ZProjection> slot(projection);
    projection = nullptr;
    // Without a type attribute the present type stays; without a present object the fallback is
    // type 0.
    const int current = slot ? slot->typeId() : 0;
    ZProjection::create(slot, attrInt(e, "type", current));
    const QDomElement params = child(e, "params");
    // The loop follows the parameter count of the projection just chosen, so further param
    // attributes in the file are ignored. A parameter the file lacks keeps the value the object
    // already has.
    for (int k = 0; k < slot->paramCount(); ++k) {
        const QByteArray name = QStringLiteral("param%1").arg(k).toLatin1();
        slot->setParameters(k, attrDouble(params, name.constData(), slot->parameter(k)));
    }
    xnMin = attrDouble(e, "xnMin", xnMin);
    xnMax = attrDouble(e, "xnMax", xnMax);
    ynMin = attrDouble(e, "ynMin", ynMin);
    ynMax = attrDouble(e, "ynMax", ynMax);
    projection = slot.release();
}

// Appends the names exactly as stored, possibly relative to the project's folder, without loading
// any picture. An image without a name still adds an empty string, so positions in a list that
// starts empty match the file's picture indices.
void ReadImageFilenames(const QDomElement& pano, QStringList& names)
{
    forEachChild(child(pano, "images"), "image", [&](const QDomElement& image) {
        names.append(child(image, "def").attribute(QStringLiteral("filename")));
    });
}

// Appends the raw file indices without a range check or renumbering; callers must test them before
// using them as positions.
void ReadMatchPairs(const QDomElement& pano, QVector<QPair<int, int>>& pairs)
{
    forEachChild(child(pano, "matches"), "match", [&](const QDomElement& m) {
        pairs.append(qMakePair(toInt(m.attribute(QStringLiteral("image1"))),
                               toInt(m.attribute(QStringLiteral("image2")))));
    });
}

// Replaces the list. Splitting " 0 2 " at blanks gives "", "0", "2" and "", and the parts that are
// no number are skipped, leaving 0 and 2. A stack element without numbers is kept as an empty
// stack.
void ReadStacks(const QDomElement& pano, QVector<QVector<int>>& stacks)
{
    stacks.clear();
    forEachChild(child(pano, "stacks"), "stack", [&](const QDomElement& s) {
        QVector<int> stack;
        for (const QString& part : s.text().split(QLatin1Char(' '))) {
            bool ok = false;
            const int v = part.toInt(&ok);
            if (ok)
                stack.append(v);
        }
        stacks.append(stack);
    });
}

// Adds a series of child elements to the element the caller has open; it starts no root and closes
// nothing it did not open. The keys of pathSubstitutions are picture paths as the definition holds
// them.
void Write(QXmlStreamWriter& xml, const QDir& baseFolder, const PanoDef& def,
           const QMap<QString, QString>& pathSubstitutions)
{
    xml.writeStartElement(QStringLiteral("version"));
    attrS(xml, "filemodel", QStringLiteral("2.0"));
    attrS(xml, "application", applicationIdentity());
    attr(xml, "id", def.panoId);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("editorOptions"));
    attr(xml, "initialAnchors", def.initialAnchors);
    attr(xml, "autoCCUpdate", def.autoCCUpdate);
    attr(xml, "autoCCAutoLevel", def.autoCCAutoLevel);
    attr(xml, "crossStayActivated", def.crossStayActivated);
    attr(xml, "useRelativePath", def.useRelativePath);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("finalRender"));
    attrS(xml, "basename", def.renderFilenameTpl);
    attrS(xml, "path", def.renderFolderTpl);
    attrS(xml, "fileType", def.fileType);
    attr(xml, "fileCompression", def.fileCompression);
    attr(xml, "fileDepth", def.fileDepth);
    attr(xml, "interpolationMode", def.interpolation);
    attr(xml, "blendMode", def.blendMode);
    attrR(xml, "outputPercent", def.renderPercent);
    attr(xml, "nCols", def.nCols);
    attr(xml, "nRows", def.nRows);
    attrR(xml, "dpi", def.fileDPI);
    attrB(xml, "overwrite", def.renderOverwrite);
    attrB(xml, "fileEmbedAll", def.fileEmbedAll);
    attrB(xml, "removeAlpha", def.removeAlpha);
    attrB(xml, "outputPanorama", def.outputPanorama);
    attr(xml, "outputLayers", def.outputLayers);
    attrB(xml, "outputPictures", def.outputPictures);
    attr(xml, "multibandLevel", def.multibandLevel);
    attrB(xml, "alphaDiamond", def.alphaDiamond);
    attrB(xml, "exposureWeights", def.exposureWeights);
    attr(xml, "cutting", def.cutting);
    attr(xml, "graphcutGhostFocal", def.graphcutGhostFocal);
    attrB(xml, "bracketedGhost", def.bracketedGhost);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("layers"));
    for (const BlendedLayer& layer : def.layers) {
        xml.writeStartElement(QStringLiteral("layer"));
        attrS(xml, "name", layer.name);
        // Read looks this attribute up under the same spelling, so changing it on one side alone
        // would lose the layer's output setting.
        attr(xml, "ouput", layer.output);
        xml.writeStartElement(QStringLiteral("images"));
        for (const LayerImageEntry& entry : layer.images) {
            xml.writeStartElement(QStringLiteral("image"));
            attr(xml, "index", entry.index);
            attr(xml, "preview", entry.preview);
            attr(xml, "output", entry.output);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("colorHisto"));
    WriteColorHisto(xml, def.colorHistogram);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("optim"));
    // These attributes have to be written before the options add their own content, because an
    // attribute can no longer be added once a child element has been started.
    attrR(xml, "rms", def.rms);
    attr(xml, "siftQuality", def.siftQuality);
    attr(xml, "siftCpNumber", def.siftCpNumber);
    attr(xml, "ransacModel", def.ransacModel);
    def.optimOptions.WriteXml(xml);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("colorCorrection"));
    attr(xml, "eqMode", def.colorEqMode);
    attr(xml, "eqPerLayer", def.colorEqPerLayer);
    attrR(xml, "colorDtScaler", def.colorDtScaler);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("exposureWeighting"));
    def.exposureWeightCurve.writeXml(xml);
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("projection"));
    attr(xml, "fitMode", def.fitMode);
    if (def.projectionObject) {
        WriteProjection(xml, *def.projectionObject, def.xnMin, def.xnMax, def.ynMin, def.ynMax);
    } else {
        // A definition without a projection object is stored as equirectangular, so the element
        // still carries a type and a params child.
        const std::unique_ptr<ZProjection> equirect = ZProjection::make(ZProjection::EQUIRECT);
        WriteProjection(xml, *equirect, def.xnMin, def.xnMax, def.ynMin, def.ynMax);
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("stacks"));
    for (const QVector<int>& stack : def.stacks) {
        // Indices stand between blanks: 0 and 2 become " 0 2 ". ReadStacks skips the empty parts
        // that the outer blanks produce.
        QString text = QStringLiteral(" ");
        for (int index : stack)
            text += QString::number(index) + QLatin1Char(' ');
        xml.writeTextElement(QStringLiteral("stack"), text);
    }
    xml.writeEndElement();

    if (!def.maskPoints.isEmpty()) {
        xml.writeStartElement(QStringLiteral("mask"));
        WritePoint(xml, def.maskPoints);
        xml.writeEndElement();
    }

    const int n = def.pictures.size();
    xml.writeStartElement(QStringLiteral("images"));
    for (int k = 0; k < n; ++k) {
        // A null picture is still written, with an empty name and zeros. Leaving it out would
        // shift the position of each later picture, and the stacks, layers and matches refer to
        // pictures by position.
        const ImageDef* picture = def.pictures[k].data();
        xml.writeStartElement(QStringLiteral("image"));
        xml.writeStartElement(QStringLiteral("def"));
        QString path = picture ? picture->filePath : QString();
        // The lookup uses the path as the definition holds it, so it has to come before the path
        // is made relative.
        const auto substitute = pathSubstitutions.constFind(path);
        if (substitute != pathSubstitutions.constEnd())
            path = substitute.value();
        // Read resolves either form against its own base folder, so this setting does not matter
        // for reading the names back.
        if (def.useRelativePath != 0 && !path.isEmpty())
            path = baseFolder.relativeFilePath(path);
        attrS(xml, "filename", path);
        attrR(xml, "focal35mm", picture ? picture->info.focal35mm : 0.0);
        attr(xml, "lensModel", picture ? picture->lensModel : 0);
        attrR(xml, "fisheyeRadius", picture ? picture->fisheyeRadius : 0.0);
        attrR(xml, "fisheyeCoffX", picture ? picture->fisheyeCoffX : 0.0);
        attrR(xml, "fisheyeCoffY", picture ? picture->fisheyeCoffY : 0.0);
        attrR(xml, "speed", picture ? picture->info.speed : 0.0);
        attrR(xml, "aperture", picture ? picture->info.aperture : 0.0);
        xml.writeEndElement();

        xml.writeStartElement(QStringLiteral("camera"));
        // When the camera or colour list is shorter than the picture list, a default object fills
        // the gap, so each image element has the same children.
        WriteCamera(xml, k < def.cameras.size() ? def.cameras[k] : Camera());
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("color"));
        WriteColor(xml, k < def.colors.size() ? def.colors[k] : ColorTrf());
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("matches"));
    for (int i = 0; i < n; ++i) {
        // Only pairs with i below j are written, so a match appears once; Read builds the opposite
        // direction from it. Pairs with a count of zero are left out.
        for (int j = i + 1; j < n; ++j) {
            const int count = def.linkPointCounts.valueCopy(i, j);
            if (count != 0)
                writeLink(xml, i, j, count, def.links.valueCopy(i, j));
        }
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("thumbnail"));
    // A null thumbnail gives 0 x 0 and empty data, which thumbnailFromText turns back into a null
    // image without a warning.
    attr(xml, "width", def.thumbnail.isNull() ? 0 : def.thumbnail.width());
    attr(xml, "height", def.thumbnail.isNull() ? 0 : def.thumbnail.height());
    attr(xml, "depth", def.thumbnail.isNull() ? 0 : def.thumbnail.depth());
    attrS(xml, "data", argbText(def.thumbnail));
    xml.writeEndElement();
}

// Works in two modes. If def already holds pictures, the file's image elements are matched to them
// by position and the file names are not used. If it holds none, the pictures are loaded from the
// names.
void Read(const QDomElement& pano, const QDir& baseFolder, PanoDef& def)
{
    def.panoId = attrInt(child(pano, "version"), "id", def.panoId);

    const QDomElement editor = child(pano, "editorOptions");
    def.initialAnchors = attrInt(editor, "initialAnchors", def.initialAnchors);
    def.autoCCUpdate = attrInt(editor, "autoCCUpdate", def.autoCCUpdate);
    def.autoCCAutoLevel = attrInt(editor, "autoCCAutoLevel", def.autoCCAutoLevel);
    def.crossStayActivated = attrInt(editor, "crossStayActivated", def.crossStayActivated);
    def.useRelativePath = attrInt(editor, "useRelativePath", def.useRelativePath);

    const QDomElement render = child(pano, "finalRender");
    def.renderFilenameTpl = render.attribute(QStringLiteral("basename"), def.renderFilenameTpl);
    def.renderFolderTpl = render.attribute(QStringLiteral("path"), def.renderFolderTpl);
    def.fileType = render.attribute(QStringLiteral("fileType"), def.fileType);
    def.fileCompression = attrInt(render, "fileCompression", def.fileCompression);
    def.fileDepth = attrInt(render, "fileDepth", def.fileDepth);
    def.interpolation = attrInt(render, "interpolationMode", def.interpolation);
    def.blendMode = attrInt(render, "blendMode", def.blendMode);
    def.renderPercent = attrFloat(render, "outputPercent", def.renderPercent);
    def.nCols = attrInt(render, "nCols", def.nCols);
    def.nRows = attrInt(render, "nRows", def.nRows);
    def.fileDPI = attrFloat(render, "dpi", def.fileDPI);
    def.renderOverwrite = attrBool(render, "overwrite", def.renderOverwrite);
    def.fileEmbedAll = attrBool(render, "fileEmbedAll", def.fileEmbedAll);
    def.removeAlpha = attrBool(render, "removeAlpha", def.removeAlpha);
    def.outputPanorama = attrBool(render, "outputPanorama", def.outputPanorama);
    def.outputLayers = attrInt(render, "outputLayers", def.outputLayers);
    def.outputPictures = attrBool(render, "outputPictures", def.outputPictures);
    // Taken as a number with decimals and cut towards zero, so a stored 4.7 gives 4. The colour
    // equalisation mode below is handled the same way.
    def.multibandLevel = int(attrFloat(render, "multibandLevel", def.multibandLevel));
    def.alphaDiamond = attrBool(render, "alphaDiamond", def.alphaDiamond);
    def.exposureWeights = attrBool(render, "exposureWeights", def.exposureWeights);
    def.cutting = attrInt(render, "cutting", def.cutting);
    def.graphcutGhostFocal = attrInt(render, "graphcutGhostFocal", def.graphcutGhostFocal);
    def.bracketedGhost = attrBool(render, "bracketedGhost", def.bracketedGhost);

    // Layers are replaced, not merged with those the definition had. Their image indices stay in
    // the file's numbering until the pictures have been read.
    def.layers.clear();
    forEachChild(child(pano, "layers"), "layer", [&](const QDomElement& l) {
        BlendedLayer layer;
        layer.name = l.attribute(QStringLiteral("name"), layer.name);
        layer.output = attrInt(l, "ouput", layer.output);
        forEachChild(child(l, "images"), "image", [&](const QDomElement& i) {
            LayerImageEntry entry(0, 1, 1, 1);
            entry.index = attrInt(i, "index", entry.index);
            entry.preview = attrInt(i, "preview", entry.preview);
            entry.output = attrInt(i, "output", entry.output);
            layer.images.append(entry);
        });
        def.layers.append(layer);
    });
    // The file carries no value for this, so it is reset instead of keeping what an earlier
    // definition left behind.
    def.layerGroupMode = 0;

    ReadColorHisto(child(pano, "colorHisto"), def.colorHistogram);

    const QDomElement optim = child(pano, "optim");
    def.rms = attrDouble(optim, "rms", def.rms);
    def.siftQuality = attrInt(optim, "siftQuality", def.siftQuality);
    def.siftCpNumber = attrInt(optim, "siftCpNumber", def.siftCpNumber);
    def.ransacModel = attrInt(optim, "ransacModel", def.ransacModel);
    // Starting from default options keeps earlier settings from surviving where the file says
    // nothing. The two flags below are set after ReadXml so that they hold whatever it has read.
    def.optimOptions = OptimOptions();
    def.optimOptions.ReadXml(optim);
    def.optimOptions.resetPositions = false;
    def.optimOptions.rmsOnly = true;

    const QDomElement color = child(pano, "colorCorrection");
    def.colorEqMode = int(attrFloat(color, "eqMode", def.colorEqMode));
    def.colorEqPerLayer = attrInt(color, "eqPerLayer", def.colorEqPerLayer);
    // Falls back to 1 when absent, unlike most settings here, which keep the definition's present
    // value.
    def.colorDtScaler = toFloat(color.attribute(QStringLiteral("colorDtScaler"), QStringLiteral("1")));

    def.exposureWeightCurve.readXml(child(pano, "exposureWeighting"));

    const QDomElement projection = child(pano, "projection");
    def.fitMode = attrInt(projection, "fitMode", def.fitMode);
    ReadProjection(projection, def.projectionObject, def.xnMin, def.xnMax, def.ynMin, def.ynMax);
    // The separate type number has to follow the object, which ReadProjection may just have
    // replaced.
    def.projection = def.projectionObject->typeId();

    ReadStacks(pano, def.stacks);
    def.maskPoints.clear();
    ReadPoint(child(pano, "mask"), def.maskPoints);

    // Pictures: the element of picture k is kept, so that cameras and colours line up with the
    // pictures even when an element's picture could not be obtained.
    def.cameras.clear();
    def.colors.clear();
    // Taken before the loop, because the loop itself appends to the picture list and would
    // otherwise switch modes after the first picture.
    const bool hadPictures = !def.pictures.isEmpty();
    QVector<QDomElement> elementOf;
    // The index in the definition of each picture of the file, -1 for one left out.
    QVector<int> indexOf;
    forEachChild(child(pano, "images"), "image", [&](const QDomElement& image) {
        const QDomElement d = child(image, "def");
        ImageDef* picture = nullptr;
        if (hadPictures) {
            // The number of kept elements is also the position of the next picture. Elements
            // beyond the definition's pictures are ignored and get no entry in indexOf, so a match
            // naming one keeps its index and fails the range check below.
            if (elementOf.size() >= def.pictures.size())
                return;
            picture = def.pictures[elementOf.size()].data();
        } else {
            const QString name = d.attribute(QStringLiteral("filename"));
            // An absolute name is kept, a relative one is resolved: folder /a/b with ../c.jpg
            // gives /a/c.jpg.
            const QString path = QDir::cleanPath(baseFolder.absoluteFilePath(name));
            // The empty name is tested first because it would resolve to the base folder itself.
            if (name.isEmpty() || !ImageDef::fromPath(path, picture, false) || !picture) {
                const QString why = name.isEmpty() ? QStringLiteral("the element names no file") : ImageDef::lastReadRefusal();
                logWarning(QStringLiteral("The picture %1 of the project could not be read (%2); it is left out.")
                               .arg(quotedValue(path), why));
                indexOf.append(-1);
                return;
            }
            def.pictures.append(picture);
        }
        // If the second of three pictures cannot be read, indexOf ends as 0, -1, 1, while
        // elementOf and the picture list hold the first and the third.
        indexOf.append(elementOf.size());
        elementOf.append(image);
        // A picture of the definition may be null. Its element is kept all the same, so that its
        // camera and colour are still read further down.
        if (!picture)
            return;
        picture->fisheyeRadius = toDouble(d.attribute(QStringLiteral("fisheyeRadius")));
        picture->fisheyeCoffX = toDouble(d.attribute(QStringLiteral("fisheyeCoffX")));
        picture->fisheyeCoffY = toDouble(d.attribute(QStringLiteral("fisheyeCoffY")));
        picture->lensAux = 1;
        // The changes are gathered in a copy and handed over in one SetInfo call, so fields not
        // set here go back with the values they had.
        PictureInfo info = picture->info;
        info.speed = toDouble(d.attribute(QStringLiteral("speed"), QStringLiteral("0")));
        info.aperture = toDouble(d.attribute(QStringLiteral("aperture"), QStringLiteral("0")));
        picture->lensModel = toInt(d.attribute(QStringLiteral("lensModel"), QStringLiteral("0")));
        info.focal35mm = toDouble(d.attribute(QStringLiteral("focal35mm")));
        picture->SetInfo(info);
    });

    // A file index in the definition's numbering: the pictures past one left out move down, a
    // picture left out becomes -1; an index the file does not have stays out of range.
    const auto renumbered = [&indexOf](int index) {
        // With indexOf as 0, -1, 1, index 2 becomes 1 and index 5 stays 5.
        return index >= 0 && index < indexOf.size() ? indexOf[index] : index;
    };
    // True only for a picture the file has but that was dropped; an index outside the file gives
    // false. It expects a file index, so it must not be asked about one already renumbered.
    const auto leftOut = [&indexOf](int index) { return index >= 0 && index < indexOf.size() && indexOf[index] < 0; };
    // Removal has to come before renumbering. With indexOf as 0, -1, 1, the stack 0 1 2 loses 1
    // and then becomes 0 1. The other way round, the third picture's new index 1 would be taken
    // for the dropped one.
    for (QVector<int>& stack : def.stacks) {
        stack.erase(std::remove_if(stack.begin(), stack.end(), leftOut), stack.end());
        for (int& member : stack)
            member = renumbered(member);
    }
    def.maskPoints.erase(std::remove_if(def.maskPoints.begin(), def.maskPoints.end(),
                                        [&](const MaskPoint& p) { return leftOut(p.image); }),
                         def.maskPoints.end());
    for (MaskPoint& point : def.maskPoints)
        point.image = renumbered(point.image);
    for (BlendedLayer& layer : def.layers) {
        layer.images.erase(std::remove_if(layer.images.begin(), layer.images.end(),
                                          [&](const LayerImageEntry& e) { return leftOut(e.index); }),
                           layer.images.end());
        for (LayerImageEntry& entry : layer.images)
            entry.index = renumbered(entry.index);
    }
    // The optimiser's hard-link groups, matrix links and given positions name pictures too.
    if (std::any_of(indexOf.begin(), indexOf.end(), [](int index) { return index < 0; }))
        def.optimOptions.RenumberPictures(std::vector<int>(indexOf.begin(), indexOf.end()));

    // From here on the number of pictures is final, and it bounds the matches as well as the
    // cameras and colours.
    const int n = def.pictures.size();
    forEachChild(child(pano, "matches"), "match", [&](const QDomElement& m) {
        const int fileI = toInt(m.attribute(QStringLiteral("image1")));
        const int fileJ = toInt(m.attribute(QStringLiteral("image2")));
        if (leftOut(fileI) || leftOut(fileJ))
            return;  // the picture's own warning says it is left out
        const int i = renumbered(fileI);
        const int j = renumbered(fileJ);
        // Indices outside the file have passed through renumbered unchanged, so this test is what
        // keeps them out of the link tables. A picture matched with itself is refused too.
        if (i < 0 || j < 0 || i >= n || j >= n || i == j) {
            logWarning(QStringLiteral("A match between pictures %1 and %2 of a project with %3 pictures is left out.")
                           .arg(i).arg(j).arg(n));
            return;
        }
        PanoLink link = def.links.valueCopy(i, j);
        const QDomElement points = child(m, "points");
        // The points are walked twice: the link has to be sized before its columns can be filled,
        // and the number of elements is known only after counting them.
        int count = 0;
        forEachChild(points, "point", [&](const QDomElement&) { ++count; });
        link.resize(count);
        link.rms = toDouble(m.attribute(QStringLiteral("rms")));
        link.initialNbPoints = toInt(m.attribute(QStringLiteral("initialNbPoints")));
        int k = 0;
        forEachChild(points, "point", [&](const QDomElement& p) {
            link.points1.at(1, k) = toFloat(p.attribute(QStringLiteral("x1")));
            link.points1.at(0, k) = toFloat(p.attribute(QStringLiteral("y1")));
            link.points2.at(1, k) = toFloat(p.attribute(QStringLiteral("x2")));
            link.points2.at(0, k) = toFloat(p.attribute(QStringLiteral("y2")));
            ++k;
        });
        def.links.insert(i, j, link);
        if (count != 0)
            def.linkPointCounts.insert(i, j, count);
        const int stored = def.linkPointCounts.valueCopy(i, j);
        if (stored != 0) {
            // Seen from the other picture, the same points swap roles, so looking up j, i gives
            // the points of j first. The error and the initial count are the same in both
            // directions.
            PanoLink reverse = link;
            reverse.points1 = link.points2;
            reverse.points2 = link.points1;
            def.linkPointCounts.insert(j, i, stored);
            def.links.insert(j, i, reverse);
        }
    });

    // Both lists were emptied above and have to be brought back to one entry per picture before
    // the loop indexes them up to n.
    def.SyncCameraArray();
    def.UpdateColorData();
    for (int k = 0; k < n; ++k) {
        // A definition can hold more pictures than the file has elements. The null element then
        // makes each attribute count as absent, so the camera keeps its fallback values and has no
        // H.
        const QDomElement image = k < elementOf.size() ? elementOf[k] : QDomElement();
        ReadCamera(child(image, "camera"), def.cameras[k]);
        // The derived geometry follows the values read, so that the definition projects
        // right before anything else touches its cameras.
        def.cameras[k].updateGeometry(0);
        ReadColor(child(image, "color"), def.colors[k]);
    }

    // Runs after the pictures, layers, stacks and mask points have their final numbering, since
    // before that a file index could not be judged against the picture count.
    def.DropOutOfRangeIndices();
    def.thumbnail = thumbnailFromText(child(pano, "thumbnail"));
}

} // namespace PanoDefXml
