// The "*.vvpj" project file writer: an XML document of attributes only, reals in the %.6g form,
// paths relative to the project folder and the curves as base64 blocks of big-endian records.

#include "project/PanoVideoDef.h"

#include "decode/ChapteredFileName.h"
#include "project/CompanionFiles.h"
#include "records/ImageDef.h"
#include "document/PanoDefXml.h"
#include "VideoKernel.h"
#include "ZXmlChecks.h"

#include <QBuffer>
#include <QDataStream>
#include <QDomDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

// The function-local static is created at first use, so a filter can be set from any start-up code
// without depending on the order of global objects. It is one filter for the whole process, not
// one per document, and it is empty until setSaveDeviceFilter is called, in which case saveProject
// writes straight to the file.
PanoVideoDef::SaveDeviceFilter& saveDeviceFilter()
{
    static PanoVideoDef::SaveDeviceFilter filter;
    return filter;
}

// Six significant digits are kept, so 0.12345678 is stored as 0.123457 and a reloaded value can
// differ slightly from the one in memory. asprintf uses a decimal point whatever the user's
// locale.
QString real(double v) { return QString::asprintf("%.6g", v); }

// Thin layer over the stream writer that sends the attributes through one check. It holds
// references only, so the stream and the folder must outlive it. The PanoDefXml calls and the
// match cache write to the same stream directly, so their texts are not seen by the check here;
// saveProject asks the panorama about its own texts beforehand.
class Writer
{
public:
    Writer(QXmlStreamWriter& xml, const QDir& folder) : xml(xml), folder(folder) {}

    // The attributes of an element must be written right after this call, before a child is
    // started: the stream writer accepts none once the start tag is closed.
    void start(const char* name) { xml.writeStartElement(QLatin1String(name)); }
    // Closes the innermost open element. It takes no name, so a missing call nests the following
    // sections inside the current one and an extra call closes its parent.
    void end() { xml.writeEndElement(); }
    void text(const char* name, const QString& value)
    {
        // The stream writer drops what XML cannot carry without a word: the first such text is
        // kept so that the save can refuse to write a project naming something else.
        if (problem.isEmpty())
            problem = zxml::unwritableText(value);
        // The attribute is written even when its text is bad; writing goes on to the end and the
        // kept problem makes writeProject fail there.
        xml.writeAttribute(QLatin1String(name), value);
    }
    void integer(const char* name, qint64 value) { text(name, QString::number(value)); }
    void boolean(const char* name, bool value) { text(name, value ? QStringLiteral("1") : QStringLiteral("0")); }
    void number(const char* name, double value) { text(name, real(value)); }
    // The chapters of a recording split into files are each stored relative to the folder.
    void path(const char* name, const QString& value)
    {
        // The mapping is applied to the files inside the value rather than to the whole string.
        // With the folder /work/p, /work/p/a.mp4 becomes a.mp4 and /work/b.mp4 becomes ../b.mp4. A
        // file on another Windows drive has no relative form and keeps its absolute path.
        text(name, mapVideoPaths(value, [this](const QString& file) { return folder.relativeFilePath(file); }));
    }
    void block(const char* name, const QByteArray& bytes) { text(name, QString::fromLatin1(bytes.toBase64())); }

    void timing(const PanoVideoDef::Transition& t)
    {
        integer("start", t.start);
        integer("end", t.end);
        integer("type", t.type);
    }

    void rotation(const ZMatrix& r)
    {
        static const char* names[9] = {"R00", "R01", "R02", "R10", "R11", "R12", "R20", "R21", "R22"};
        start("R");
        // Row by row: i = 5 gives row 1, column 2, which is stored as R12.
        for (int i = 0; i < 9; ++i)
            number(names[i], r.at(i / 3, i % 3));
        end();
    }

    void colours(const QVector<ColorTrf>& colors)
    {
        // No list at all for none: the reader refuses a list whose count is not the panorama's.
        if (colors.isEmpty())
            return;
        start("colors");
        for (const ColorTrf& c : colors) {
            start("color");
            PanoDefXml::WriteColor(xml, c);
            end();
        }
        end();
    }

    QXmlStreamWriter& xml;
    const QDir& folder;
    QString problem;
};

// Component 0 goes last, after 1, 2 and 3. Both rotation blocks rely on this order, so a change
// here alters the file format of both.
void writeQuaternion(QDataStream& s, const ZQuaternion& q) { s << q[1] << q[2] << q[3] << q[0]; }

// Each record is an 8-byte key and four 8-byte reals, 40 bytes in all. There is no count in front:
// three entries make 120 bytes and the number of records follows from the length. The map yields
// its keys in ascending order, so the records are sorted.
QByteArray rotationMapBlock(const QMap<qint64, ZQuaternion>& map)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The explicit type fixes the width of the key in the stream, since QDataStream chooses
        // the number of bytes from the type it is given.
        s << qint64(it.key());
        writeQuaternion(s, it.value());
    }
    return bytes;
}

// No keys here: a rotation is identified by its position alone, at 32 bytes each, so the order of
// the vector must be kept. An empty vector gives an empty block.
QByteArray rotationVectorBlock(const QVector<ZQuaternion>& rotations)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    for (const ZQuaternion& q : rotations)
        writeQuaternion(s, q);
    return bytes;
}

// Records of 20 bytes: a 4-byte key, then the two values as 8-byte reals. The casts keep this
// layout even if the members or the key change their type.
QByteArray rmsBlock(const QMap<int, PanoVideoDef::RmsCurvePoint>& curve)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    for (auto it = curve.cbegin(); it != curve.cend(); ++it)
        s << qint32(it.key()) << double(it.value().rms) << double(it.value().reference);
    return bytes;
}

// Records of 16 bytes, an 8-byte key and an 8-byte real, in ascending key order.
QByteArray exposureBlock(const QMap<qint64, double>& curve)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    for (auto it = curve.cbegin(); it != curve.cend(); ++it)
        s << qint64(it.key()) << it.value();
    return bytes;
}

} // namespace

// An empty function switches back to direct writing. The filter is stored without a lock, so it
// must not be changed while another thread saves.
void PanoVideoDef::setSaveDeviceFilter(SaveDeviceFilter filter) { saveDeviceFilter() = std::move(filter); }

// Works in stages: check the panorama's texts, build the document in memory, parse it back, then
// write it to a temporary file that replaces the project on commit. A failure at any stage returns
// false with the former project file untouched and the modified flag still as it was.
bool PanoVideoDef::saveProject(const QString& path)
{
    panoDef.useRelativePath = 1;
    lastSaveError.clear();
    const QDir folder = QFileInfo(path).absoluteDir();
    // The whole file is made first and read back as the reader will: a name or text that XML
    // cannot carry would make a project that can no longer be opened, so nothing is written.
    lastSaveError = panoDef.UnwritableText(folder);
    if (!lastSaveError.isEmpty())
        return false;
    QByteArray bytes;
    {
        // The buffer appends straight into bytes and is closed at the end of this block, before
        // the array is examined below.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!writeProject(buffer, folder))
            return false;
    }
    lastSaveError = zxml::documentProblem(bytes);
    QDomDocument readBack;
    // The order of the conditions matters: the document is parsed only when the first check found
    // nothing, and the last test supplies a message when the parser fails without giving one.
    if (lastSaveError.isEmpty() && !readBack.setContent(bytes, false, &lastSaveError) && lastSaveError.isEmpty())
        lastSaveError = QStringLiteral("The project would not read back as written.");
    if (!lastSaveError.isEmpty())
        return false;

    // QSaveFile collects the data in a temporary file beside the target. Leaving the function
    // without a commit discards it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        lastSaveError = file.errorString();
        return false;
    }
    bool written;
    if (saveDeviceFilter()) {
        // The filter's device lives only inside this branch, so it is destroyed before the file is
        // flushed and its error state is tested. A null device counts as a failed write, and so
        // does a short one.
        std::unique_ptr<QIODevice> device = saveDeviceFilter()(file);
        written = device && device->write(bytes) == bytes.size();
    } else {
        written = file.write(bytes) == bytes.size();
    }
    // The buffered tail is written by the flush: on a full disk it fails there, while the commit
    // alone would rename a cut file over the project.
    if (!written || file.error() != QFileDevice::NoError || !file.flush()) {
        // The error text is read before the cancel, which puts an error of its own in its place.
        lastSaveError = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        lastSaveError = file.errorString();
        return false;
    }
    // Cleared only once the new file is in place, so a failed save still counts as unsaved work.
    modified = false;
    return true;
}

// Writes the whole document in one pass, each start paired with an end. False means that a text
// could not be carried by XML, with the reason in lastSaveError, or that the device failed.
bool PanoVideoDef::writeProject(QIODevice& device, const QDir& folder)
{
    panoDef.useRelativePath = 1;
    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    Writer w(xml, folder);

    xml.writeStartDocument();
    w.start("vvpj");
    w.text("version", videoKernelVersion());
    if (!sourceProject.isEmpty())
        w.text("sourceProject", sourceProject);

    w.start("videos");
    // The map is walked in key order here and again for the stabilization and exposure sections,
    // so the three lists run in parallel. The later ones repeat the path, which ties each block to
    // its video.
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it) {
        w.start("video");
        w.path("file", it.key());
        w.integer("dt", it.value().dt);
        w.integer("stereoAssignment", it.value().stereoAssignment);
        w.end();
    }
    w.end();

    w.start("timeLine");
    w.integer("current", position);
    w.integer("start", renderBegin);
    w.integer("end", renderEnd);
    w.integer("selectionStart", selectionBegin);
    w.integer("selectionEnd", selectionEnd);
    w.end();

    w.start("options");
    w.start("stitch");
    w.boolean("range", rangeStitching);
    w.integer("samples", nbSamplesRangeStitching);
    w.end();
    w.start("color");
    w.integer("interval", colorInterval);
    w.end();
    w.start("lens");
    w.integer("model", lens.model);
    w.number("focal", lens.focal);
    w.number("k1", lens.k1);
    w.number("k2", lens.k2);
    w.number("k3", lens.k3);
    w.end();
    w.end();

    w.start("cameraTransitions");
    for (const CameraTransition& t : cameraTransitions) {
        w.start("transition");
        // The timing consists of attributes, so it comes before the child elements in this and the
        // other transition lists.
        w.timing(t);
        // A transition without cameras has no list: the reader refuses one whose count is not
        // the panorama's.
        if (!t.cameras.isEmpty()) {
            w.start("cameras");
            for (const Camera& c : t.cameras) {
                w.start("camera");
                PanoDefXml::WriteCamera(xml, c);
                w.end();
            }
            w.end();
        }
        w.end();
    }
    w.end();

    w.start("horizonTransitions");
    for (const HorizonTransition& t : horizonTransitions) {
        w.start("transition");
        w.timing(t);
        w.rotation(t.R);
        w.end();
    }
    w.end();

    w.start("colorTransitions");
    for (const ColorTransition& t : colorTransitions) {
        w.start("transition");
        w.timing(t);
        w.integer("eqmode", t.eqmode);
        w.number("colorDtScaler", t.colorDtScaler);
        w.start("histo");
        PanoDefXml::WriteColorHisto(xml, t.histo);
        w.end();
        // Several sub-transitions always take the list form, so that each keeps its colours.
        if (t.editable && t.transitions.size() <= 1) {
            // Short form for an editable transition with no sub-transition or one: the colours sit
            // directly under the transition, and the start and end of the single sub-transition
            // are not stored.
            w.colours(t.transitions.isEmpty() ? QVector<ColorTrf>() : t.transitions.first().colors);
        } else {
            // Reached with two or more sub-transitions, or with a transition that is not editable
            // whatever their number. With none, an empty list element is written.
            w.start("transitions");
            for (const ColorSubTransition& sub : t.transitions) {
                w.start("transition");
                w.integer("start", sub.start);
                w.integer("end", sub.end);
                w.colours(sub.colors);
                w.end();
            }
            w.end();
        }
        w.end();
    }
    w.end();

    w.start("maskTransitions");
    for (const MaskTransition& t : maskTransitions) {
        w.start("transition");
        w.timing(t);
        w.start("maskPoints");
        PanoDefXml::WritePoint(xml, t.maskPoints);
        w.end();
        w.end();
    }
    w.end();

    w.start("orientationTransitions");
    for (const OrientationTransition& t : orientationTransitions) {
        w.start("transition");
        w.timing(t);
        w.rotation(t.R);
        w.end();
    }
    w.end();

    w.start("projectionTransitions");
    for (const CropTransition& t : cropTransitions) {
        w.start("transition");
        w.timing(t);
        // A temporary projection is built only because WriteProjection takes an object, while the
        // transition stores a type and loose parameters. At most four are copied, and fewer when
        // the projection has fewer: one with two parameters takes params[0] and params[1].
        std::unique_ptr<ZProjection> projection;
        ZProjection::create(projection, t.projectionType);
        for (int i = 0; i < projection->paramCount() && i < 4; ++i)
            projection->setParameters(i, t.params[i]);
        w.start("projection");
        PanoDefXml::WriteProjection(xml, *projection, t.xnMin, t.xnMax, t.ynMin, t.ynMax);
        w.end();
        w.end();
    }
    w.end();

    w.start("output");
    if (!outputFile.isEmpty())
        w.path("file", outputFile);
    w.boolean("frameNumbering", outputFrameNumbering);
    w.integer("type", outputType);
    // The sound clip's place in the list written above (the videos in the order of their paths).
    w.integer("audio", videoSet.audio);
    w.integer("stereoRenderMode", stereoRenderMode);
    w.boolean("enableStereoMode", enableStereoMode);
    w.number("stereoInterocularNormalized", stereoInterocularNormalized);
    w.number("stereoConvergenceDegree", stereoConvergenceDegree);
    w.end();

    w.start("directorsCut");
    w.boolean("enabled", directorsCutEnabled);
    w.number("sizeRatio", directorsCutSizeRatio);
    w.end();

    w.start("encodingRules");
    // Each number is followed by a semicolon, the last one included: presets 3 and 7 give "3;7;",
    // and an empty list gives an empty text.
    QString presets;
    for (int p : outputRules.presets)
        presets += QString::number(p) + QLatin1Char(';');
    w.text("presets", presets);
    w.integer("quality", outputRules.quality);
    w.integer("profile", outputRules.profile);
    w.integer("framerateMode", outputRules.framerateMode);
    w.integer("standard", outputRules.standard);
    w.number("framerate", outputRules.framerate);
    w.integer("vbitrate", outputRules.vbitrate);
    w.integer("abitrate", outputRules.abitrate);
    w.integer("aspectRatio", outputRules.aspectRatio);
    w.end();

    // Frame pictures are stored as "<video>.jpg" (the first chapter's for a recording in
    // chapters) wherever their copy lies now; the reader
    // derives the real picture from the video again.
    QMap<QString, QString> pictureNames;
    // The guarded pointer turns null when its picture is deleted, hence the test. Pictures without
    // a companion file get no entry in the map, whose keys are the pictures' present paths.
    for (const QPointer<ImageDef>& picture : panoDef.pictures) {
        if (!picture)
            continue;
        const QString video = findCompanionFile(picture->filePath);
        if (!video.isEmpty())
            pictureNames.insert(picture->filePath, companionBaseOf(video) + QStringLiteral(".jpg"));
    }
    w.start("pano");
    PanoDefXml::Write(xml, folder, panoDef, pictureNames);
    w.end();

    w.start("stabilization");
    w.number("sigma", sigma);
    w.boolean("resync", resync);
    if (videoSet.rollingShutterAvailable)
        w.boolean("rollingShutterCorrection", videoSet.rollingShutterCorrection);
    // A video without motion still gets its element, only the attribute is left out. The merged
    // blocks below are instead written even when empty.
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it) {
        w.start("video");
        w.path("file", it.key());
        if (!it.value().motion.isEmpty())
            w.block("motion", rotationMapBlock(it.value().motion));
        w.end();
    }
    w.start("mergedMotions");
    w.block("deltaRotation_robust", rotationMapBlock(deltaRotation_robust));
    w.block("rigNotStabilizedPart", rotationVectorBlock(rigNotStabilizedPart));
    w.block("rigStabilisationRotation", rotationVectorBlock(rigStabilisationRotation));
    w.end();
    w.end();

    w.start("rmsCurve");
    if (!rmsCurve.isEmpty())
        w.block("curve", rmsBlock(rmsCurve));
    w.end();

    w.start("rmsCurveCache");
    rmsMatchesCache.write(xml);
    w.end();

    w.start("exposure");
    for (auto it = videoSet.videos.cbegin(); it != videoSet.videos.cend(); ++it) {
        w.start("video");
        w.path("file", it.key());
        if (!it.value().exposure.isEmpty())
            w.block("curve", exposureBlock(it.value().exposure));
        w.end();
    }
    w.end();

    w.end();
    xml.writeEndDocument();
    // Tested before the stream's own state because a dropped character is no error to the stream
    // writer, which would report success.
    if (!w.problem.isEmpty()) {
        lastSaveError = w.problem;
        return false;
    }
    return !xml.hasError();
}
