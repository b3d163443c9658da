/*
 * Connects a video with the still pictures taken from its frames, in both directions, and lists
 * what a project file refers to but the disk lacks. Going out, frameImageName builds a picture
 * name from the video path, and writableFrameImagePath moves it to a temporary folder when its own
 * place cannot be written. Coming back, companionFileCandidates undoes that move and derives
 * possible video names, which findCompanionFile tests on disk. Two shared concurrent maps hold the
 * moves for the life of the process, so a redirected picture leads back to its video just while
 * the program that redirected it still runs.
 */
#include "project/CompanionFiles.h"

#include "decode/ChapteredFileName.h"
#include "decode/ImageSequenceDescription.h"
#include "document/PanoDefXml.h"
#include "ZException.h"
#include "ZXmlChecks.h"
#include "ZTempFolderManager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

// Qt's "emit" keyword macro collides with a TBB member of that name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/concurrent_hash_map.h>
#pragma pop_macro("emit")

namespace {

// Keys are compared exactly, including case, so both maps are filled and searched with paths that
// went through QDir::cleanPath.
struct PathHashCompare
{
    static size_t hash(const QString& s) { return qHash(s); }
    static bool equal(const QString& a, const QString& b) { return a == b; }
};

using PathMap = tbb::concurrent_hash_map<QString, QString, PathHashCompare>;

// Wanted picture path -> path used in a temporary folder, and the reverse.
PathMap frameImageRedirects;
PathMap frameImageOrigins;

// While this is empty, isWritable asks the file system; setting an empty test brings that
// behaviour back.
FrameImageWritableTest writableTest;

bool isWritable(const QString& path)
{
    if (writableTest)
        return writableTest(path);
    return QFileInfo(path).isWritable();
}

bool lookup(const PathMap& map, const QString& key, QString& value)
{
    // The accessor keeps the entry locked for reading until the function ends, so the value is
    // copied out before another thread can change or erase it.
    PathMap::const_accessor a;
    if (!map.find(a, key))
        return false;
    value = a->second;
    return true;
}

// Keeps the first value inserted for a key.
void insertOnce(PathMap& map, const QString& key, const QString& value)
{
    PathMap::accessor a;
    if (map.insert(a, key))
        a->second = value;
}

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// Returns a null element when the file cannot be opened, decoded or parsed. Looking up children of
// a null element gives null again, so callers need no check of their own. The tree lives in the
// caller's doc, which has to stay alive while the element is used.
QDomElement projectRoot(const QString& projectFile, QDomDocument& doc)
{
    QFile file(projectFile);
    if (!file.open(QIODevice::ReadOnly))
        return QDomElement();
    QString problem;
    const QString text = zxml::documentText(file.readAll(), &problem);
    if (!problem.isEmpty() || !zxml::documentProblem(text).isEmpty() || !doc.setContent(text))
        return QDomElement();
    return doc.documentElement();
}

// Relative names count from the folder of the project file, not from the working directory; an
// absolute name is just cleaned. With /p/a.xml, the name ../v/b.mp4 becomes /v/b.mp4.
QString resolved(const QString& projectFile, const QString& name)
{
    return QDir::cleanPath(QFileInfo(projectFile).absoluteDir().absoluteFilePath(name));
}

} // namespace

// A recording in chapters is represented by its first chapter. Without chapters the result is an
// empty string.
QString companionBaseOf(const QString& videoPath)
{
    return isChapteredFileName(videoPath) ? splitChapteredFileName(videoPath).value(0) : videoPath;
}

// Keeps the form of the name: a plain path is mapped once, a chaptered name is taken apart, mapped
// chapter by chapter and put together again in the same order.
QString mapVideoPaths(const QString& videoPath, const std::function<QString(const QString&)>& map)
{
    if (!isChapteredFileName(videoPath))
        return map(videoPath);
    QStringList chapters = splitChapteredFileName(videoPath);
    for (QString& chapter : chapters)
        chapter = map(chapter);
    return QStringLiteral("<chaptered>%1</chaptered>").arg(chapters.join(QLatin1Char(';')));
}

void setFrameImageWritableTest(FrameImageWritableTest test)
{
    writableTest = std::move(test);
}

QString frameImageName(const QString& videoPath, int sample)
{
    // Both markers are replaced at once, so a "%1" inside the video path stays as it is.
    const QString base = companionBaseOf(videoPath);
    // For clip.mp4, sample 0 gives clip.mp4.jpg and sample 3 gives clip.mp4.3.jpg. The video's
    // extension stays inside the name, so cutting the last four characters of the first form
    // restores the video path.
    const QString name = sample != 0 ? QStringLiteral("%1.%2.jpg").arg(base, QString::number(sample))
                                     : QStringLiteral("%1.jpg").arg(base);
    return writableFrameImagePath(name);
}

QString writableFrameImagePath(const QString& wantedPath)
{
    const QString wanted = QDir::cleanPath(wantedPath);
    const QFileInfo info(wanted);
    // An existing picture must itself be writable; for a new one the folder decides.
    if (isWritable(info.exists() ? wanted : info.absolutePath()))
        return wanted;

    // A picture redirected before keeps its place, so repeated calls agree on one path.
    QString redirected;
    if (lookup(frameImageRedirects, wanted, redirected))
        return redirected;

    QString temporary;
    try {
        temporary = ZTempFolderManager::instance()->newFilePath(1024);
    } catch (const ZException&) {
        temporary.clear();
    }
    if (temporary.isEmpty())
        return wanted;

    // Just the folder of the temporary path is used. The picture keeps its own file name, from
    // which companion names are derived.
    redirected = QDir::cleanPath(QFileInfo(temporary).path() + QLatin1Char('/') + info.fileName());
    // The origin goes in first: a thread that finds the redirect then finds its origin too.
    insertOnce(frameImageOrigins, redirected, wanted);
    insertOnce(frameImageRedirects, wanted, redirected);
    // Two threads may get here with the same wanted path and different folders. The first
    // insertion wins, and reading the map again gives both threads the winner's path.
    QString kept;
    return lookup(frameImageRedirects, wanted, kept) ? kept : redirected;
}

// Also changes its argument: picturePath comes back cleaned and, if it was redirected, as the path
// first wanted. Candidates are only names, in order of preference; nothing is looked up on disk.
// Other extensions give an empty list.
QStringList companionFileCandidates(QString& picturePath)
{
    picturePath = QDir::cleanPath(picturePath);
    QString wanted;
    if (lookup(frameImageOrigins, picturePath, wanted))
        picturePath = wanted;

    const QString extension = picturePath.right(4).toLower();
    const QString stem = picturePath.left(picturePath.size() - 4);
    if (extension == QLatin1String(".jpg") || extension == QLatin1String(".tif")) {
        // For /v/abcdefgclip.mp4.jpg the candidates are /v/abcdefgclip.mp4 and /v/clip.mp4.
        const QFileInfo video(stem);
        // The second candidate drops the first seven characters of the video's file name (a
        // prefix of seven characters that cameras put before the clip name).
        return {stem, QDir::cleanPath(video.path() + QLatin1Char('/') + video.fileName().mid(7))};
    }
    if (extension == QLatin1String(".thm"))
        return {stem + QLatin1String(".LRV"), stem + QLatin1String(".lrv"),
                stem + QLatin1String(".MP4"), stem + QLatin1String(".mp4")};
    return {};
}

// The first candidate that is a regular file or a complete chaptered recording wins at once. An
// image sequence is merely remembered, so a later candidate of the other two kinds still beats it.
// Empty when nothing fits.
QString findCompanionFile(const QString& picturePath)
{
    QString path = picturePath;
    QString result;
    for (const QString& candidate : companionFileCandidates(path)) {
        if (isRegularFile(candidate))
            return candidate;
        if (isChapteredFileName(candidate)) {
            // A chaptered name without chapters names no recording.
            const QStringList chapters = splitChapteredFileName(candidate);
            if (!chapters.isEmpty() && std::all_of(chapters.begin(), chapters.end(), isRegularFile))
                return candidate;
        }
        if (isImageSequenceFile(candidate))
            result = candidate;
    }
    return result;
}

// Translates a found file into the spelling used in videos. A first chapter stands for its whole
// recording, so it is replaced by the chaptered name; a file that matches nothing is returned
// unchanged.
QString videoOfCompanionFile(const QString& file, const QStringList& videos)
{
    if (file.isEmpty() || videos.contains(file))
        return file;
    const QString clean = QDir::cleanPath(file);
    for (const QString& video : videos)
        if (isChapteredFileName(video) && QDir::cleanPath(companionBaseOf(video)) == clean)
            return video;
    return file;
}

QString findCompanionVideo(const QString& picturePath, const QStringList& videos)
{
    return videoOfCompanionFile(findCompanionFile(picturePath), videos);
}

// The list is replaced, not extended. Entries are absolute paths, and a chaptered recording with
// one absent chapter is reported as a whole. A project that cannot be read gives an empty list.
void missingProjectVideos(const QString& projectFile, QStringList& missing)
{
    missing.clear();
    QDomDocument doc;
    const QDomElement root = projectRoot(projectFile, doc);
    const QDomElement videos = root.firstChildElement(QStringLiteral("videos"));
    for (QDomElement v = videos.firstChildElement(QStringLiteral("video")); !v.isNull();
         v = v.nextSiblingElement(QStringLiteral("video"))) {
        const QString name = v.attribute(QStringLiteral("file"));
        if (isChapteredFileName(name)) {
            // A recording in chapters is there when every chapter file is.
            const QStringList chapters = splitChapteredFileName(name);
            const bool present = !chapters.isEmpty()
                                 && std::all_of(chapters.begin(), chapters.end(), [&](const QString& chapter) {
                                        return isRegularFile(resolved(projectFile, chapter));
                                    });
            if (!present)
                missing.append(mapVideoPaths(name, [&](const QString& chapter) { return resolved(projectFile, chapter); }));
            continue;
        }
        const QString path = resolved(projectFile, name);
        if (!isRegularFile(path))
            missing.append(path);
    }
}

// A picture counts as missing when it is absent and cannot be made again from a video. A video
// that is itself missing also excuses its picture, since finding the video brings the picture
// back. missingVideos must hold resolved paths, as missingProjectVideos writes them, because they
// are compared as strings.
void missingProjectPictures(const QString& projectFile, const QStringList& missingVideos,
                            QStringList& missing)
{
    missing.clear();
    QDomDocument doc;
    const QDomElement root = projectRoot(projectFile, doc);
    QStringList names;
    PanoDefXml::ReadImageFilenames(root.firstChildElement(QStringLiteral("pano")), names);
    for (const QString& name : names) {
        QString picture = resolved(projectFile, name);
        // Kept aside because companionFileCandidates may rewrite picture.
        const QString wanted = picture;
        bool rebuildable = false;
        for (const QString& candidate : companionFileCandidates(picture)) {
            if (isRegularFile(candidate) || missingVideos.contains(videoOfCompanionFile(candidate, missingVideos))) {
                rebuildable = true;
                break;
            }
        }
        if (!rebuildable && !isRegularFile(wanted))
            missing.append(wanted);
    }
}

// Appends to missing without clearing it, unlike the two functions it calls. The videos have to be
// collected first, as the picture check needs them.
void missingProjectFiles(const QString& projectFile, QStringList& missing)
{
    QStringList videos;
    missingProjectVideos(projectFile, videos);
    QStringList pictures;
    missingProjectPictures(projectFile, videos, pictures);
    missing += videos;
    missing += pictures;
}
