/*
 * Finds the clips on camera cards and arranges them by camera or by shot. The mount table yields
 * the volumes, a folder search yields their "DCIM" folders, and scan() lists the matching clips of
 * each and reads their video data. A clip's recording key and chapter are worked out from its path
 * at each call, while its sequence and namesake count are given once by scan() and depend on the
 * order of its walk. The grouping methods sort the list in place and cut it where neighbours
 * differ, so they rely on the comparison functions to keep the files of one group adjacent.
 */
#include "import/CameraMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>

// Only character sets and plain characters are used, which a wildcard filter and a regular
// expression both understand; a "*" or "?" would mean different things to the scan and to
// wholeMatch(). The first digit is never 0, so folder numbers run from 100 to 999.
const char* const kClipFolderPattern = "[123456789][0123456789][0123456789]VEXAN";
const char* const kFirstChapterPattern = "VEXN[0123456789][0123456789][0123456789][0123456789].MP4";
const char* const kLaterChapterPattern =
    "VX[0123456789][0123456789][0123456789][0123456789][0123456789][0123456789].MP4";

namespace {

// Anchoring makes the pattern cover the whole text: "100VEXAN_old" contains a match but is
// refused.
bool wholeMatch(const char* pattern, const QString& text)
{
    // The card scan lists names without regard to case: the same rule here.
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

QString folderNameOf(const QString& path)
{
    // path() drops the file name and fileName() keeps the last part of the rest:
    // ".../DCIM/100VEXAN/VEXN0012.MP4" gives "100VEXAN".
    return QFileInfo(QFileInfo(path).path()).fileName();
}

} // namespace

QString recordingKeyOfPath(const QString& path)
{
    const QString folder = folderNameOf(path);
    const QString name = QFileInfo(path).fileName();
    if (!wholeMatch(kClipFolderPattern, folder))
        return QString();
    if (!wholeMatch(kFirstChapterPattern, name) && !wholeMatch(kLaterChapterPattern, name))
        return QString();
    // Both name forms have eight characters before the extension and the recording number in the
    // last four, so one cut serves both: "VEXN0012" and "VX030012" give "0012".
    return folder.left(3) + QLatin1Char('_') + name.left(8).right(4);
}

int chapterOfPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (wholeMatch(kFirstChapterPattern, name))
        return 0;
    // The pattern has made sure that these two characters are digits, so toInt() cannot fail:
    // "VX030012.MP4" gives 3.
    if (wholeMatch(kLaterChapterPattern, name))
        return name.mid(2, 2).toInt();
    return -1;
}

CameraMediaFile::CameraMediaFile(const QString& path, int sequence, int camera, const VideoFileInfo& info,
                                 int namesake)
    : m_sequence(sequence), m_camera(camera), m_path(path), m_duration(double(info.duration)),
      m_frameRate(info.frameRate), m_size(info.width, info.height), m_namesake(namesake)
{
}

QString CameraMediaFile::recordingName() const
{
    const QString key = recordingKey();
    if (key.isEmpty())
        return QFileInfo(m_path).completeBaseName();
    return m_namesake > 0 ? key + QLatin1Char('-') + QString::number(m_namesake + 1) : key;
}

// A strict order, as the sorts need it: each step decides only where the two files differ, and two
// equal files give false both ways round.
bool lessByRecording(const CameraMediaFile* a, const CameraMediaFile* b)
{
    const QString ka = a->recordingKey(), kb = b->recordingKey();
    if (ka.isEmpty() || kb.isEmpty()) {
        // Just one of the two keys is empty: a goes first if b is the file without one.
        if (ka.isEmpty() != kb.isEmpty())
            return kb.isEmpty();
        return a->path() < b->path();
    }
    // The namesake count goes before the chapter. The other way round, two namesakes of two
    // chapters each would sort as 0, 0, 1, 1 and groupByCamera() would cut them into four
    // recordings instead of two.
    if (ka == kb) {
        if (a->namesake() != b->namesake())
            return a->namesake() < b->namesake();
        return a->chapter() < b->chapter();
    }
    // Both keys are "fff_rrrr".
    const QStringList pa = ka.split(QLatin1Char('_')), pb = kb.split(QLatin1Char('_'));
    const int fa = pa.value(0).toInt(), fb = pb.value(0).toInt();
    if (fa != fb)
        return fa < fb;
    return pa.value(1).toInt() < pb.value(1).toInt();
}

bool lessByCamera(const CameraMediaFile* a, const CameraMediaFile* b)
{
    if (a->camera() != b->camera())
        return a->camera() < b->camera();
    return lessByRecording(a, b);
}

bool lessBySequence(const CameraMediaFile* a, const CameraMediaFile* b)
{
    if (a->sequence() != b->sequence())
        return a->sequence() < b->sequence();
    return lessByCamera(a, b);
}

CameraMediaList::~CameraMediaList()
{
    clear();
}

// The list owns its records, so pointers given out earlier, also those inside a CameraMediaGroups,
// are invalid after this.
void CameraMediaList::clear()
{
    qDeleteAll(m_files);
    m_files.clear();
}

CameraMediaGroups CameraMediaList::groupByCamera()
{
    // The loop below compares a file only with the one before it, so the list has to be sorted
    // first.
    std::stable_sort(m_files.begin(), m_files.end(), lessByCamera);
    CameraMediaGroups groups;
    int camera = -1;
    QString key;
    int namesake = 0;
    for (CameraMediaFile* file : m_files) {
        if (groups.isEmpty() || file->camera() != camera) {
            groups.append(QList<QList<CameraMediaFile*>>());
            camera = file->camera();
            key.clear();
        }
        // A file without a key is a recording of its own.
        const QString k = file->recordingKey();
        // Chapters 0 and 1 of "100_0012" followed by chapter 0 of "100_0013" give two middle
        // lists, one of two files and one of a single file.
        if (groups.last().isEmpty() || k.isEmpty() || k != key || file->namesake() != namesake) {
            groups.last().append(QList<CameraMediaFile*>());
            key = k;
            namesake = file->namesake();
        }
        groups.last().last().append(file);
    }
    return groups;
}

CameraMediaGroups CameraMediaList::groupBySequence()
{
    std::stable_sort(m_files.begin(), m_files.end(), lessBySequence);
    CameraMediaGroups groups;
    int sequence = -1, camera = -1;
    for (CameraMediaFile* file : m_files) {
        if (groups.isEmpty() || file->sequence() != sequence) {
            groups.append(QList<QList<CameraMediaFile*>>());
            sequence = file->sequence();
            camera = -1;
        }
        // The camera alone is enough to separate recordings here, because scan() gives each
        // recording of a card a sequence number of its own.
        if (groups.last().isEmpty() || file->camera() != camera || file->recordingKey().isEmpty()) {
            groups.last().append(QList<CameraMediaFile*>());
            camera = file->camera();
        }
        groups.last().last().append(file);
    }
    return groups;
}

// ---- discovery ---------------------------------------------------------------------------------

namespace {

// One path for the whole process, created empty on first use.
QString& mountTableSlot()
{
    static QString path;
    return path;
}

} // namespace

void setMountTablePath(const QString& path)
{
    mountTableSlot() = path;
}

QString mountTablePath()
{
    return mountTableSlot().isEmpty() ? QStringLiteral("/etc/mtab") : mountTableSlot();
}

// Works in one pass and never looks again at what it has written: "\134040" becomes a backslash
// followed by "040", not a space, as it could if the escapes were replaced one after another over
// the whole string.
QString decodeMountField(const QString& field)
{
    static const struct
    {
        const char* escape;
        QChar character;
    } escapes[] = {{"\\040", QLatin1Char(' ')}, {"\\011", QLatin1Char('\t')}, {"\\012", QLatin1Char('\n')},
                   {"\\134", QLatin1Char('\\')}};
    QString out;
    out.reserve(field.size());
    for (int i = 0; i < field.size();) {
        bool decoded = false;
        if (field.at(i) == QLatin1Char('\\')) {
            for (const auto& e : escapes)
                if (field.midRef(i, 4) == QLatin1String(e.escape)) {
                    out.append(e.character);
                    i += 4;
                    decoded = true;
                    break;
                }
        }
        // A backslash that starts none of the four escapes is kept as it is, also near the end,
        // where fewer than four characters are left to compare.
        if (!decoded)
            out.append(field.at(i++));
    }
    return out;
}

QStringList mountPoints()
{
    QStringList points;
    QFile table(mountTablePath());
    // A table that cannot be opened counts as one without mounts; the scan then has the extra
    // folders only.
    if (!table.open(QIODevice::ReadOnly))
        return points;
    // The kernel's table (what "/etc/mtab" links to) has no size: its lines are read until none
    // is left, never up to a size known beforehand.
    for (;;) {
        // The array is empty at the end of the table. A blank line still holds its newline, and
        // ends the loop through the field count below.
        const QByteArray raw = table.readLine();
        if (raw.isEmpty())
            break;
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (fields.size() < 2)
            break;
        points.append(decodeMountField(fields.at(1)));
    }
    return points;
}

QStringList mountedDcimFolders()
{
    return findDcimFolders(mountPoints(), 1);
}

QStringList findDcimFolders(const QStringList& folders, int depth)
{
    QStringList result;
    for (const QString& folder : folders) {
        const QString absolute = QFileInfo(folder).absoluteFilePath();
        // For the root folder the joined text is "//DCIM"; cleanPath() makes it "/DCIM".
        const QString dcim = QDir::cleanPath(absolute + QStringLiteral("/DCIM"));
        if (QFileInfo(dcim).isDir())
            result.append(dcim);
        if (depth == 0)
            continue;
        QStringList subFolders;
        const QDir dir(absolute);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time))
            subFolders.append(QDir::cleanPath(absolute + QLatin1Char('/') + name));
        // A negative depth is handed on unchanged, so it never reaches the 0 that stops the
        // descent.
        result += findDcimFolders(subFolders, depth > 0 ? depth - 1 : depth);
    }
    return result;
}

void CameraMediaList::scan(const QStringList& extraFolders)
{
    clear();
    // The place in this list becomes the camera number. A folder without usable clips keeps its
    // place, so the numbers of the listed cameras can have gaps.
    const QStringList roots = mountedDcimFolders() + findDcimFolders(extraFolders, 1);
    const QStringList folderFilter{QString::fromLatin1(kClipFolderPattern)};
    const QStringList clipFilter{QString::fromLatin1(kFirstChapterPattern), QString::fromLatin1(kLaterChapterPattern)};
    for (int camera = 0; camera < roots.size(); ++camera) {
        const QString& root = roots.at(camera);
        QStringList clipFolders;
        for (const QString& name : QDir(root).entryList(folderFilter, QDir::Dirs | QDir::NoDotAndDotDot))
            clipFolders.append(root + QLatin1Char('/') + name);
        clipFolders.sort(Qt::CaseSensitive);
        QStringList clips;
        for (const QString& folder : clipFolders) {
            const QDir dir(folder);
            if (!dir.exists())
                continue;
            for (const QString& name : dir.entryList(clipFilter, QDir::Files | QDir::NoDotAndDotDot))
                clips.append(dir.absoluteFilePath(name));
        }
        // Sorting by full path makes the numbering independent of the order of the folder listing.
        // Within a folder "VEXN0012.MP4" comes before "VX010012.MP4", so first chapters take their
        // ordinals ahead of later ones.
        clips.sort(Qt::CaseSensitive);

        // A recording is a key and a namesake count; the count tells apart the clips whose names
        // differ in letter case only, which the key rule puts together.
        using Recording = QPair<QString, int>;
        QMap<Recording, int> ordinals;
        QMap<QPair<QString, int>, int> namesakes;
        int counter = 0;
        for (const QString& clip : clips) {
            const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(clip);
            // Dropped before anything is counted, so an unreadable clip uses up neither an ordinal
            // nor a namesake count.
            if (info.width == 0 || info.height == 0 || info.frameCount == 0)
                continue;
            const QString key = recordingKeyOfPath(clip);
            int namesake = 0;
            if (!key.isEmpty()) {
                // The first clip of a key and chapter gets 0, the next one 1. The chapter is part
                // of the map's key so that chapters 0 and 1 of one recording both get 0 and stay
                // together.
                namesake = namesakes[qMakePair(key, chapterOfPath(clip))]++;
                const Recording recording(key, namesake);
                // Only the first clip met of a recording takes a new ordinal: VEXN0012, VEXN0013
                // and VX010012 get 0, 1 and 0.
                if (!ordinals.contains(recording))
                    ordinals.insert(recording, counter++);
            }
            append(new CameraMediaFile(clip, ordinals.value(Recording(key, namesake), 0), camera, info, namesake));
        }
    }
}
