#pragma once
// Joins the chapter files of one recording (at most 32 MOV/MP4 files) into one MOV file without
// re-encoding: the files are checked to match (pictures and sound), the output's tracks are made
// from the first file, every video, sound and camera-metadata sample is copied in file order
// with its times shifted past the chapters before, the highlight tags are merged and the first
// file's start timecode is written. It runs as a file transfer thread reporting progress and can
// be aborted.
//
// Pieces cut from a longer file without re-encoding hold pictures their edit lists hide (from
// the key frame before each cut) and sound before their pictures: when a file hides pictures,
// the merged file has an edit per file in its video's and each sound track's edit lists, so that
// each file is shown as a player shows it alone, one after the other, its sound with its
// pictures. Files that hide nothing are merged as a whole under one edit, as ever.
//
// A run that does not end with the merged file reports status 0. The merged file is written
// beside the output under a name of its own and renamed over the output only when the merge
// succeeded: after an abort or a failed copy nothing new is left behind and an earlier file of
// the output's name is kept as it was.

#include "FileTransfer.h"
#include "FileWriter.h"
#include "MovFileReader.h"
#include "MovFileWriter.h"

#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class Mp4Merger : public FileTransfer
{
    Q_OBJECT
public:
    static constexpr int MaxSources = 32;
    using FileWriterFactory = std::function<std::unique_ptr<Vexan::MovParserLib::FileWriter>()>;

    explicit Mp4Merger(QObject* parent = nullptr);
    ~Mp4Merger() override;

    // The inputs in merge order and the output (under the mutex).
    void setTransfer(const QStringList& sources, const QString& destination);
    // The pairs' sources in order; the output is the first pair's target.
    void setFileList(const FileList& files) override;
    // Frame rate of the first file, bytes of the inputs and their video duration in
    // milliseconds; valid once a run has checked the files.
    void getMergeSummary(double* frameRate, qint64* totalInputBytes, qint64* totalDurationMs) const;
    // Why these files would not be merged (they cannot all be opened, or their pictures or
    // their sound differ, a file without sound among files with sound too: the text a run
    // reports), or empty: said before anything is written or asked.
    static QString mergeRefusal(const QStringList& sources);
    // The file writer behind the output (tests give one that fails); null: the real file.
    void setOutputFileWriterFactory(FileWriterFactory factory);

protected:
    void run() override;

private:
    // How a file's pictures are shown: its edit list may hide pictures it holds (a piece cut
    // without re-encoding keeps the pictures from the key frame before the cut). Times in
    // microseconds of the file's own media unless told.
    struct VideoPiece
    {
        bool hides = false;
        uint32_t firstShown = 0;  // the shown sample shown first
        uint64_t shownStart = 0;  // its composition time
        uint64_t shownEnd = 0;    // where the last shown picture ends
        uint64_t earliest = 0;    // the earliest and latest composition times of all samples
        uint64_t latest = 0;
        uint64_t length = 0;      // the samples' durations together
        uint64_t offset = 0;      // where its decode times start in the merged media
        uint32_t firstOutput = 0; // the merged track's sample its first sample became
        uint64_t lead = 0;        // from the decode time of the shown sample decoded first to
                                  // the first shown composition time
        uint64_t compositionShift = 0; // added to its composition times in the merged media
        int64_t firstDecoded = -1;     // the shown sample decoded first
        uint64_t editStart = 0;        // the composition times shown, in the file's ticks
        uint64_t editEnd = 0;
    };
    // Where one file's sound track lies in the merged sound media, in its ticks (the rate).
    struct SoundPiece
    {
        bool present = false;
        uint64_t start = 0;      // its first sample
        uint64_t shownStart = 0; // what its edit list shows first
        uint64_t shownEnd = 0;   // and last
    };

    using Readers = std::array<std::unique_ptr<Vexan::MovParserLib::MovFileReader>, MaxSources>;
    // How the opened files' pictures differ from the first's, each value with its file's name.
    static QString differences(const QStringList& sources, const Readers& readers);
    // How a file's sound tracks differ from the first's (count, format, rate, channels).
    static QString soundDifferences(const Vexan::MovParserLib::MovFileReader& first, const QString& firstName,
                                    const Vexan::MovParserLib::MovFileReader& other, const QString& name);
    bool analyseVideo(Vexan::MovParserLib::MovFileReader& reader, qint64 fileSize, VideoPiece* piece) const;
    // The length a file adds to the merged pictures, in microseconds.
    uint64_t pieceLength(size_t i) const;
    void placePieces();
    bool setEdits();
    bool checkFiles();
    bool prepareOutput();
    bool copySamples();
    bool copyVideo(Vexan::MovParserLib::MovFileReader& reader, size_t piece);
    bool copySound(Vexan::MovParserLib::MovFileReader& reader, size_t piece);
    bool copyMetadata(Vexan::MovParserLib::MovFileReader& reader);
    void countBytes(uint64_t bytes);
    bool closeAll();
    void fail(const QString& message);

    QStringList sources;
    QString destination;
    // The file being written until it replaces the output, and the file it replaces (the
    // destination, or the file a link at it leads to).
    QString partPath;
    QString partTarget;
    std::array<std::unique_ptr<Vexan::MovParserLib::MovFileReader>, MaxSources> readers;
    std::unique_ptr<Vexan::MovParserLib::MovFileWriter> writer;
    FileWriterFactory writerFactory;
    bool videoTrackReady = false;
    bool soundTracksReady = false;
    bool timeCodeTrackReady = false;
    bool metadataTrackReady = false;
    bool timeCodeWritten = false;
    qint64 totalInputBytes = 0;
    qint64 bytesCopied = 0;
    qint64 videoSampleCount = 0;
    qint64 soundSampleCount = 0;
    qint64 metadataSampleCount = 0;
    int soundTrackCount = 0;
    int progressPercent = 0;
    qint64 totalDurationMs = 0;
    double frameRate = 0;
    // Where the chapters copied so far end, in microseconds: the next chapter's times start there.
    uint64_t videoOffset = 0;
    // Pieces cut from a longer file: some file's edit list hides pictures. Each file is then
    // shown as its own edit list shows it, one edit per file in the merged file's lists; files
    // that hide nothing (camera chapters) are merged as a whole, with one edit.
    bool editMode = false;
    std::vector<VideoPiece> videoPieces;
    std::vector<std::vector<SoundPiece>> soundPieces; // [track][file]
    std::vector<uint64_t> soundWritten;               // ticks written per sound track
};
