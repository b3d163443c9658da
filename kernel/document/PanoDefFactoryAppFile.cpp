// The project file source: the probe telling the two ".pano" layouts apart, the reader of the
// tag-per-line text model, and the picture and match lists of a project.

#include "document/PanoDefFactory.h"

#include "document/PanoDefXml.h"
#include "document/ProjectValues.h"
#include "ZException.h"
#include "camera/ZProjection.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include "ZXmlChecks.h"
#include <QTextStream>

#include <cmath>

using namespace projectvalues;

namespace {

// Parses a project document; a text that is not well-formed is refused with where it breaks.
// lineOffset is the number of lines put in front of the file's own text.
void parseProject(QDomDocument& document, const QString& text, const QString& path, int lineOffset)
{
    // The offset goes along so that the reported problem can count lines in the user's file and
    // not in the wrapped text.
    const QString problem = zxml::documentProblem(text, lineOffset);
    if (!problem.isEmpty()) {
        throw ZException(FactoryFromAppFile::tr("The project file %1 can not be read: %2")
                             .arg(QDir::toNativeSeparators(path), problem),
                         Z_LOCATION);
    }
    QString message;
    int line = 0, column = 0;
    if (!document.setContent(text, &message, &line, &column)) {
        throw ZException(FactoryFromAppFile::tr("The project file %1 can not be read: %2 (line %3, column %4).")
                             .arg(QDir::toNativeSeparators(path), message)
                             .arg(std::max(1, line - lineOffset))
                             .arg(column),
                         Z_LOCATION);
    }
}

// Only a QFile has a name to show; other devices give an empty one.
QString fileNameOf(QIODevice& device)
{
    if (auto* file = qobject_cast<QFile*>(&device))
        return file->fileName();
    return QString();
}

// The file's text, up to its first NUL: in the encoding its byte-order mark or its XML
// declaration names (UTF-8 without either). An encoding that cannot be read refuses the file.
QString decodeUpToNul(const QByteArray& bytes, const QString& path)
{
    QString problem;
    const QString text = zxml::documentText(bytes, &problem);
    if (!problem.isEmpty()) {
        throw ZException(FactoryFromAppFile::tr("The project file %1 can not be read: %2")
                             .arg(QDir::toNativeSeparators(path), problem),
                         Z_LOCATION);
    }
    // Without a NUL the whole text is kept. With one, everything from it on is dropped before the
    // XML checks, so padding at the end of a file does not make it malformed.
    const int nul = text.indexOf(QChar(0));
    return nul >= 0 ? text.left(nul) : text;
}

// Looks at direct children only and returns the first match. A missing tag gives a null element,
// and a lookup in a null element gives null again, so a section the file lacks reads like one
// whose fields are all absent, without a check at each use.
QDomElement tag(const QDomElement& section, const char* name)
{
    return section.firstChildElement(QLatin1String(name));
}

bool hasTag(const QDomElement& section, const char* name) { return !tag(section, name).isNull(); }
QString tagText(const QDomElement& section, const char* name) { return tag(section, name).text(); }

// The absent value stands in for a missing tag only. A tag that is there but empty or not a number
// gets whatever toInt makes of its text.
int tagInt(const QDomElement& section, const char* name, int absent = 0)
{
    const QDomElement e = tag(section, name);
    return e.isNull() ? absent : toInt(e.text());
}
// Any number other than 0 counts as true.
bool tagBool(const QDomElement& section, const char* name, bool absent = false)
{
    return tagInt(section, name, absent ? 1 : 0) != 0;
}
// Has no absent value: a missing tag is converted like an empty text. Callers that must tell the
// two apart ask hasTag first.
double tagDouble(const QDomElement& section, const char* name)
{
    return toDouble(tagText(section, name));
}
float tagFloat(const QDomElement& section, const char* name)
{
    return toFloat(tagText(section, name));
}
// For integers that may be written with a fraction: 1.9 gives 1 and -1.9 gives -1. Values that are
// not finite or do not fit an int give 0, because converting them would be undefined.
int tagTruncated(const QDomElement& section, const char* name)
{
    const double v = tagDouble(section, name);
    return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int(v) : 0;
}

// Runs of spaces, tabs and line breaks count as one separator. Each part yields an entry, so the
// positions in the list match those in the text.
QVector<float> floatList(const QString& text)
{
    QVector<float> values;
    for (const QString& part : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        values.append(toFloat(part));
    return values;
}

// Unlike floatList, parts that are not integers are left out and later ones move up: "3 x 5" gives
// {3, 5}. Doubled spaces produce empty parts, which drop out the same way.
QVector<int> integerParts(const QString& text)
{
    QVector<int> values;
    for (const QString& part : text.split(QLatin1Char(' '))) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (ok)
            values.append(v);
    }
    return values;
}

// Visits the direct children of that name in document order. The next sibling is looked up after
// the call, so f must not take the element out of the tree.
template <typename F>
void forEach(const QDomElement& parent, const char* name, F&& f)
{
    for (QDomElement e = parent.firstChildElement(QLatin1String(name)); !e.isNull();
         e = e.nextSiblingElement(QLatin1String(name)))
        f(e);
}

// Serves both the full read and ReadMatches. It throws when a required field is missing and
// returns null for a match to be skipped, so callers must test the result.
std::unique_ptr<AppFileMatch> readMatch(const QDomElement& section)
{
    auto match = std::make_unique<AppFileMatch>();
    // The default of -1 marks a missing field, so a stored -1 is refused in the same way.
    const int i = tagInt(section, "Image1", -1);
    const int j = tagInt(section, "Image2", -1);
    int count = tagInt(section, "NbPoints", -1);
    if (i == -1 || j == -1 || count == -1) {
        throw ZException(QStringLiteral("Pano File Format Error : Image1=%1, Image2=%2, NbPoints=%3")
                             .arg(i).arg(j).arg(count),
                         ZException::sourceLocation("PanoDefFactoryAppFile", 886));
    }
    // Reached by counts of -2 and below; -1 has already thrown above.
    if (count < 0) {
        logWarning(QStringLiteral("The match between pictures %1 and %2 has a negative point count and is left out.").arg(i).arg(j));
        return nullptr;
    }
    int lines = 0;
    // The points are counted first because the link gets its size before it is filled. A match
    // announcing 10 points but holding 7 is cut to 7, so no column stays unfilled.
    forEach(section, "Point", [&](const QDomElement&) { ++lines; });
    if (count > lines) {
        logWarning(QStringLiteral("The match between pictures %1 and %2 announces %3 points but holds %4.")
                       .arg(i).arg(j).arg(count).arg(lines));
        count = lines;
    }
    match->image1 = i;
    match->image2 = j;
    match->initialNbPoints = tagInt(section, "InitialNbPoints");
    match->rms = tagDouble(section, "RMS");
    match->link = PanoLink(count);
    int k = 0;
    forEach(section, "Point", [&](const QDomElement& p) {
        // Points beyond the announced count are ignored, as writing them would run past the link's
        // columns.
        if (k >= count)
            return;
        const QVector<float> v = floatList(p.text());
        auto at = [&](int n) { return n < v.size() ? double(v[n]) : 0.0; };
        // The file gives row 1 before row 0 for each picture. The point "10 20 30 40" puts 20 and
        // 10 into rows 0 and 1 of points1, and 40 and 30 into those of points2. Numbers missing at
        // the end read as 0.
        match->link.points1.at(1, k) = at(0);
        match->link.points1.at(0, k) = at(1);
        match->link.points2.at(1, k) = at(2);
        match->link.points2.at(0, k) = at(3);
        ++k;
    });
    match->link.initialNbPoints = match->initialNbPoints;
    match->link.rms = match->rms;
    return match;
}

// A stack without numbers stays in the list as an empty one, so users of the result must check
// before taking its first picture.
QVector<QVector<int>> readStacks(const QDomElement& section)
{
    QVector<QVector<int>> stacks;
    forEach(section, "Stack", [&](const QDomElement& s) { stacks.append(integerParts(s.text())); });
    return stacks;
}

// The text layout is a row of sections without a common root, which XML requires. This puts
// exactly one line in front, so its callers pass a lineOffset of 1.
QString wrapText(const QString& text)
{
    return QStringLiteral("<Pano>\n") + text + QStringLiteral("</Pano>\n");
}

} // namespace

FactoryFromAppFile::FactoryFromAppFile()
{
    optimOptions.Reset();
}

FactoryFromAppFile::FactoryFromAppFile(const QString& path, const QStringList& pictures,
                                       bool modifiedState, int steps)
    : projectPath(path), picturePaths(pictures), modified(modifiedState), autoSteps(steps)
{
    optimOptions.Reset();
}

// The parsed sections, the records and autoSteps keep the values this object had before.
FactoryFromAppFile& FactoryFromAppFile::operator=(const FactoryFromAppFile& other)
{
    projectPath = other.projectPath;
    picturePaths = other.picturePaths;
    modified = other.modified;
    return *this;
}

// Only the records go. The other values read from the file, such as layers and stacks, stay until
// the next read replaces them.
void FactoryFromAppFile::ClearRecords()
{
    pictureRecords.clear();
    cameraRecords.clear();
    colorRecords.clear();
    matchRecords.clear();
}

int FactoryFromAppFile::ProbeFormat(QIODevice& device)
{
    // A device that is already open is used as it is.
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        throw ZException(tr("Could not open the file %1. The file was not found.").arg(fileNameOf(device)),
                         ZException::sourceLocation("PanoDefFactoryAppFile", 77));
    }
    int result = 0;
    {
        // The stream reads ahead of the lines it returns, so the device's position means nothing
        // until the seek below, which comes after the stream is gone.
        QTextStream in(&device);
        in.setCodec("UTF-8");
        const QString first = in.readLine();
        // The text layout starts with its version section on the very first line, with no XML
        // declaration before it.
        if (first.left(9) == QLatin1String("<Version>")) {
            result = 1;
        } else {
            const QString second = in.readLine();
            // Seven characters are compared with a tag of six, so the second line must be exactly
            // this tag with nothing after it. The tag is in lower case, unlike the root put around
            // the text layout.
            if (second.left(7) == QLatin1String("<pano>"))
                result = 2;
        }
    }
    device.seek(0);
    return result;
}

// Parses the text inside an added root and fills the members from it. Problems surface as
// exceptions, so a normal return is true each time.
bool FactoryFromAppFile::ReadTextFormat(QIODevice& device)
{
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        throw ZException(tr("Could not open the file %1. The file was not found.").arg(fileNameOf(device)),
                         ZException::sourceLocation("PanoDefFactoryAppFile", 77));
    }
    // The path is only needed for error messages; a source built without one falls back to the
    // device's name.
    const QString path = projectPath.isEmpty() ? fileNameOf(device) : projectPath;
    const QString text = decodeUpToNul(device.readAll(), path);
    device.close();
    QDomDocument document;
    // The declaration and the opening root tag take one line each, which is the offset of 2 passed
    // below.
    parseProject(document,
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Pano>\n") + text
                     + QStringLiteral("</Pano>\n"),
                 path, 2);
    ReadSections(document.documentElement());
    return true;
}

// Copies the sections into the members in one pass. Sections are found by name, so their order in
// the file does not matter. Most members are overwritten even if the file lacks the tag, but the
// four record vectors are only appended to, and must be empty on entry.
void FactoryFromAppFile::ReadSections(const QDomElement& root)
{
    const QDomElement version = tag(root, "Version");
    QString model = tagText(version, "FileModel").trimmed();
    // Files without a separate model tag carry the number in the section's own text. Letters are
    // removed, so "V1.4" becomes "1.4".
    if (model.isEmpty())
        model = version.text().trimmed().remove(QRegularExpression(QStringLiteral("[a-zA-Z]")));
    fileModel = ZVersion(model);
    panoId = tagInt(version, "PanoID");
    applicationVersion = tagText(version, "APPVersion").trimmed();

    const QDomElement editor = tag(root, "EditorOptions");
    editorInitialAnchors = tagInt(editor, "EditorInitialAnchors");
    editorAutoCCUpdate = tagInt(editor, "EditorAutoCCUpdate");
    editorAutoCCAutoLevel = tagInt(editor, "EditorAutoCCAutoLevel");
    editorCrossStayActivated = tagInt(editor, "EditorCrossStayActivated");
    projectUseRelativePath = tagInt(editor, "ProjectUseRelativePath");
    extSavePictureFolderTpl = tagText(editor, "ExtSavePictureFolderTpl").trimmed();
    extSaveAction = tagInt(editor, "ExtSaveAction");

    const QDomElement render = tag(root, "FinalRender");
    renderBasenameTpl = tagText(render, "RenderBasenameTpl").trimmed();
    // The default is only filled in for a missing or blank template, so rendering has a name
    // pattern either way.
    if (renderBasenameTpl.isEmpty())
        renderBasenameTpl = QStringLiteral("Pano - %i - %s - %p%t%c - %l");
    renderPath = tagText(render, "RenderPath").trimmed();
    fileType = tagText(render, "FileType").trimmed();
    fileCompression = tagInt(render, "FileCompression");
    fileDepth = tagInt(render, "FileDepth");
    // When present, this switch overrides FileDepth: 0 means 8 bits and a positive number means
    // 16. The -1 stands for a missing tag.
    const int use16 = tagInt(render, "FileUse16bits", -1);
    if (use16 >= 0)
        fileDepth = use16 ? 16 : 8;
    interpolationMode = tagInt(render, "InterpolationMode");
    blendMode = tagInt(render, "BlendMode");
    outputPercent = tagFloat(render, "OutputPercent");
    nCols = tagInt(render, "NCols");
    nRows = tagInt(render, "NRows");
    dpi = tagFloat(render, "DPI");
    overwrite = tagBool(render, "Overwrite");
    fileEmbedAll = tagBool(render, "FileEmbedAll");
    removeAlpha = tagBool(render, "RemoveAlpha");
    // The one output switch that is on when missing, so a file that does not mention it still
    // produces its panorama.
    fileOutputPanorama = tagBool(render, "FileOutputPanorama", true);
    fileOutputLayers = tagInt(render, "FileOutputLayers");
    fileOutputPictures = tagBool(render, "FileOutputPictures");
    // A missing tag gives 0 here and not the member's initial -2; the initial values only hold
    // until a file is read.
    multibandLevel = tagInt(render, "MultibandLevel");
    alphaDiamond = tagBool(render, "AlphaDiamond");
    exposureWeights = tagBool(render, "ExposureWeights");
    graphcut = tagInt(render, "Graphcut");
    graphcutGhostFocal = tagInt(render, "GraphcutGhostFocal");
    bracketedGhost = tagBool(render, "BracketedGhost");

    layers.clear();
    {
        BlendedLayer current;
        // The section is a flat run of tags, and a layer reaches from one Name to the next. The
        // first Name only labels the layer already begun; each later one stores it and starts
        // another.
        bool named = false;
        const QDomElement section = tag(root, "BlendedLayers");
        for (QDomElement e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            const QString name = e.tagName();
            if (name == QLatin1String("Name")) {
                if (named) {
                    layers.append(current);
                    current = BlendedLayer();
                }
                named = true;
                current.name = e.text().trimmed();
            } else if (name == QLatin1String("FileOutput")) {
                current.output = toInt(e.text());
            } else if (name == QLatin1String("LImage")) {
                const QStringList parts = e.text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                // Numbers missing at the end read as 0. The second and third change places on the
                // way into the entry: "3 1 0" becomes LayerImageEntry(3, 0, 1, 1).
                auto at = [&](int n) { return n < parts.size() ? toInt(parts[n]) : 0; };
                current.images.append(LayerImageEntry(at(0), at(2), at(1), 1));
            }
        }
        // The last layer has no Name after it and is stored here. This also means that layers is
        // never empty after a read, even if the section is missing.
        layers.append(current);
        bool anyOutput = false;
        for (const BlendedLayer& layer : layers)
            for (const LayerImageEntry& entry : layer.images)
                anyOutput = anyOutput || entry.output != 0;
        // If no picture of any layer is marked for output, all of them are switched on. A single
        // marked one leaves the file's choice alone.
        if (!anyOutput)
            for (BlendedLayer& layer : layers)
                for (LayerImageEntry& entry : layer.images)
                    entry.output = 1;
    }

    const QDomElement histo = tag(root, "ColorHisto");
    // The order must match colorHisto, whose positions CreateFromText uses by number, and the
    // gamma positions tested in the loop.
    static const char* histoTags[15] = {"HMin", "HMax", "HUserMin", "HUserMax", "HGamma",
                                        "RUserMin", "RUserMax", "RGamma", "GUserMin", "GUserMax",
                                        "GGamma", "BUserMin", "BUserMax", "BGamma", "HDRIExposure"};
    for (int k = 0; k < 15; ++k) {
        // A gamma of 0 would level every value to black or white: a gamma the file lacks stays 1.
        const bool gamma = k == 4 || k == 7 || k == 10 || k == 13;
        if (gamma && !hasTag(histo, histoTags[k]))
            continue;
        colorHisto[k] = tagFloat(histo, histoTags[k]);
    }

    const QDomElement projection = tag(root, "Projection");
    projectionType = tagInt(projection, "Type");
    fitMode = tagInt(projection, "FitMode");
    projectionParameters.clear();
    // The presence of ThetaMin tells two ways of storing the crop apart: limits on the projection
    // plane, or angles that have to be projected first.
    if (!hasTag(projection, "ThetaMin")) {
        cropXnMin = tagFloat(projection, "XnMin");
        cropXnMax = tagFloat(projection, "XnMax");
        cropYnMin = tagFloat(projection, "YnMin");
        cropYnMax = tagFloat(projection, "YnMax");
        for (int k = 0; k < ZProjection::MAX_PARAMS; ++k) {
            // The array has a name of its own because constData points into it and must stay valid
            // for both lookups.
            const QByteArray name = QStringLiteral("Param%1").arg(k).toLatin1();
            if (!hasTag(projection, name.constData()))
                break;
            projectionParameters.append(tagDouble(projection, name.constData()));
        }
    } else {
        // Only types 1 to 3 are projected as themselves here; others use type 0 for this
        // calculation, while projectionType keeps the file's number.
        const int type = projectionType >= 1 && projectionType <= 3 ? projectionType : 0;
        const std::unique_ptr<ZProjection> temp = ZProjection::make(type);
        double x = 0.0, y = 0.0;
        // Each limit is projected along its own axis with the other angle at 0, and only the
        // coordinate of that axis is kept.
        temp->sphereToPlane(x, y, tagDouble(projection, "ThetaMin"), 0.0);
        double xMin = x;
        temp->sphereToPlane(x, y, tagDouble(projection, "ThetaMax"), 0.0);
        double xMax = x;
        // The largest Phi gives the smallest y, so the maximum and minimum trade places.
        temp->sphereToPlane(x, y, 0.0, tagDouble(projection, "PhiMax"));
        double yMin = y;
        temp->sphereToPlane(x, y, 0.0, tagDouble(projection, "PhiMin"));
        double yMax = y;
        // Limits close to the border snap to it: 0.0004 becomes 0 and 0.9995 becomes 1. The same
        // tests catch minima below 0 and maxima above 1.
        cropXnMin = float(xMin < 0.001 ? 0.0 : xMin);
        cropYnMin = float(yMin < 0.001 ? 0.0 : yMin);
        cropXnMax = float(xMax > 0.999 ? 1.0 : xMax);
        cropYnMax = float(yMax > 0.999 ? 1.0 : yMax);
    }

    const QDomElement filter = tag(root, "Filter");
    filterMode = tagInt(filter, "Mode");
    // The order must match filterValues, which CreateFromText copies by position into the tone
    // mapping.
    static const char* filterTags[11] = {"RH02ScaleFactor", "RH02MaxValue", "RH02Key", "RH02White",
                                         "RH04MinLum", "RH04MaxLum", "RH04WorldLum", "RH04MinCol",
                                         "RH04MaxCol", "RH04Saturation", "RH04Brightness"};
    for (int k = 0; k < 11; ++k)
        filterValues[k] = tagFloat(filter, filterTags[k]);

    const QDomElement color = tag(root, "ColorCorrection");
    colorEqMode = tagTruncated(color, "ColorEqMode");
    // XML names are case sensitive, and this one starts in lower case, unlike its neighbour.
    colorEqPerLayer = tagTruncated(color, "colorEqPerLayer");

    const QDomElement exposure = tag(root, "ExposureWeighting");
    // Without the section the curve is switched off and its parameters are left as they are.
    if (exposure.isNull()) {
        exposureWeightCurve.setEnabled(false);
    } else {
        exposureWeightCurve.setParameters(tagFloat(exposure, "tone"), tagFloat(exposure, "dark"),
                                          tagFloat(exposure, "light"));
        exposureWeightCurve.setEnabled(tagBool(exposure, "enabled"));
    }

    forEach(root, "Image", [&](const QDomElement& s) {
        auto p = std::make_unique<AppFilePicture>();
        p->fileName = tagText(s, "FullFilename").trimmed();
        p->focal35mm = tagDouble(s, "Focal35mm");
        const QString lens = tagText(s, "LensModel");
        bool ok = false;
        const int lensValue = lens.trimmed().toInt(&ok);
        // The lens is either a number or a word. The word is compared before trimming, with its
        // surrounding spaces: " Fisheye " gives 1, and other text gives 0.
        p->lensModel = ok ? lensValue : (lens == QLatin1String(" Fisheye ") ? 1 : 0);
        p->fisheyeRadius = tagDouble(s, "FisheyeRadius");
        p->fisheyeCoffX = tagDouble(s, "FisheyeCoffX");
        p->fisheyeCoffY = tagDouble(s, "FisheyeCoffY");
        p->speed = tagDouble(s, "Speed");
        p->aperture = tagDouble(s, "Aperture");
        pictureRecords.push_back(std::move(p));
    });
    forEach(root, "Camera", [&](const QDomElement& s) {
        auto c = std::make_unique<AppFileCamera>();
        // An angle that is not a number becomes 0, as it would otherwise spoil the whole rotation
        // built from the three.
        auto angle = [&](const char* name) {
            const double v = tagDouble(s, name);
            return std::isnan(v) ? 0.0 : v;
        };
        c->model = tagInt(s, "Model");
        c->yaw = angle("Yaw");
        c->pitch = angle("Pitch");
        c->roll = angle("Roll");
        c->F = tagFloat(s, "F");
        c->K1 = tagFloat(s, "K1");
        c->K2 = tagFloat(s, "K2");
        c->K3 = tagFloat(s, "K3");
        c->offsetX = tagFloat(s, "OFFSET_X");
        c->offsetY = tagFloat(s, "OFFSET_Y");
        // H00 stands for the whole matrix; without it H keeps the identity it starts with.
        if (hasTag(s, "H00")) {
            static const char* names[9] = {"H00", "H01", "H02", "H10", "H11", "H12", "H20", "H21", "H22"};
            for (int e = 0; e < 9; ++e) {
                c->H[e] = tagFloat(s, names[e]);
                // hasH is raised only by a value that differs from the identity, whose ones sit at
                // e = 0, 4 and 8. A stored identity matrix therefore counts as no matrix.
                c->hasH = c->hasH || c->H[e] != ((e % 4 == 0) ? 1.0f : 0.0f);
            }
        }
        c->optimizationGroup = tagInt(s, "optimizationGroup");
        cameraRecords.push_back(std::move(c));
    });
    forEach(root, "Color", [&](const QDomElement& s) {
        auto c = std::make_unique<AppFileColor>();
        c->model = tagInt(s, "Model");
        c->type = tagInt(s, "Type");
        c->values = floatList(tagText(s, "Values"));
        c->redCoef = floatList(tagText(s, "RedCoef"));
        c->greenCoef = floatList(tagText(s, "GreenCoef"));
        c->blueCoef = floatList(tagText(s, "BlueCoef"));
        colorRecords.push_back(std::move(c));
    });
    forEach(root, "Match", [&](const QDomElement& s) {
        // Matches refused with null are left out here, while an exception from readMatch ends the
        // whole read.
        if (auto m = readMatch(s))
            matchRecords.push_back(std::move(m));
    });

    const QDomElement optim = tag(root, "Optim");
    totalRms = tagFloat(optim, "totalRMS");
    optimPositions.clear();
    // One number per element, in document order. CreateFromText uses the list only if it holds
    // three per picture.
    forEach(optim, "OptimPos", [&](const QDomElement& e) { optimPositions.append(toFloat(e.text())); });
    stackHardLinks.clear();
    forEach(optim, "StackHardLink", [&](const QDomElement& e) { stackHardLinks.append(integerParts(e.text())); });
    matLGLinks.clear();
    forEach(optim, "MatLGLink", [&](const QDomElement& e) {
        // The first number is the group and the rest are its members: "2 0 1 5" becomes group 2
        // with {0, 1, 5}. The check for an empty list is needed because takeFirst requires an
        // element.
        QVector<int> parts = integerParts(e.text());
        const int group = parts.isEmpty() ? 0 : parts.takeFirst();
        matLGLinks.append(qMakePair(group, parts));
    });
    siftQuality = tagInt(optim, "SiftQuality", 1);
    siftCpNumber = tagInt(optim, "SiftCpNumber", 50);
    ransacModel = tagInt(optim, "RansacModel", 0);
    const QDomElement options = tag(optim, "Options");
    // FromOptionsText takes text, so the parsed element is written out again as XML. Without the
    // element the options stay as the constructor reset them.
    if (!options.isNull()) {
        QString text;
        QTextStream out(&text);
        options.save(out, 0);
        out.flush();
        optimOptions.FromOptionsText(text.trimmed());
    }

    const QDomElement smart = tag(root, "Smartblend");
    // A missing tag gives 0, which CreateFromText treats as no size given.
    minimalPyramidal = tagInt(smart, "MinimalPyramidal");
    transitionSmooth = tagInt(smart, "TransitionSmooth");

    stacks = readStacks(tag(root, "Stacks"));

    maskPoints.clear();
    forEach(tag(root, "Mask"), "Point", [&](const QDomElement& e) {
        const QStringList parts = e.text().split(QLatin1Char(' '));
        // Empty parts are kept in this split, and the first of the five is not used. " 0.5 0.25 3
        // 1" starts with a space and so has five parts: x = 0.5, y = 0.25, picture 3, type 1.
        // Other lengths are skipped.
        if (parts.size() != 5)
            return;
        MaskPoint p;
        p.x = toFloat(parts[1]);
        p.y = toFloat(parts[2]);
        p.image = toInt(parts[3]);
        p.type = toInt(parts[4]);
        maskPoints.append(p);
    });
}

// Resolves each name against the project's folder, then falls back to the bare file name in that
// folder. Both lists get one entry per picture, so the same index means the same picture in each.
// A project without pictures gives 1.
int FactoryFromAppFile::ReadPictureList(const QString& path, QStringList& stored, QStringList& found)
{
    stored.clear();
    found.clear();
    QFile file(path);
    const int format = ProbeFormat(file);
    const bool xml = format == 2;
    QStringList names;
    const QString text = decodeUpToNul(file.readAll(), path);
    file.close();
    QDomDocument document;
    if (xml) {
        parseProject(document, text, path, 0);
        PanoDefXml::ReadImageFilenames(document.documentElement(), names);
    } else {
        parseProject(document, wrapText(text), path, 1);
        forEach(document.documentElement(), "Image", [&](const QDomElement& s) {
            names.append(tagText(s, "FullFilename").trimmed());
        });
    }

    const QDir folder = QFileInfo(path).absoluteDir();
    // canonicalPath is empty for a folder that does not exist; the absolute path then takes over.
    const QDir canonical(folder.canonicalPath().isEmpty() ? folder.absolutePath() : folder.canonicalPath());
    // The first name decides for all. "C:\photos\a.jpg" becomes "photos/a.jpg" and is then looked
    // up below the project's folder, and by its bare name after that.
    if (!xml && !names.isEmpty() && QRegularExpression(QStringLiteral("^[a-zA-Z]:\\\\")).match(names.first()).hasMatch()) {
        for (QString& name : names)
            name = name.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    int result = 1;
    for (const QString& name : names) {
        QString storedPath = folder.absoluteFilePath(name);
        if (xml)
            storedPath = QDir::cleanPath(storedPath);
        stored.append(storedPath);
        const QFileInfo info(storedPath);
        // A folder of the same name does not count as a picture.
        if (info.exists() && !info.isDir()) {
            found.append(storedPath);
            continue;
        }
        QString local = canonical.absoluteFilePath(info.fileName());
        if (xml)
            local = QDir::cleanPath(local);
        const QFileInfo localInfo(local);
        if (!info.fileName().isEmpty() && localInfo.exists() && !localInfo.isDir()) {
            found.append(local);
            // A picture found nearby only lowers a clean 1 to 2. Once a missing picture has set 0,
            // later finds do not raise it again.
            if (result == 1)
                result = 2;
        } else {
            // The missing picture keeps its stored path in found, which holds the two lists at
            // equal length.
            found.append(storedPath);
            result = 0;
        }
    }
    return result;
}

// A file that can not be opened throws from the probe, which runs before the try block. Failures
// to decode or parse, and matches lacking a required field, give an empty list.
QVector<QPair<int, QVector<int>>> FactoryFromAppFile::ReadMatches(const QString& path)
{
    QVector<QPair<int, QVector<int>>> result;
    QFile file(path);
    const bool xml = ProbeFormat(file) == 2;
    const QByteArray bytes = file.readAll();
    file.close();

    QVector<QPair<int, int>> pairs;
    QVector<QVector<int>> stacks;
    QDomDocument document;
    try {
        const QString text = decodeUpToNul(bytes, path);
        if (xml) {
            parseProject(document, text, path, 0);
            PanoDefXml::ReadMatchPairs(document.documentElement(), pairs);
            PanoDefXml::ReadStacks(document.documentElement(), stacks);
        } else {
            parseProject(document, wrapText(text), path, 1);
            forEach(document.documentElement(), "Match", [&](const QDomElement& s) {
                if (auto m = readMatch(s))
                    pairs.append(qMakePair(m->image1, m->image2));
            });
            stacks = readStacks(tag(document.documentElement(), "Stacks"));
        }
    } catch (const ZException&) {
        return result;
    }

    // The first picture of a stack is its leader. A pair counts only if both its pictures are
    // leaders, so a project without stacks has no matches here.
    QVector<int> leaders;
    for (const QVector<int>& stack : stacks)
        if (!stack.isEmpty())
            leaders.append(stack.first());
    for (const auto& pair : pairs) {
        if (!leaders.contains(pair.first) || !leaders.contains(pair.second))
            continue;
        // XML pairs are passed on as stored. Text pairs are listed only with the smaller index
        // first, and turned round: (1, 4) gives {4, 1} and (4, 1) is skipped, so a match stored in
        // both directions appears once.
        if (xml)
            result.append(qMakePair(0, QVector<int>{pair.first, pair.second}));
        else if (pair.first < pair.second)
            result.append(qMakePair(0, QVector<int>{pair.second, pair.first}));
    }
    return result;
}
