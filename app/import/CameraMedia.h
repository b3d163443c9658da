#pragma once
// The clips of the cameras' memory cards: the name rules of the camera maker's cards (clip
// folders "100VEXAN", first chapters "VEXN0012.MP4", later chapters "VX030012.MP4"), the record
// of one clip found on a card, the list that owns them and its two groupings (per camera and
// per shot), and the discovery of the cards among the mounted volumes.

#include "decode/ZVideoDecoderPipeline.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// The three name patterns: as regular expressions matched on the whole name ("." any
// character) and, in the card scan, as wildcard name filters. Letter case is ignored by both, so
// every clip the scan lists has its recording key (a card's file system may show the names in
// lower case).
extern const char* const kClipFolderPattern;
extern const char* const kFirstChapterPattern;
extern const char* const kLaterChapterPattern;

// "100_0012" for .../100VEXAN/VEXN0012.MP4 and .../100VEXAN/VX030012.MP4: the folder's first
// 3 characters, "_" and the recording number; empty unless folder and file follow the rules
// (letter case aside).
QString recordingKeyOfPath(const QString& path);
// 0 for a first chapter, the two digits after "VX" for a later one, else -1.
int chapterOfPath(const QString& path);

// One video file found on a card.
class CameraMediaFile
{
public:
    CameraMediaFile() = default;
    CameraMediaFile(const QString& path, int sequence, int camera, const VideoFileInfo& info, int namesake = 0);

    int sequence() const { return m_sequence; }
    int camera() const { return m_camera; }
    QString path() const { return m_path; }
    double duration() const { return m_duration; }
    double frameRate() const { return m_frameRate; }
    QSize size() const { return m_size; }
    QString recordingKey() const { return recordingKeyOfPath(m_path); }
    int chapter() const { return chapterOfPath(m_path); }
    // How many clips before this one on its card share its recording key and chapter (on a
    // card whose file system tells letter cases apart, 100VEXAN/VEXN0001.MP4 and
    // 100vexan/vexn0001.mp4 do). Clips of one key and one namesake count form one recording.
    int namesake() const { return m_namesake; }
    // The recording in the names the clip is imported under: the recording key, with "-2",
    // "-3", ... after it for the later namesakes; the file's base name for a clip without a key.
    QString recordingName() const;

private:
    int m_sequence = -1;
    int m_camera = -1;
    QString m_path;
    double m_duration = -1.0; // ms
    double m_frameRate = -1.0;
    QSize m_size{-1, -1};
    int m_namesake = 0;
};

// Recording order: the chapters of one recording by chapter, else by folder number, then by
// recording number, then by namesake count. A file without a recording key comes after the
// keyed ones (then by path).
bool lessByRecording(const CameraMediaFile* a, const CameraMediaFile* b);
// Camera first, then recording order.
bool lessByCamera(const CameraMediaFile* a, const CameraMediaFile* b);
// Shot, then camera, then recording order.
bool lessBySequence(const CameraMediaFile* a, const CameraMediaFile* b);

// Outer groups of middle groups of files; the files are the list's.
using CameraMediaGroups = QList<QList<QList<CameraMediaFile*>>>;

class CameraMediaList
{
public:
    CameraMediaList() = default;
    ~CameraMediaList();
    CameraMediaList(const CameraMediaList&) = delete;
    CameraMediaList& operator=(const CameraMediaList&) = delete;

    // Takes the record over.
    void append(CameraMediaFile* file) { m_files.append(file); }
    int count() const { return m_files.size(); }
    CameraMediaFile* at(int i) const { return m_files.at(i); }
    const QList<CameraMediaFile*>& files() const { return m_files; }
    void clear();

    // Empties the list, then fills it with every usable clip on the cards of the mounted
    // volumes and of the extra folders: the camera is the card's place among the "DCIM"
    // folders found, the sequence the ordinal of the clip's recording on its card, the namesake
    // count taken in path order.
    void scan(const QStringList& extraFolders);

    // Sort the list, then: outer = camera, middle = recording, inner = its chapters.
    CameraMediaGroups groupByCamera();
    // Sort the list, then: outer = shot, middle = one camera's recording of it, inner = chapters.
    CameraMediaGroups groupBySequence();

private:
    QList<CameraMediaFile*> m_files;
};

// The mount points of the mount table, in its order, up to its first line of fewer than two
// fields.
QStringList mountPoints();
// The "DCIM" folders of the mounted volumes: on every mount point of the mount table and one
// folder level below.
QStringList mountedDcimFolders();
// The "DCIM" folder of each folder, then those found below it: d levels of sub-folders (newest
// first), none for 0, without limit below 0.
QStringList findDcimFolders(const QStringList& folders, int depth);
// The mount table read by mountedDcimFolders ("/etc/mtab" unless set; an empty path restores it).
void setMountTablePath(const QString& path);
QString mountTablePath();
// A mount point's field as the table writes it, with the escapes \040 (space), \011 (tab),
// \012 (newline) and \134 (backslash) decoded.
QString decodeMountField(const QString& field);
