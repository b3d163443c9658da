// The "*.vvpj" project file reader, with every older form: files without a version, motions
// of versions before 1.6, horizons inside the camera transitions before 1.9 and the legacy
// elements and attributes. Replaced paths (the relink map) are substituted everywhere.

#include "project/PanoVideoDef.h"

#include "ZException.h"
#include "QuotedValue.h"
#include "ZXmlChecks.h"
#include "project/CompanionFiles.h"
#include "records/ImageDef.h"
#include "document/PanoDefFactory.h"
#include "document/PanoDefXml.h"
#include "VideoKernel.h"
#include "ZVersion.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

using PVD = PanoVideoDef;

// Turns the XML of a project into the state of a PanoVideoDef. The text is decoded and parsed
// first, then the sections are read in a fixed order: the videos, whose entries later sections
// look up by path, then the reference panorama, whose cameras and colours the transitions are
// counted against, then the transitions, output and measured curves. Small helpers read attributes
// with a fallback and unpack base64 records. The load ends in a result code, which loadRefusal
// turns into text with the help of lastLoadError.
QString attr(const QDomElement& e, const char* name, const QString& fallback = QString())
{
    return e.attribute(QLatin1String(name), fallback);
}
bool has(const QDomElement& e, const char* name) { return e.hasAttribute(QLatin1String(name)); }
// The fallback serves an absent attribute only. One that is present but is not a number reads as
// 0, as Qt's conversion gives, and does not take the fallback. The other numeric readers below
// follow the same rule.
int toInt(const QDomElement& e, const char* name, int fallback)
{
    return has(e, name) ? attr(e, name).toInt() : fallback;
}
qint64 toInt64(const QDomElement& e, const char* name, qint64 fallback)
{
    return has(e, name) ? attr(e, name).toLongLong() : fallback;
}
// The attribute is read as a number, so 1 or any other non-zero integer is true, while the word
// "true" converts to 0 and reads as false.
bool toBool(const QDomElement& e, const char* name, bool fallback)
{
    return has(e, name) ? attr(e, name).toInt() != 0 : fallback;
}
double toDouble(const QDomElement& e, const char* name, double fallback)
{
    return has(e, name) ? attr(e, name).toDouble() : fallback;
}
float toFloat(const QDomElement& e, const char* name, float fallback)
{
    return has(e, name) ? attr(e, name).toFloat() : fallback;
}
QDomElement child(const QDomElement& e, const char* name) { return e.firstChildElement(QLatin1String(name)); }

template <class F> void forEachChild(const QDomElement& e, const char* name, F&& f)
{
    for (QDomElement c = e.firstChildElement(QLatin1String(name)); !c.isNull();
         c = c.nextSiblingElement(QLatin1String(name)))
        f(c);
}

// The values t already holds are the fallbacks, so an absent attribute leaves that part of the
// timing as the caller set it.
void readTiming(const QDomElement& e, PVD::Transition& t)
{
    t.start = toInt64(e, "start", t.start);
    t.end = toInt64(e, "end", t.end);
    t.type = toInt(e, "type", t.type);
}

void readRotation(const QDomElement& e, ZMatrix& r)
{
    static const char* names[9] = {"R00", "R01", "R02", "R10", "R11", "R12", "R20", "R21", "R22"};
    r.resize(3, 3);
    // The index runs row by row, and i % 4 == 0 picks 0, 4 and 8, which are the diagonal. Absent
    // elements therefore take their value from the identity matrix, and an "R" element without
    // attributes is no rotation at all.
    for (int i = 0; i < 9; ++i)
        r.at(i / 3, i % 3) = toDouble(e, names[i], i % 4 == 0 ? 1.0 : 0.0);
}

template <class T> void sortByStart(QList<T>& list)
{
    // The sort is stable, so transitions with the same start keep the order they have in the file.
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.start < b.start; });
}

// A base64 block of fixed-size records; an incomplete last record is dropped.
template <class F> void readRecords(const QString& text, int recordSize, F&& read)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream s(bytes);
    // The loop counts bytes by recordSize and not by the stream's position, so the callback must
    // consume exactly recordSize bytes or the following records are read shifted. With 100 bytes
    // and records of 40, two are read and the last 20 bytes are left. QDataStream's defaults
    // apply: big-endian numbers and doubles of 8 bytes.
    for (int left = bytes.size(); left >= recordSize; left -= recordSize)
        read(s);
}

ZQuaternion readQuaternion(QDataStream& s)
{
    // The stream holds the scalar part last, while the constructor takes it first. The values go
    // through named variables so that the reads happen in stream order.
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
    s >> x >> y >> z >> w;
    return ZQuaternion(w, x, y, z);
}

void readRotationMap(const QString& text, QMap<qint64, ZQuaternion>& map)
{
    // 40 bytes are a 64-bit frame number and four doubles: 8 + 4 * 8.
    readRecords(text, 40, [&map](QDataStream& s) {
        qint64 frame = 0;
        s >> frame;
        map.insert(frame, readQuaternion(s));   // a later duplicate wins
    });
}

void readRotationVector(const QString& text, QVector<ZQuaternion>& rotations)
{
    // 32 bytes are four doubles without a frame number, so a rotation's position in the vector is
    // its place in the block.
    readRecords(text, 32, [&rotations](QDataStream& s) { rotations.append(readQuaternion(s)); });
}

// The colours of a "colors" element, each read over the panorama's record of its index; false
// when their count is not the panorama's.
bool readColours(const QDomElement& colours, int eqmode, const PanoDef& pano, QVector<ColorTrf>& out)
{
    int n = 0;
    bool fits = true;
    forEachChild(colours, "color", [&](const QDomElement& c) {
        // forEachChild cannot be stopped early, so after a mismatch the remaining elements are
        // passed over here. The bound is tested before pano.colors is indexed, and the final
        // comparison catches the opposite case of too few elements.
        if (!fits)
            return;
        if (n >= pano.colors.size()) {
            fits = false;
            return;
        }
        ColorTrf colour(pano.colors[n]);
        PanoDefXml::ReadColor(c, colour);
        // Set after ReadColor, so the transition's equalization mode decides lutMode whatever the
        // colour element held.
        colour.lutMode = eqmode != 0 ? 1 : 0;
        out.append(colour);
        ++n;
    });
    return fits && n == pano.colors.size();
}

// Whether the text (as its byte-order mark or its first '<' tells its encoding) begins as an
// XML document does: past white space and NUL characters (a damaged project's), with '<'. An
// empty file is left to the parser.
bool startsAsXml(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n')
            && c != QChar(0))
            return c == QLatin1Char('<');
    }
    return true;
}

// The file read as an XML document; the reason it cannot be, else an empty text.
QString readProjectDocument(const QString& path, QDomDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open %1: %2").arg(quotedValue(path), file.errorString());
    // A project saved as UTF-16 or UTF-32 (as some editors save "Unicode" text) reads as the
    // same project saved as UTF-8; one saved in another encoding, as its XML declaration names it.
    QString problem;
    const QString text = zxml::documentText(file.readAll(), &problem);
    file.close();
    // A video (or any other file) opened as a project: the user learns that it is none, not
    // what XML makes of its bytes.
    if (!startsAsXml(text))
        return QStringLiteral("The file '%1' is not a project: a project is a .vvpj file of XML text")
            .arg(quotedValue(path));
    // A problem met while decoding is reported first, and the text is examined further only when
    // there was none. The test for a leading '<' stands before both, so a file that is no XML gets
    // the plain message even if its bytes also failed to decode.
    if (problem.isEmpty())
        problem = zxml::documentProblem(text);
    if (!problem.isEmpty())
        return problem;
    QString message;
    int line = 0, column = 0;
    if (!document.setContent(text, false, &message, &line, &column))
        return QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
    return QString();
}

} // namespace

QString PanoVideoDef::projectFileProblem(const QString& path)
{
    // The document is parsed and then thrown away. An empty answer means that the file reads as
    // XML, not that loadProject will accept its contents.
    QDomDocument document;
    return readProjectDocument(path, document);
}

// Returns 1 when loaded, 2 when loaded but with motions of an old version dropped, 0 when the
// file, its output type or its video list is refused, 3 when the reference panorama's pictures
// cannot be used, and 4 when camera or colour counts do not match it. Results 3 and 4 are reached
// after the videos and the time line have been replaced, so the object then no longer holds its
// former project.
int PanoVideoDef::loadProject(const QString& path, const QMap<QString, QString>& relink)
{
    lastLoadError.clear();
    QDomDocument document;
    lastLoadError = readProjectDocument(path, document);
    if (!lastLoadError.isEmpty())
        return 0;

    const QDir folder = QFileInfo(path).absoluteDir();
    const QDomElement root = document.documentElement();
    const ZVersion version(attr(root, "version", QStringLiteral("1.0.0.000")));
    const bool before19 = version < ZVersion(QStringLiteral("1.9.0.000"));
    const bool before16 = version < ZVersion(QStringLiteral("1.6.0.000"));

    // Each chapter of a recording in chapters is a path relative to the project as well.
    const auto resolve = [&folder](const QString& name) {
        // A relative name is taken from the project's folder and an absolute one stays as it is.
        // In a project in /p/show, ../clips/a.mp4 becomes /p/clips/a.mp4. The cleaned form matters
        // because paths are later compared as text.
        return mapVideoPaths(name, [&folder](const QString& file) { return QDir::cleanPath(folder.absoluteFilePath(file)); });
    };
    const auto relinked = [&](const QString& resolved, bool video) {
        // The map is searched with the resolved path, so its keys must be absolute and cleaned. A
        // hit marks the project modified, since what is held now differs from what the file says.
        const auto it = relink.constFind(resolved);
        if (it == relink.constEnd())
            return resolved;
        modified = true;
        return video ? resolve(it.value()) : it.value();
    };
    // The video list, the stabilization and the exposure sections all name their videos through
    // this, so a relinked video is found under its new path in each of them.
    const auto videoFile = [&](const QDomElement& e) { return relinked(resolve(attr(e, "file")), true); };
    // The entry of a video, or of the recording in chapters whose first chapter the file is.
    const auto entryOf = [this](const QString& file) -> VideoEntry* {
        // The path itself is tried first, then the video that videoOfCompanionFile finds for it
        // among the known ones. The result is null when neither is in the set, and the callers
        // then skip that element.
        const QString clean = mapVideoPaths(file, QDir::cleanPath);
        auto it = videoSet.videos.find(clean);
        if (it == videoSet.videos.end())
            it = videoSet.videos.find(videoOfCompanionFile(clean, videoSet.videos.keys()));
        return it == videoSet.videos.end() ? nullptr : &it.value();
    };

    // An output of a type outside the table marks a damaged file: it is refused before
    // anything of the document changes.
    const QDomElement outputElement = child(root, "output");
    if (!outputElement.isNull()) {
        // The type is worked out just as the output section does it further down: "mp4" overrides
        // "type", and "frames" overrides both. A file with type 0, mp4 1 and frames 1 gives 2. The
        // two places must stay in step, or a type could pass here and throw there.
        int type = toInt(outputElement, "type", outputType);
        bool ok = false;
        if (has(outputElement, "mp4") && attr(outputElement, "mp4").toInt(&ok) != 0 && ok)
            type = 1;
        if (has(outputElement, "frames") && attr(outputElement, "frames").toInt(&ok) != 0 && ok)
            type = 2;
        // Without a "file" attribute the output section reuses the current outputFile, so that
        // path then decides whether a suffix will be needed.
        const bool named = has(outputElement, "file") ? !attr(outputElement, "file").isEmpty() : !outputFile.isEmpty();
        if (named) {
            try {
                // Called for its exception alone; the suffix is not used.
                outputSuffix(type, 343);
            } catch (const ZException& e) {
                lastLoadError = e.message();
                return 0;
            }
        }
    }

    // Videos. The file's own list, in its order: the sound clip's index counts in it.
    videoSet.videos.clear();
    QStringList listedVideos;
    const QDomElement videosElement = child(root, "videos");
    if (!videosElement.isNull()) {
        QStringList files;
        forEachChild(videosElement, "video", [&](const QDomElement& v) { files.append(videoFile(v)); });
        listedVideos = files;
        QString refused, why;
        const SetVideoStatus status = setVideos(files, &refused, &why);
        if (status != SetVideoDone) {
            lastLoadError = videosRefusal(status, refused, why);
            return 0;
        }
        // A second pass is needed because the entries exist only once setVideos has succeeded. An
        // absent "dt" or "stereoAssignment" becomes 0, while an absent "rs" keeps the value the
        // entry already has.
        forEachChild(videosElement, "video", [&](const QDomElement& v) {
            VideoEntry* entry = entryOf(videoFile(v));
            if (!entry)
                return;
            entry->dt = toInt(v, "dt", 0);
            entry->stereoAssignment = toInt(v, "stereoAssignment", 0);
            entry->rollingShutterPercentage = toDouble(v, "rs", entry->rollingShutterPercentage);
        });
    }

    // The user's project a batch queue copy was made of.
    sourceProject = attr(root, "sourceProject");

    const QDomElement timeLine = child(root, "timeLine");
    // A missing element is a null QDomElement without attributes, so a project without a time line
    // gets zeros throughout. The options below differ: what they do not state keeps its current
    // value.
    position = toInt64(timeLine, "current", 0);
    renderBegin = toInt64(timeLine, "start", 0);
    renderEnd = toInt64(timeLine, "end", 0);
    selectionBegin = toInt64(timeLine, "selectionStart", 0);
    selectionEnd = toInt64(timeLine, "selectionEnd", 0);

    const QDomElement options = child(root, "options");
    const QDomElement stitch = child(options, "stitch");
    rangeStitching = toBool(stitch, "range", rangeStitching);
    nbSamplesRangeStitching = toInt(stitch, "samples", nbSamplesRangeStitching);
    colorInterval = toInt(child(options, "color"), "interval", colorInterval);
    const QDomElement lensElement = child(options, "lens");
    lens.model = toInt(lensElement, "model", lens.model);
    lens.focal = toFloat(lensElement, "focal", lens.focal);
    lens.k1 = toFloat(lensElement, "k1", lens.k1);
    lens.k2 = toFloat(lensElement, "k2", lens.k2);
    lens.k3 = toFloat(lensElement, "k3", lens.k3);

    // The reference panorama: frame pictures are found again from their videos.
    const QDomElement pano = child(root, "pano");
    if (!pano.isNull()) {
        QStringList names;
        PanoDefXml::ReadImageFilenames(pano, names);
        QStringList picturePaths;
        for (const QString& name : names) {
            QString picture = resolve(name);
            QString video;
            // The first candidate that matches wins. One named in the relink map is accepted
            // without asking whether it exists on disk, any other must be a file. The picture is
            // then named after the video found, not after the path stored in the project.
            for (const QString& candidate : companionFileCandidates(picture)) {
                const auto it = relink.constFind(candidate);
                if (it != relink.constEnd()) {
                    video = it.value();
                    picture = frameImageName(video, 0);
                    modified = true;
                    break;
                }
                if (QFileInfo(candidate).isFile()) {
                    video = candidate;
                    picture = frameImageName(candidate, 0);
                    break;
                }
            }
            // The picture itself may be in the relink map too. This lookup comes after the search
            // for a video, so it uses the frame picture name if one was derived and has the last
            // word.
            const auto replaced = relink.constFind(picture);
            if (replaced != relink.constEnd()) {
                picture = replaced.value();
                modified = true;
            }
            // A lost frame picture of an input video is rebuilt black at its frame size, only
            // under the video's own frame picture name and never over an existing file.
            const VideoEntry* entry = video.isEmpty() ? nullptr : entryOf(video);
            // The entry gives the frame size and must be known and positive. The limit of 32768 a
            // side bounds the image: at three bytes a pixel, the largest takes 3 GiB.
            if (entry && !QFileInfo::exists(picture) && QFileInfo(video).isFile()
                && picture == frameImageName(video, 0) && QFileInfo(picture).absoluteDir().exists()
                && entry->width > 0 && entry->height > 0 && entry->width <= 32768 && entry->height <= 32768) {
                QImage blank(entry->width, entry->height, QImage::Format_RGB888);
                blank.fill(Qt::black);
                blank.save(picture, "JPG");
            }
            picturePaths.append(picture);
        }
        // The records are built in the order of the names in the file and are in place before the
        // rest of the panorama is read into panoDef. A picture that yields no record ends the load
        // with result 3.
        panoDef.pictures.clear();
        for (const QString& picture : picturePaths) {
            ImageDef* record = nullptr;
            if (!ImageDef::fromPath(picture, record, false) || !record) {
                // Which picture, and why its reader refused it.
                const QString why = ImageDef::lastReadRefusal();
                lastLoadError = why.isEmpty() ? quotedValue(picture) : QStringLiteral("%1: %2").arg(quotedValue(picture), why);
                return 3;
            }
            panoDef.pictures.append(record);
        }
        PanoDefXml::Read(pano, folder, panoDef);
        if (hasPanorama()) {
            int traced = 0;
            // One picture that leads back to a video is enough. The pointers are QPointers, which
            // become null when their object is deleted, hence the test before use.
            for (const QPointer<ImageDef>& p : panoDef.pictures)
                if (p && !findCompanionFile(folder.absoluteFilePath(p->filePath)).isEmpty())
                    ++traced;
            if (traced == 0) {
                lastLoadError = QStringLiteral("none of its pictures is a frame picture of the project's videos");
                return 3;
            }
        }
    }

    const bool oneVideo = isOneVideoMode();
    // With one video the camera, colour and mask sections are passed over and those lists stay as
    // they are. The crops, the orientations and, from version 1.9 on, the horizons are read in
    // either mode.
    if (!oneVideo) {
        cameraTransitions.clear();
        if (before19)
            horizonTransitions.clear();
        bool fits = true;
        forEachChild(child(root, "cameraTransitions"), "transition", [&](const QDomElement& e) {
            if (!fits)
                return;
            CameraTransition t;
            readTiming(e, t);
            const QDomElement cameras = child(e, "cameras");
            if (!cameras.isNull()) {
                forEachChild(cameras, "camera", [&](const QDomElement& c) {
                    if (!fits)
                        return;
                    if (t.cameras.size() >= panoDef.cameras.size()) {
                        fits = false;
                        return;
                    }
                    // The camera starts as a copy of the reference camera at the same index and
                    // the element is read over it. The size test above keeps that index in range.
                    Camera camera = panoDef.cameras[t.cameras.size()];
                    PanoDefXml::ReadCamera(c, camera);
                    t.cameras.append(camera);
                });
                // A list of cameras must match the panorama exactly, too few being refused like
                // too many. A transition with no "cameras" element at all is accepted and holds no
                // cameras.
                if (!fits || t.cameras.size() != panoDef.cameras.size()) {
                    fits = false;
                    return;
                }
                if (before19 && !t.cameras.isEmpty()) {
                    // Older files hold the horizon inside the cameras. The first camera's rotation
                    // is split off as the horizon, and multiplying by its transpose, the inverse
                    // of a rotation, takes it out of all of them. Camera 0 becomes the identity
                    // and c.rotation * h.R gives the old rotation back: turns of 10 and 100
                    // degrees about one axis become 0 and 90 with a horizon of 10. r0 is taken
                    // before the loop rewrites camera 0.
                    const ZMatrix r0 = t.cameras[0].rotation;
                    const ZMatrix r0t = ZMatrix::transposed(r0);
                    for (Camera& c : t.cameras)
                        c.rotation = c.rotation * r0t;
                    HorizonTransition h;
                    h.start = t.start;
                    h.end = t.end;
                    h.type = t.type;
                    h.R = r0;
                    horizonTransitions.append(h);
                }
            }
            cameraTransitions.append(t);
        });
        if (!fits)
            return 4;
        sortByStart(cameraTransitions);
        // A horizon made above carries the start of its camera transition, so this stable sort
        // puts both lists in the same order.
        if (before19)
            sortByStart(horizonTransitions);
    }

    // The element type comes from the list passed in, so horizons and orientations share this
    // code. It appends without clearing, which the callers must do first. A transition without an
    // "R" element keeps the rotation it was constructed with.
    const auto readRotations = [&](const char* name, auto& list) {
        forEachChild(child(root, name), "transition", [&](const QDomElement& e) {
            typename std::decay_t<decltype(list)>::value_type t;
            readTiming(e, t);
            const QDomElement r = child(e, "R");
            if (!r.isNull())
                readRotation(r, t.R);
            list.append(t);
        });
        sortByStart(list);
    };
    if (!before19) {
        horizonTransitions.clear();
        // An absent element and an empty one differ: without the element one horizon is taken from
        // the reference panorama, while an element without transitions appends nothing. For files
        // before 1.9 this block is skipped, because their horizons came from the cameras.
        if (child(root, "horizonTransitions").isNull()) {
            HorizonTransition h;
            h.setFromPano(panoDef);
            horizonTransitions.append(h);
        } else {
            readRotations("horizonTransitions", horizonTransitions);
        }
    }

    if (!oneVideo) {
        colorTransitions.clear();
        bool fits = true;
        forEachChild(child(root, "colorTransitions"), "transition", [&](const QDomElement& e) {
            if (!fits)
                return;
            ColorTransition t;
            // sub takes the same timing as the transition, ready for the form that has a single
            // set of colours directly below the element. The form with a "transitions" child
            // builds its own list, whose parts read a start and an end but no type.
            ColorSubTransition sub;
            readTiming(e, t);
            readTiming(e, sub);
            t.eqmode = toInt(e, "eqmode", t.eqmode);
            t.colorDtScaler = toFloat(e, "colorDtScaler", t.colorDtScaler);
            const QDomElement histo = child(e, "histo");
            if (!histo.isNull())
                PanoDefXml::ReadColorHisto(histo, t.histo);
            const QDomElement subs = child(e, "transitions");
            if (subs.isNull()) {
                const QDomElement colours = child(e, "colors");
                // A "colors" element must have as many colours as the panorama. Leaving the
                // element out is allowed and gives a keyframe without colours.
                if (!colours.isNull() && !readColours(colours, t.eqmode, panoDef, sub.colors))
                    fits = false;
                t.setTransition(sub);
            } else {
                QList<ColorSubTransition> list;
                forEachChild(subs, "transition", [&](const QDomElement& s) {
                    ColorSubTransition part;
                    part.start = toInt64(s, "start", part.start);
                    part.end = toInt64(s, "end", part.end);
                    const QDomElement colours = child(s, "colors");
                    if (!colours.isNull() && !readColours(colours, t.eqmode, panoDef, part.colors))
                        fits = false;
                    list.append(part);
                });
                if (list.isEmpty())
                    t.setTransition(sub);   // a list form without keyframes keeps its own timing
                else
                    t.setTransitions(list);
            }
            colorTransitions.append(t);
        });
        if (!fits)
            return 4;
        sortByStart(colorTransitions);

        maskTransitions.clear();
        const QDomElement masks = child(root, "maskTransitions");
        // As with the horizons, an absent section is replaced by one transition taken from the
        // reference panorama, so panoDef must have been read by now.
        if (masks.isNull()) {
            MaskTransition m;
            m.setFromPano(panoDef);
            maskTransitions.append(m);
        } else {
            forEachChild(masks, "transition", [&](const QDomElement& e) {
                MaskTransition m;
                readTiming(e, m);
                const QDomElement points = child(e, "maskPoints");
                if (!points.isNull())
                    PanoDefXml::ReadPoint(points, m.maskPoints);
                maskTransitions.append(m);
            });
            sortByStart(maskTransitions);
        }
    }

    cropTransitions.clear();
    const QDomElement crops = child(root, "projectionTransitions");
    if (crops.isNull()) {
        CropTransition c;
        c.setFromPano(panoDef);
        cropTransitions.append(c);
    } else {
        forEachChild(crops, "transition", [&](const QDomElement& e) {
            CropTransition c;
            readTiming(e, c);
            const QDomElement projectionElement = child(e, "projection");
            if (!projectionElement.isNull()) {
                // The projection is released from its owner because ReadProjection takes a plain
                // pointer, and it is deleted below once its type and parameters have been taken
                // over. At most four parameters are copied; with fewer, the rest of c.params stays
                // as constructed.
                ZProjection* projection = ZProjection::make(ZProjection::EQUIRECT).release();
                PanoDefXml::ReadProjection(projectionElement, projection, c.xnMin, c.xnMax, c.ynMin, c.ynMax);
                if (projection) {
                    c.projectionType = projection->typeId();
                    for (int i = 0; i < projection->paramCount() && i < 4; ++i)
                        c.params[i] = projection->parameter(i);
                }
                delete projection;
            }
            cropTransitions.append(c);
        });
        sortByStart(cropTransitions);
    }

    orientationTransitions.clear();
    // Without the section there is one default-constructed orientation. Unlike the horizon, it
    // takes nothing from the panorama.
    if (child(root, "orientationTransitions").isNull())
        orientationTransitions.append(OrientationTransition());
    else
        readRotations("orientationTransitions", orientationTransitions);

    const QDomElement output = child(root, "output");
    if (!output.isNull()) {
        QString outputPath = outputFile;
        if (has(output, "file"))
            outputPath = resolve(attr(output, "file"));
        // The type must be final before setOutputFile runs, because the suffix follows from it:
        // the path /p/out with type 1 becomes /p/out.mp4, with type 3 /p/out.mov.
        outputType = toInt(output, "type", outputType);
        outputFrameNumbering = toBool(output, "frameNumbering", outputFrameNumbering);
        bool ok = false;
        if (has(output, "mp4") && attr(output, "mp4").toInt(&ok) != 0 && ok)
            outputType = 1;
        if (has(output, "frames") && attr(output, "frames").toInt(&ok) != 0 && ok)
            outputType = 2;
        setOutputFile(outputPath);
        // The index names a video of the file's list (written in the order of its paths then);
        // the clip it names stays the sound clip wherever its path sorts now (a clip found again
        // in another folder, a renamed or moved folder). Out of that list: no sound.
        const int audio = toInt(output, "audio", 0);
        videoSet.audio = audio;
        // The index is turned into a path and the path into its present position. If the file
        // lists b.mp4 before a.mp4, audio 0 means b.mp4, which is at position 1 once the videos
        // are ordered by path. An index outside the list, such as -1, is kept as read.
        if (audio >= 0 && audio < listedVideos.size()) {
            const int position = getVideoFiles().indexOf(mapVideoPaths(listedVideos[audio], QDir::cleanPath));
            if (position >= 0)
                videoSet.audio = position;
        }
        stereoRenderMode = toInt(output, "stereoRenderMode", 0);
        enableStereoMode = toBool(output, "enableStereoMode", false);
        stereoInterocularNormalized = toDouble(output, "stereoInterocularNormalized", stereoInterocularNormalized);
        stereoConvergenceDegree = toDouble(output, "stereoConvergenceDegree", stereoConvergenceDegree);
    }

    const QDomElement directorsCut = child(root, "directorsCut");
    directorsCutSizeRatio = toDouble(directorsCut, "sizeRatio", directorsCutSizeRatio);
    directorsCutEnabled = toBool(directorsCut, "enabled", directorsCutEnabled);

    const QDomElement rules = child(root, "encodingRules");
    if (!rules.isNull()) {
        // Here an absent attribute takes the application-wide rules, or freshly constructed ones
        // where there are none, and not the current values as elsewhere. For the presets, an
        // attribute that is present but empty gives an empty list, and empty parts are skipped:
        // "3;;7" gives 3 and 7.
        const VideoOutputRules defaults = globalPanoVideoDatas ? globalPanoVideoDatas->outputRules : VideoOutputRules();
        outputRules.presets.clear();
        if (has(rules, "presets")) {
            for (const QString& part : attr(rules, "presets").split(QLatin1Char(';')))
                if (!part.isEmpty())
                    outputRules.presets.append(part.toInt());
        } else {
            outputRules.presets = defaults.presets;
        }
        outputRules.quality = toInt(rules, "quality", defaults.quality);
        outputRules.profile = toInt(rules, "profile", defaults.profile);
        outputRules.framerateMode = toInt(rules, "framerateMode", defaults.framerateMode);
        outputRules.standard = toInt(rules, "standard", defaults.standard);
        outputRules.framerate = toFloat(rules, "framerate", defaults.framerate);
        outputRules.vbitrate = toInt(rules, "vbitrate", defaults.vbitrate);
        outputRules.abitrate = toInt(rules, "abitrate", defaults.abitrate);
        outputRules.aspectRatio = toInt(rules, "aspectRatio", defaults.aspectRatio);
    }

    // Projects of the earlier panorama-per-file form: the current panorama file is read (never
    // written) and becomes the reference panorama.
    const QDomElement panos = child(root, "panos");
    QList<QPair<QString, QString>> legacy;
    forEachChild(panos, "pano", [&](const QDomElement& p) {
        legacy.append({folder.absoluteFilePath(attr(p, "file")), folder.absoluteFilePath(attr(p, "output"))});
    });
    if (!legacy.isEmpty()) {
        // A missing, negative or too large index falls back to the first panorama of the list.
        int current = toInt(panos, "current", -1);
        if (current < 0 || current >= legacy.size())
            current = 0;
        // Named as the output element names it, so that a saved copy reads back the same.
        try {
            // This runs after the output section, so the legacy name replaces the one read there.
            // The type may not have been checked yet, as the early test covers named outputs only;
            // an unknown one is therefore refused here.
            setOutputFile(legacy[current].second);
        } catch (const ZException& e) {
            lastLoadError = e.message();
            return 0;
        }
        PanoDef* loaded = nullptr;
        // A panorama file that cannot be read does not end the load: loaded stays null, panoDef is
        // left as it was and the remaining sections are still read.
        try {
            FactoryFromAppFile source(legacy[current].first, QStringList(), false, 0);
            PanoDefFactory factory;
            if (!factory.Create(source, loaded))
                loaded = nullptr;
        } catch (const std::exception&) {
            loaded = nullptr;
        }
        if (loaded) {
            setPanoDef(loaded, 0, 0);
            // Pictures of an input video take its frame picture name: a copy there (an existing
            // file is never replaced) keeps the picture's image circle.
            for (QPointer<ImageDef>& picture : panoDef.pictures) {
                // A step that fails leaves the picture as it is and goes on to the next one. The
                // new record is assigned through the reference, which replaces the picture inside
                // panoDef, after the circle values have been carried over to it.
                if (!picture)
                    continue;
                const QString video = findCompanionFile(picture->filePath);
                if (video.isEmpty() || !entryOf(video))
                    continue;
                const QString name = frameImageName(video, 0);
                if (name == picture->filePath)
                    continue;
                if (!QFileInfo::exists(name) && !QFile::copy(picture->filePath, name))
                    continue;
                ImageDef* record = nullptr;
                if (!ImageDef::fromPath(name, record, false) || !record)
                    continue;
                record->fisheyeRadius = picture->fisheyeRadius;
                record->fisheyeCoffX = picture->fisheyeCoffX;
                record->fisheyeCoffY = picture->fisheyeCoffY;
                record->fisheyeCircleConfidence = picture->fisheyeCircleConfidence;
                picture = record;
            }
        }
    }

    const QDomElement stabilization = child(root, "stabilization");
    if (!stabilization.isNull()) {
        // The setter is called only when the file states a state, so an absent attribute leaves
        // the current setting alone. An absent "resync", by contrast, switches it off.
        if (has(stabilization, "state"))
            setStabilizationEnabled(attr(stabilization, "state").toInt() != 0);
        if (has(stabilization, "sigma"))
            sigma = attr(stabilization, "sigma").toDouble();
        resync = toBool(stabilization, "resync", false);
        // The correction is read only if the video set offers it; otherwise the file's value is
        // ignored.
        if (videoSet.rollingShutterAvailable)
            videoSet.rollingShutterCorrection = toBool(stabilization, "rollingShutterCorrection", false);
        forEachChild(stabilization, "video", [&](const QDomElement& v) {
            VideoEntry* entry = entryOf(videoFile(v));
            if (entry && has(v, "motion"))
                readRotationMap(attr(v, "motion"), entry->motion);
        });
        // Cleared even when the file has no merged motions, so that those of an earlier project do
        // not remain beside the motions just read.
        deltaRotation_robust.clear();
        rigNotStabilizedPart.clear();
        rigStabilisationRotation.clear();
        const QDomElement merged = child(stabilization, "mergedMotions");
        if (!merged.isNull()) {
            readRotationMap(attr(merged, "deltaRotation_robust"), deltaRotation_robust);
            readRotationVector(attr(merged, "rigNotStabilizedPart"), rigNotStabilizedPart);
            readRotationVector(attr(merged, "rigStabilisationRotation"), rigStabilisationRotation);
        }
    }

    const QDomElement rms = child(root, "rmsCurve");
    if (has(rms, "curve")) {
        QMap<int, RmsCurvePoint> curve;
        // 20 bytes are a 32-bit frame number and two doubles, which are narrowed to float. The
        // first record of a frame wins here, whereas in the rotation maps the last one does.
        readRecords(attr(rms, "curve"), 20, [&curve](QDataStream& s) {
            qint32 frame = 0;
            double value = 0.0, reference = 0.0;
            s >> frame >> value >> reference;
            if (!curve.contains(frame))
                curve.insert(frame, RmsCurvePoint{float(value), float(reference)});
        });
        // A curve without one complete record leaves the present rmsCurve untouched.
        if (!curve.isEmpty())
            rmsCurve = curve;
    }

    const QDomElement cache = child(root, "rmsCurveCache");
    if (!cache.isNull())
        rmsMatchesCache.read(cache);

    forEachChild(child(root, "exposure"), "video", [&](const QDomElement& v) {
        VideoEntry* entry = entryOf(videoFile(v));
        if (!entry || !has(v, "curve"))
            return;
        // 16 bytes are a 64-bit frame number and a double.
        readRecords(attr(v, "curve"), 16, [entry](QDataStream& s) {
            qint64 frame = 0;
            double value = 0.0;
            s >> frame >> value;
            entry->exposure.insert(frame, value);
        });
    });

    bool oldMotionsCleared = false;
    // Must follow the stabilization section, which fills the motions. They are dropped for files
    // before 1.6, and the result is 2 only if there was something to drop; an old project without
    // motions loads with 1.
    if (before16) {
        for (VideoEntry& entry : videoSet.videos) {
            if (!entry.motion.isEmpty()) {
                entry.motion.clear();
                oldMotionsCleared = true;
            }
        }
        if (oldMotionsCleared)
            modified = true;
    }

    // Comes after all the transition lists have been read, since they may still be empty at this
    // point.
    ensureDefaultTransitions();
    return oldMotionsCleared ? 2 : 1;
}

QString PanoVideoDef::loadRefusal(int result) const
{
    const auto text = [](const char* source) { return QCoreApplication::translate("PanoVideoDef", source); };
    // Result 2 has a text although the project is loaded, so a text alone does not mean failure;
    // result 1 is the one with none. Result 4 falls to the default branch and needs no
    // lastLoadError, which loadProject leaves empty in that case.
    switch (result) {
    case 1:
        return QString();
    case 0:
        return lastLoadError.isEmpty() ? text("The project cannot be read.") : lastLoadError;
    case 2:
        return text("The project holds motions of an earlier version, which must be computed again.");
    case 3:
        // The picture its reader refused, and why, when that is what kept it from a record.
        return text("Pictures of the reference panorama have no record or video.")
               + (lastLoadError.isEmpty() ? QString() : QLatin1Char(' ') + lastLoadError);
    default:
        return text("Camera or colour records do not match the reference panorama's pictures.");
    }
}

QString PanoVideoDef::storedSourceProject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Only the root element is read.
    QXmlStreamReader xml(&file);
    // Reading stops at the first start element, so a large project is not parsed to its end.
    // Malformed text before it makes the reader report its end, which leads to the same empty
    // answer as a file that cannot be opened or has another root.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            return xml.name() == QLatin1String("vvpj") ? xml.attributes().value(QLatin1String("sourceProject")).toString()
                                                       : QString();
    }
    return QString();
}
