#include "merge/Mp4Merger.h"

#include "decode/ZVideoDecoderPipelineMVQD.h"
#include "ZCodecAacConfig.h"
#include "tables/SampleTableAtom.h"
#include "ZFileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace Vexan::MovParserLib;

namespace {

constexpr uint32_t VIDE = fourCC('v', 'i', 'd', 'e');
constexpr uint32_t SOUN = fourCC('s', 'o', 'u', 'n');
constexpr uint32_t MaxTags = 100;

QString codeText(uint32_t code)
{
    const char text[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(text, 4);
}

const TrackAtom* trackOf(const MovFileReader& reader, uint32_t type, uint32_t n)
{
    const int32_t i = reader.GetMovie().FindTrack(type, n);
    return i < 0 ? nullptr : &reader.GetMovie().GetTracks()[size_t(i)];
}

// A video track's length as players show it, in microseconds: the sum of its samples' durations
// from the time-to-sample table, where its samples are placed. A chapter cut short without
// re-encoding keeps a media header running past its last picture; that header counts only for
// a track whose table holds no sample. False for a length past 64 bits (a damaged table) or a
// track without a time scale.
bool videoLength(const TrackAtom& track, uint64_t* us)
{
    *us = 0;
    uint32_t scale = 0;
    if (track.GetMediaTimeScale(&scale) != MovAtom::ERROR_OKAY || scale == 0)
        return false;
    TrackAtom::TimeToSampleRows rows;
    uint64_t samples = 0, sum = 0;
    if (track.GetTimeToSampleTable(&rows) == MovAtom::ERROR_OKAY)
        for (const auto& row : rows) {
            const uint64_t span = uint64_t(row.SampleCount) * row.SampleDuration;
            if (span > std::numeric_limits<uint64_t>::max() - sum)
                return false;
            samples += row.SampleCount;
            sum += span;
        }
    if (samples == 0 && track.GetMediaDuration(&sum) != MovAtom::ERROR_OKAY)
        return false;
    return mediaTimeToMicroseconds(sum, scale, us);
}

uint64_t videoLength(const MovFileReader& reader)
{
    const TrackAtom* video = trackOf(reader, VIDE, 0);
    uint64_t us = 0;
    return video && videoLength(*video, &us) ? us : 0;
}

// The stretch of a track's media its edit list shows, in the track's ticks: the first edit that
// is not empty (a leading empty edit only delays the track). False without such an edit.
bool shownMedia(const MovFileReader& reader, const TrackAtom& track, uint64_t* start, uint64_t* end)
{
    const EditAtom* edit = track.GetEdit();
    const EditListAtom* list = edit ? edit->GetEditList() : nullptr;
    uint32_t movieScale = 0, mediaScale = 0;
    if (!list || reader.GetMovie().GetMovieHeader().GetTimeScale(&movieScale) != MovAtom::ERROR_OKAY ||
        movieScale == 0 || track.GetMediaTimeScale(&mediaScale) != MovAtom::ERROR_OKAY || mediaScale == 0)
        return false;
    for (uint32_t i = 0; i < list->GetNumberOfEntries(); ++i) {
        uint64_t duration = 0;
        int64_t time = 0;
        float rate = 0;
        if (list->GetEntry(i, &duration, &time, &rate) != MovAtom::ERROR_OKAY)
            return false;
        if (time < 0)
            continue;
        const double span = double(duration) * double(mediaScale) / double(movieScale);
        *start = uint64_t(time);
        *end = span >= 1.8e19 - double(time) ? std::numeric_limits<uint64_t>::max() : *start + uint64_t(std::llround(span));
        return true;
    }
    return false;
}

uint64_t microseconds(uint64_t ticks, uint32_t scale)
{
    uint64_t us = 0;
    return mediaTimeToMicroseconds(ticks, scale, &us) ? us : std::numeric_limits<uint64_t>::max();
}

uint64_t roundedMilliseconds(uint64_t us)
{
    return us / 1000 + (us % 1000 >= 500 ? 1 : 0);
}

} // namespace

Mp4Merger::Mp4Merger(QObject* parent) : FileTransfer(parent) {}

bool Mp4Merger::analyseVideo(MovFileReader& reader, qint64 fileSize, VideoPiece* piece) const
{
    *piece = VideoPiece();
    const TrackAtom* track = trackOf(reader, VIDE, 0);
    uint32_t scale = 0, count = 0;
    // Every sample takes a byte of the file at least: a table claiming more is damaged (and
    // would keep the scan below going for nothing).
    if (!track || track->GetMediaTimeScale(&scale) != MovAtom::ERROR_OKAY || scale == 0 ||
        track->GetSampleCount(&count) != MovAtom::ERROR_OKAY || qint64(count) > fileSize ||
        !videoLength(*track, &piece->length))
        return false;
    if (count == 0)
        return true;
    // A picture lasts what most samples last: the last sample's duration in the table often
    // covers what the media header says, past the picture.
    TrackAtom::TimeToSampleRows rows;
    uint64_t usual = 0, most = 0;
    if (track->GetTimeToSampleTable(&rows) == MovAtom::ERROR_OKAY)
        for (const auto& row : rows)
            if (row.SampleCount > most) {
                most = row.SampleCount;
                usual = row.SampleDuration;
            }
    uint64_t start = 0, end = std::numeric_limits<uint64_t>::max();
    const bool edited = shownMedia(reader, *track, &start, &end);
    uint64_t earliest = std::numeric_limits<uint64_t>::max(), latest = 0;
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t composition = 0;
        if (track->GetCompositionTime(j, &composition) != MovAtom::ERROR_OKAY)
            return false;
        earliest = std::min(earliest, composition);
        latest = std::max(latest, composition);
    }
    if (!edited)
        start = earliest;
    piece->editStart = start;
    piece->editEnd = end;
    // Shown as players show it: the pictures whose composition time lies within the edit.
    uint64_t first = std::numeric_limits<uint64_t>::max(), last = 0, firstDecodedAt = 0;
    int64_t firstDecoded = -1;
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t composition = 0;
        if (track->GetCompositionTime(j, &composition) != MovAtom::ERROR_OKAY)
            return false;
        if (composition < start || composition >= end) {
            piece->hides = true;
            continue;
        }
        if (firstDecoded < 0) {
            firstDecoded = j;
            if (track->GetDecodeTime(j, &firstDecodedAt) != MovAtom::ERROR_OKAY)
                return false;
        }
        last = std::max(last, composition + usual);
        if (composition < first) {
            first = composition;
            piece->firstShown = j;
        }
    }
    if (first == std::numeric_limits<uint64_t>::max())
        first = last = start;
    piece->shownStart = microseconds(first, scale);
    piece->shownEnd = microseconds(std::max(first, std::min(end, last)), scale);
    piece->earliest = microseconds(earliest, scale);
    piece->latest = microseconds(latest, scale);
    piece->firstDecoded = firstDecoded;
    if (firstDecoded >= 0 && first > firstDecodedAt)
        piece->lead = microseconds(first - firstDecodedAt, scale);
    return true;
}

uint64_t Mp4Merger::pieceLength(size_t i) const
{
    if (editMode && i < videoPieces.size())
        return videoPieces[i].shownEnd - videoPieces[i].shownStart;
    return readers[i] ? videoLength(*readers[i]) : 0;
}

// Each file's samples after the ones before it, and its pictures where no picture of another
// file's edit falls: the decode times of file i+1 start past file i's samples, past the end of
// what file i shows less file i+1's earliest composition, and far enough that file i's samples
// stay before what file i+1 shows.
void Mp4Merger::placePieces()
{
    // A player that times an edit's pictures from the first of them it decodes (ffmpeg does)
    // shows them in time only when that picture's decode time is the edit's media time: each
    // file's composition times move back by its lead, all of them forward by the largest lead
    // (no picture is shown before it is decoded).
    uint64_t most = 0;
    for (const VideoPiece& piece : videoPieces)
        most = std::max(most, piece.lead);
    for (VideoPiece& piece : videoPieces) {
        piece.compositionShift = most - piece.lead;
        piece.shownStart += piece.compositionShift;
        piece.shownEnd += piece.compositionShift;
        piece.earliest += piece.compositionShift;
        piece.latest += piece.compositionShift;
    }
    uint64_t offset = 0;
    for (size_t i = 0; i < videoPieces.size(); ++i) {
        VideoPiece& piece = videoPieces[i];
        piece.offset = offset;
        if (i + 1 == videoPieces.size())
            break;
        const VideoPiece& next = videoPieces[i + 1];
        uint64_t step = piece.length;
        if (piece.shownEnd > next.earliest)
            step = std::max(step, piece.shownEnd - next.earliest);
        if (piece.latest + 1 > next.shownStart)
            step = std::max(step, piece.latest + 1 - next.shownStart);
        offset += step;
    }
}

// One edit per file (files that follow on in the media share one): the video's from each
// file's first shown picture for what it shows; each sound track's from where its file's edit
// starts, in step with the file's pictures. A file's sound that ends before its pictures is
// followed by the next file's sound from before that file's edit (its lead-in) where it has
// some, so that no later file's sound starts before its pictures; sound running past its
// file's pictures is cut where the next file's pictures start.
bool Mp4Merger::setEdits()
{
    using Row = EditListAtom::EditListTableEntry;
    const TrackAtom* video = writer->GetMovie().FindTrack(VIDE, 0) < 0
                                 ? nullptr
                                 : &writer->GetMovie().GetTracks()[size_t(writer->GetMovie().FindTrack(VIDE, 0))];
    uint32_t scale = 0;
    if (!video || video->GetMediaTimeScale(&scale) != MovAtom::ERROR_OKAY || scale == 0)
        return false;
    // Where each file's pictures start in the merged movie, in seconds.
    std::vector<double> starts;
    double at = 0;
    for (size_t i = 0; i < videoPieces.size(); ++i) {
        starts.push_back(at);
        at += double(pieceLength(i)) / 1e6;
    }
    starts.push_back(at);
    auto ticks = [](double seconds, uint32_t rate) { return uint64_t(std::llround(seconds * double(rate))); };

    std::vector<Row> rows;
    for (size_t i = 0; i < videoPieces.size(); ++i) {
        const uint64_t from = ticks(starts[i], scale), to = ticks(starts[i + 1], scale);
        if (to <= from)
            continue;
        uint64_t media = 0;
        if (video->GetCompositionTime(videoPieces[i].firstOutput + videoPieces[i].firstShown, &media) != MovAtom::ERROR_OKAY)
            return false;
        if (!rows.empty() && uint64_t(rows.back().mediaTime) + rows.back().trackDuration == media) {
            rows.back().trackDuration += to - from;
            continue;
        }
        Row row;
        row.trackDuration = to - from;
        row.mediaTime = int64_t(media);
        rows.push_back(row);
    }
    if (rows.empty())
        return false;
    writer->SetVideoEdits(rows);

    for (size_t t = 0; t < soundPieces.size(); ++t) {
        uint32_t channels = 0, rate = 0, format = 0;
        if (readers[0]->GetSoundChannels(uint32_t(t), &channels, &rate, &format) != 0 || rate == 0)
            continue;
        std::vector<Row> sound;
        uint64_t mediaEnd = 0;
        double played = 0; // where the next sound edit starts, seconds
        const std::vector<SoundPiece>& pieces = soundPieces[t];
        for (size_t i = 0; i < pieces.size(); ++i) {
            const SoundPiece& piece = pieces[i];
            if (!piece.present || piece.shownEnd <= piece.shownStart)
                continue;
            uint64_t media = piece.shownStart;
            const double gap = starts[i] - played;
            if (gap > 0)
                media -= std::min(ticks(gap, rate), piece.shownStart - piece.start);
            double length = double(piece.shownEnd - media) / double(rate);
            if (i + 1 < pieces.size())
                length = std::min(length, starts[i + 1] - played);
            if (length <= 0)
                continue;
            const uint64_t from = ticks(played, scale), to = ticks(played + length, scale);
            played += length;
            if (to <= from)
                continue;
            if (!sound.empty() && (media == mediaEnd || media + 1 == mediaEnd || media == mediaEnd + 1)) {
                sound.back().trackDuration += to - from;
            } else {
                Row row;
                row.trackDuration = to - from;
                row.mediaTime = int64_t(media);
                sound.push_back(row);
            }
            mediaEnd = media + ticks(length, rate);
        }
        if (!sound.empty())
            writer->SetSoundEdits(uint32_t(t), sound);
    }
    return true;
}

Mp4Merger::~Mp4Merger()
{
    wait();
    closeAll();
}

void Mp4Merger::setTransfer(const QStringList& paths, const QString& output)
{
    QMutexLocker locker(&m_mutex);
    sources = paths;
    destination = output;
}

void Mp4Merger::setFileList(const FileList& files)
{
    QStringList paths;
    for (const auto& pair : files)
        paths << pair.first;
    setTransfer(paths, files.isEmpty() ? QString() : files.first().second);
}

void Mp4Merger::getMergeSummary(double* rate, qint64* bytes, qint64* durationMs) const
{
    if (rate)
        *rate = frameRate;
    if (bytes)
        *bytes = totalInputBytes;
    if (durationMs)
        *durationMs = totalDurationMs;
}

void Mp4Merger::setOutputFileWriterFactory(FileWriterFactory factory)
{
    QMutexLocker locker(&m_mutex);
    writerFactory = std::move(factory);
}

void Mp4Merger::fail(const QString& message)
{
    emit transferStatus(0);
    emit transferProgressMessage(message);
    messageConnector()->error(message);
}

void Mp4Merger::run()
{
    QMutexLocker locker(&m_mutex);
    clearAbortRequestLocked();
    if (sources.isEmpty() || sources.size() > MaxSources) {
        fail(sources.isEmpty() ? tr("No file to merge")
                               : tr("Too many files to merge: %1 (at most %2)").arg(sources.size()).arg(MaxSources));
        return;
    }
    bool copied = false;
    bool aborted = false;
    if (checkFiles() && prepareOutput()) {
        emit transferStarted(100);
        emit transferStatus(1);
        emit transferProgressMessage(tr("Merging files..."));
        copied = copySamples();
        aborted = isAbortRequested();
        if (copied && !aborted) {
            emit transferStatus(1);
            emit transferProgressMessage(tr("Samples copied. Generating indexes... (this can take a while)"));
        }
    }
    const bool opened = writer != nullptr;
    const bool closed = closeAll();
    if (!opened)
        return;
    // The merged file is written beside the output and takes its place only once complete: an
    // earlier file of that name is kept through an abort or a failure.
    if (aborted) {
        QFile::remove(partPath);
        emit transferStatus(0);
        emit transferProgressMessage(tr("File merging aborted"));
        emit transferAborted();
        return;
    }
    if (!copied || !closed) {
        // A partial output is no merged file.
        QFile::remove(partPath);
        fail(copied ? tr("Unable to write the merged file '%1'").arg(destination)
                    : tr("Unable to copy the samples into '%1'").arg(destination));
        return;
    }
    // The merged file takes the permissions of the file it replaces.
    QString why;
    if (!commitPartFile(partPath, partTarget, &why)) {
        fail(tr("Unable to write the merged file '%1': %2").arg(destination, why));
        return;
    }
    for (; progressPercent < 100; ++progressPercent)
        emit transferProgress(1);
    emit transferCompleted();
    emit transferStatus(2);
    emit transferProgressMessage(tr("Files have been successfully merged!"));
}

bool Mp4Merger::closeAll()
{
    bool ok = true;
    for (auto& reader : readers) {
        if (reader && reader->Close() != 0)
            ok = false;
        reader.reset();
    }
    if (writer) {
        if (writer->IsOpen() && writer->Close(false, 0.0, 0.0) != 0)
            ok = false;
        writer.reset();
    }
    return ok;
}

// The merged sound tracks are the first file's, each file's sound copied after the sound of the
// files before: a file without sound (or with other sound) would put the sound of the files
// after it under its pictures, and leave the sound short of the pictures.
QString Mp4Merger::soundDifferences(const MovFileReader& first, const QString& firstName, const MovFileReader& other,
                                    const QString& name)
{
    const uint32_t tracks = first.HasSound() ? first.GetSoundTrackCount() : 0;
    const uint32_t otherTracks = other.HasSound() ? other.GetSoundTrackCount() : 0;
    if (tracks == otherTracks && tracks == 0)
        return QString();
    if (otherTracks == 0)
        return tr("\n- '%1' has no sound track, unlike '%2'").arg(name, firstName);
    if (tracks == 0)
        return tr("\n- '%1' has no sound track, unlike '%2'").arg(firstName, name);
    if (tracks != otherTracks)
        return tr("\n- Files have different numbers of sound tracks (%1 for '%2' vs %3 for '%4')")
            .arg(QString::number(tracks), firstName, QString::number(otherTracks), name);
    // AAC sound counts its channels in its configuration (an MP4 entry's count is often a fixed 2).
    auto describe = [](const MovFileReader& reader, uint32_t t, std::vector<uint8_t>* config) {
        uint32_t channels = 0, rate = 0, format = 0;
        reader.GetSoundChannels(t, &channels, &rate, &format);
        config->clear();
        AacSpeakers speakers;
        if (reader.GetSoundDecoderConfig(t, config) == 0 && aacConfigSpeakers(config->data(), config->size(), &speakers))
            channels = uint32_t(speakers.speakers.size());
        return tr("%1 %2 Hz %3 channels").arg(codeText(format)).arg(rate).arg(channels);
    };
    QString problems;
    for (uint32_t t = 0; t < tracks; ++t) {
        std::vector<uint8_t> config, otherConfig;
        const QString sound = describe(first, t, &config), otherSound = describe(other, t, &otherConfig);
        if (sound != otherSound)
            problems += tr("\n- Files have different sound (%1 for '%2' vs %3 for '%4')")
                            .arg(sound, firstName, otherSound, name);
        else if (config != otherConfig)
            problems += tr("\n- Files have different sound settings (%1 for '%2' vs '%3')").arg(sound, firstName, name);
    }
    return problems;
}

QString Mp4Merger::differences(const QStringList& sources, const Readers& readers)
{
    if (sources.isEmpty() || !readers[0] || !readers[0]->HasVideo())
        return QString();
    MovFileReader& first = *readers[0];
    uint32_t width = 0, height = 0, codec = 0;
    double rate = 0;
    first.GetVideoDimensions(&width, &height);
    first.GetVideoCodec(&codec);
    first.GetVideoFrameRate(&rate);
    QString problems;
    for (int i = 1; i < sources.size(); ++i) {
        MovFileReader& other = *readers[size_t(i)];
        if (!other.HasVideo()) {
            problems += tr("\n- Some files have no video track (or we cannot parse them)");
            continue;
        }
        uint32_t w = 0, h = 0, c = 0;
        double r = 0;
        other.GetVideoDimensions(&w, &h);
        other.GetVideoCodec(&c);
        other.GetVideoFrameRate(&r);
        // Each value with the file it belongs to: the first file's, then this one's.
        const QString firstName = QFileInfo(sources[0]).fileName(), name = QFileInfo(sources[i]).fileName();
        if (c != codec)
            problems += tr("\n- Files have different codecs (%1 for '%2' vs %3 for '%4')\n")
                            .arg(codeText(codec), firstName, codeText(c), name);
        if (r != rate)
            problems += tr("\n- Files have different framerates (%1 for '%2' vs %3 for '%4')")
                            .arg(QString::number(rate, 'g', 6), firstName, QString::number(r, 'g', 6), name);
        if (w != width || h != height)
            problems += tr("\n- Files have different video dimensions (%1*%2 for '%3' vs %4*%5 for '%6')")
                            .arg(QString::number(width), QString::number(height), firstName, QString::number(w),
                                 QString::number(h), name);
        problems += soundDifferences(first, firstName, other, name);
    }
    return problems.isEmpty() ? problems : tr("These files do not seems mergeable:") + problems;
}

QString Mp4Merger::mergeRefusal(const QStringList& sources)
{
    if (sources.isEmpty() || sources.size() > MaxSources)
        return QString();
    Readers readers;
    bool opened = true;
    for (int i = 0; i < sources.size(); ++i) {
        readers[size_t(i)] = std::make_unique<MovFileReader>();
        if (readers[size_t(i)]->Open(sources[i]) != 0)
            opened = false;
    }
    const QString refusal = opened ? differences(sources, readers) : tr("Unable to open files...");
    for (auto& reader : readers)
        if (reader)
            reader->Close();
    return refusal;
}

bool Mp4Merger::checkFiles()
{
    closeAll();
    totalInputBytes = bytesCopied = 0;
    videoSampleCount = soundSampleCount = metadataSampleCount = 0;
    totalDurationMs = 0;
    frameRate = 0;
    progressPercent = 0;
    soundTrackCount = 0;
    videoOffset = 0;
    videoTrackReady = soundTracksReady = timeCodeTrackReady = metadataTrackReady = timeCodeWritten = false;

    bool allOpened = true;
    for (int i = 0; i < sources.size(); ++i) {
        auto reader = std::make_unique<MovFileReader>();
        if (reader->Open(sources[i]) != 0) {
            allOpened = false;
            continue;
        }
        totalInputBytes += QFileInfo(sources[i]).size();
        readers[size_t(i)] = std::move(reader);
    }
    if (!allOpened) {
        emit transferStatus(0);
        emit transferProgressMessage(tr("Unable to open files..."));
        return false;
    }

    // Pieces cut from a longer file show fewer pictures than they hold: when any file's edit
    // list hides some, every file is shown as its edit list shows it.
    editMode = false;
    videoPieces.assign(size_t(sources.size()), VideoPiece());
    soundPieces.clear();
    soundWritten.clear();
    bool analysed = true;
    for (int i = 0; i < sources.size(); ++i) {
        if (!readers[size_t(i)]->HasVideo() ||
            !analyseVideo(*readers[size_t(i)], QFileInfo(sources[i]).size(), &videoPieces[size_t(i)]))
            analysed = false;
        else if (videoPieces[size_t(i)].hides)
            editMode = true;
    }
    editMode = editMode && analysed;
    if (editMode)
        placePieces();

    MovFileReader& first = *readers[0];
    if (first.HasVideo()) {
        // The total stays within what the summary holds, whatever lengths damaged tables give.
        uint64_t totalUs = 0;
        auto addDuration = [this, &totalUs](uint64_t us) {
            totalUs = us > std::numeric_limits<uint64_t>::max() - totalUs ? std::numeric_limits<uint64_t>::max()
                                                                            : totalUs + us;
            const uint64_t most = uint64_t(std::numeric_limits<qint64>::max());
            totalDurationMs = qint64(std::min(most, roundedMilliseconds(totalUs)));
        };
        uint32_t width = 0, height = 0, codec = 0;
        double rate = 0;
        first.GetVideoDimensions(&width, &height);
        first.GetVideoCodec(&codec);
        first.GetVideoFrameRate(&rate);
        addDuration(pieceLength(0));
        for (int i = 1; i < sources.size(); ++i)
            if (readers[size_t(i)]->HasVideo())
                addDuration(pieceLength(size_t(i)));
        const QString problems = differences(sources, readers);
        if (!problems.isEmpty()) {
            fail(problems);
            return false;
        }
        frameRate = rate;
    }

    std::unique_ptr<FileWriter> file = writerFactory ? writerFactory() : nullptr;
    writer = std::make_unique<MovFileWriter>(nullptr, std::move(file));
    // Written beside the file the destination stands for (a link at it is followed); part files
    // of this destination left by merges that ended with their process go.
    partTarget = saveTargetOf(destination);
    removeStalePartFiles(partTarget);
    QString why;
    partPath = createPartFile(partTarget, &why);
    if (partPath.isEmpty() || QFileInfo(destination).isDir() || writer->Open(partPath, 0) != 0) {
        writer.reset();
        if (!partPath.isEmpty())
            QFile::remove(partPath);
        fail(why.isEmpty() ? tr("Unable to create the merged file '%1'").arg(destination)
                           : tr("Unable to create the merged file '%1': %2").arg(destination, why));
        return false;
    }
    return true;
}

bool Mp4Merger::prepareOutput()
{
    if (!readers[0] || !writer)
        return false;
    MovFileReader& first = *readers[0];

    // Highlight tags of every file, shifted by the video length of the files before it: where
    // its pictures start in the merged file.
    std::vector<uint32_t> tags;
    uint64_t before = 0;
    for (size_t i = 0; i < readers.size(); ++i) {
        const auto& reader = readers[i];
        if (!reader)
            break;
        UserDataAtom user;
        uint32_t count = 0;
        if (reader->GetUserData(&user) == 0 && user.GetMarkletTagCount(&count) == MovAtom::ERROR_OKAY)
            for (uint32_t j = 0; j < count && tags.size() < MaxTags; ++j) {
                uint32_t ms = 0;
                if (user.GetMarkletTag(j, &ms) == MovAtom::ERROR_OKAY)
                    tags.push_back(uint32_t(ms + roundedMilliseconds(before)));
            }
        const uint64_t length = pieceLength(i);
        before = length > std::numeric_limits<uint64_t>::max() - before ? std::numeric_limits<uint64_t>::max()
                                                                         : before + length;
    }
    UserDataAtom user;
    if (first.GetUserData(&user) == 0) {
        uint32_t count = 0;
        if (user.GetMarkletTagCount(&count) == MovAtom::ERROR_OKAY)
            user.AddMarkletTag(uint32_t(tags.size()), tags.data());
        writer->SetUserData(&user);
    }

    if (first.HasVideo()) {
        uint32_t codec = 0, vendor = 0, width = 0, height = 0;
        uint16_t depth = 24;
        double rate = 1.0;
        int32_t aspectH = 1, aspectV = 1;
        std::string compressor, handler;
        first.GetVideoCodec(&codec);
        first.GetVideoVendor(&vendor);
        first.GetVideoCompressorName(compressor);
        first.GetVideoHandlerName(handler);
        if (first.GetVideoDepth(&depth) != 0)
            depth = 24;
        first.GetVideoDimensions(&width, &height);
        if (first.GetVideoFrameRate(&rate) != 0)
            rate = 1.0;
        if (first.GetVideoPixelAspect(&aspectH, &aspectV) != 0 || aspectH <= 0 || aspectV <= 0)
            aspectH = aspectV = 1;
        bool ready = writer->AddVideoTrack(width, height, 1000, uint32_t(rate * 1000.0), uint32_t(aspectH),
                                           uint32_t(aspectV), depth, codec, vendor, &handler, &compressor) == 0;
        const TrackAtom* video = trackOf(first, VIDE, 0);
        AVCCAtom avcc;
        HVCCAtom hvcc;
        if (ready && video && video->GetVideoAVCC(&avcc) == MovAtom::ERROR_OKAY)
            ready = writer->SetVideoAVCCAtom(&avcc) == 0;
        else if (ready && video && video->GetVideoHVCC(&hvcc) == MovAtom::ERROR_OKAY)
            ready = writer->SetVideoHVCCAtom(&hvcc) == 0;
        videoTrackReady = ready;
    }

    if (first.HasSound()) {
        soundTrackCount = int(first.GetSoundTrackCount());
        for (int t = 0; t < soundTrackCount; ++t) {
            uint32_t channels = 0, sampleRate = 0, format = 0, index = 0;
            std::string handler;
            first.GetSoundChannels(uint32_t(t), &channels, &sampleRate, &format);
            first.GetSoundHandlerName(uint32_t(t), handler);
            if (writer->AddSoundTrack(&index, channels, sampleRate, format, &handler) != 0)
                continue;
            // AAC sound is described by the first chapter's own configuration: the channel
            // count alone names no layout that needs a program configuration element (2.1, 6.1,
            // ...), and an MP4 entry's count is often a fixed 2.
            std::vector<uint8_t> config;
            if (first.GetSoundDecoderConfig(uint32_t(t), &config) == 0 && writer->SetSoundDecoderConfig(index, config) != 0)
                return false;
            // The speakers its 'chan' atom names for the channels (PCM sound), as it names them.
            std::vector<uint8_t> layout;
            if (first.GetSoundChannelLayout(uint32_t(t), &layout) == 0 && !layout.empty()
                && writer->SetSoundChannelLayout(index, layout) != 0)
                return false;
            soundTracksReady = true;
        }
    }

    if (first.HasTimeCode()) {
        int32_t scale = 90000, duration = 3003;
        uint8_t frames = 30;
        std::string handler;
        if (first.GetTimeCodeTimeScale(&scale) != 0)
            scale = 90000;
        if (first.GetTimeCodeFrameDuration(&duration) != 0)
            duration = 3003;
        if (first.GetTimeCodeFrameCount(&frames) != 0)
            frames = 30;
        first.GetTimeCodeHandlerName(handler);
        timeCodeTrackReady = writer->AddTimeCodeTrack(uint32_t(scale), uint32_t(duration), frames, &handler, 1.0f,
                                                      1.0f, 0.0f) == 0;
    }

    if (first.HasVexanMetadataTrack())
        metadataTrackReady = writer->AddMetadataTrack() == 0;
    return true;
}

void Mp4Merger::countBytes(uint64_t bytes)
{
    bytesCopied += qint64(bytes);
    if (totalInputBytes <= 0)
        return;
    const int p = int(std::min<qint64>(100, bytesCopied * 100 / totalInputBytes));
    for (; progressPercent < p; ++progressPercent)
        emit transferProgress(1);
}

bool Mp4Merger::copySamples()
{
    soundPieces.assign(size_t(soundTrackCount), std::vector<SoundPiece>(size_t(sources.size())));
    soundWritten.assign(size_t(soundTrackCount), 0);
    for (size_t i = 0; i < readers.size(); ++i) {
        const auto& reader = readers[i];
        if (!reader)
            break;
        if (reader->HasVideo() && videoTrackReady && !copyVideo(*reader, i))
            return false;
        if (timeCodeTrackReady && !timeCodeWritten && reader->HasTimeCode()) {
            StartTimeCode timecode;
            timeCodeWritten = true;
            if (readers[0]->ReadStartTimeCode(&timecode) != 0 || writer->WriteTimeCode(&timecode) != 0)
                return false;
        }
        if (reader->HasSound() && soundTracksReady && !copySound(*reader, i))
            return false;
        if (reader->HasVexanMetadataTrack() && metadataTrackReady && !copyMetadata(*reader))
            return false;
    }
    return !editMode || !videoTrackReady || setEdits();
}

bool Mp4Merger::copyVideo(MovFileReader& reader, size_t piece)
{
    uint32_t count = 0;
    if (reader.GetVideoSampleCount(&count) != 0)
        return false;
    if (editMode) {
        videoPieces[piece].firstOutput = uint32_t(videoSampleCount);
        videoOffset = videoPieces[piece].offset;
    }
    videoSampleCount += count;
    SampleBuffer sample;
    // Hidden samples decoded after the first shown one take one tick each: such a player times
    // the edit's pictures by their decode times from that one on, and they are to end before
    // the next edit's begin.
    const VideoPiece* cut = editMode && piece < videoPieces.size() ? &videoPieces[piece] : nullptr;
    const TrackAtom* track = trackOf(reader, VIDE, 0);
    const int64_t tick = int64_t(std::ceil(1e6 / std::max(1.0, frameRate * 1000.0)));
    int64_t saved = 0, previous = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (isAbortRequested())
            return false;
        if (reader.ReadVideoSample(j, sample) != 0)
            return false;
        if (cut && track && cut->firstDecoded >= 0 && int64_t(j) > cut->firstDecoded) {
            uint64_t composition = 0;
            const bool hidden = track->GetCompositionTime(j, &composition) == MovAtom::ERROR_OKAY &&
                                (composition < cut->editStart || composition >= cut->editEnd);
            if (hidden && sample.decodeTime - saved > previous + tick)
                saved = sample.decodeTime - (previous + tick);
            sample.decodeTime -= saved;
        }
        previous = sample.decodeTime;
        sample.decodeTime += int64_t(videoOffset);
        sample.compositionTime += int64_t(videoOffset);
        if (editMode)
            sample.compositionTime += int64_t(videoPieces[piece].compositionShift);
        if (writer->WriteVideoSamplesTimed(sample) != 0)
            return false;
        countBytes(uint64_t(sample.GetDataSize()));
    }
    if (editMode)
        return true;
    // The next chapter starts where this one ends: its last decode time plus that sample's
    // duration, the same offset for decode and composition times.
    const TrackAtom* video = trackOf(reader, VIDE, 0);
    uint64_t length = 0;
    if (!video || !videoLength(*video, &length))
        return false;
    videoOffset += length;
    return true;
}

bool Mp4Merger::copySound(MovFileReader& reader, size_t piece)
{
    const int tracks = std::min<int>(soundTrackCount, int(reader.GetSoundTrackCount()));
    SampleBuffer sample;
    for (int t = 0; t < tracks; ++t) {
        uint32_t count = 0, channels = 0, rate = 0, format = 0;
        if (reader.GetSoundSampleCount(uint32_t(t), &count) != 0 ||
            reader.GetSoundChannels(uint32_t(t), &channels, &rate, &format) != 0)
            return false;
        soundSampleCount += count;
        const TrackAtom* track = trackOf(reader, SOUN, uint32_t(t));
        if (!track)
            return false;
        // Where the file's sound lies in the merged sound and what its edit list shows of it,
        // once its samples are written (ticks of the merged track: the rate).
        uint64_t added = 0;
        auto place = [&] {
            SoundPiece& placed = soundPieces[size_t(t)][piece];
            placed.present = true;
            placed.start = soundWritten[size_t(t)];
            placed.shownStart = placed.start;
            placed.shownEnd = placed.start + added;
            uint64_t from = 0, to = 0;
            uint32_t scale = 0;
            if (shownMedia(reader, *track, &from, &to) && track->GetMediaTimeScale(&scale) == MovAtom::ERROR_OKAY &&
                scale != 0) {
                auto inRate = [&](uint64_t v) {
                    const double x = double(v) * double(rate) / double(scale);
                    return x >= double(added) ? added : uint64_t(std::llround(x));
                };
                placed.shownStart = placed.start + inRate(from);
                placed.shownEnd = placed.start + std::max(inRate(from), inRate(to));
            }
            soundWritten[size_t(t)] += added;
        };
        if (ZVideoDecoderPipelineMVQD::isPcmFormat(format)) {
            // PCM: chunk by chunk, each written as its frames.
            uint64_t offset = 0, inChunk = 0;
            uint32_t chunkSize = 0, frameBytes = 0;
            if (count > 0 &&
                reader.GetMovie().GetSoundSampleInfo(uint32_t(t), 0, &offset, &chunkSize, &inChunk, &frameBytes) !=
                    MovAtom::ERROR_OKAY)
                return false;
            uint64_t done = 0;
            for (uint32_t chunk = 0; done < count && frameBytes > 0; ++chunk) {
                if (isAbortRequested())
                    return false;
                if (track->GetSoundChunkInfo(chunk, &offset, &chunkSize) != MovAtom::ERROR_OKAY)
                    return false;
                const uint32_t frames = uint32_t(std::min<uint64_t>(chunkSize / frameBytes, count - done));
                if (frames == 0 || reader.ReadSoundChunk(uint32_t(t), chunk, sample) != 0 ||
                    writer->WriteSoundSamples(uint32_t(t), sample, frames) != 0)
                    return false;
                countBytes(uint64_t(sample.GetDataSize()));
                done += frames;
            }
            added = done;
            place();
            continue;
        }
        // Packets: each keeps its own duration from the source's time-to-sample table (a
        // chapter's last packet is often shorter), converted to the output's time scale, the
        // sample rate, from the running sum so that the rounding does not add up.
        uint32_t scale = 0;
        TrackAtom::TimeToSampleRows rows;
        const MediaInformationAtom* information = track->GetMedia().GetMediaInformation();
        const SampleTableAtom* table = information ? information->GetSampleTable() : nullptr;
        if (track->GetMediaTimeScale(&scale) != MovAtom::ERROR_OKAY || scale == 0 || !table ||
            table->GetTimeToSampleTable(&rows) != MovAtom::ERROR_OKAY)
            return false;
        uint64_t tableSamples = 0;
        for (const auto& row : rows)
            tableSamples += row.SampleCount;
        if (tableSamples != count)
            return false;
        uint64_t sourceTime = 0, written = 0;
        size_t row = 0;
        uint32_t inRow = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (isAbortRequested())
                return false;
            while (inRow == rows[row].SampleCount) {
                ++row;
                inRow = 0;
            }
            ++inRow;
            sourceTime += rows[row].SampleDuration;
            const uint64_t end = scale == rate ? sourceTime
                                               : uint64_t(std::llround(double(sourceTime) * double(rate) / double(scale)));
            const uint32_t duration = uint32_t(end - written);
            written = end;
            uint32_t read = 0;
            if (reader.ReadSoundSamples(uint32_t(t), k, 1, &read, sample) != 0 ||
                writer->WriteSoundPacket(uint32_t(t), sample, duration) != 0)
                return false;
            countBytes(uint64_t(sample.GetDataSize()));
        }
        added = written;
        place();
    }
    return true;
}

bool Mp4Merger::copyMetadata(MovFileReader& reader)
{
    uint32_t count = 0;
    if (reader.GetMetadataSampleCount(0, &count) != 0)
        return false;
    metadataSampleCount += count;
    SampleBuffer sample;
    for (uint32_t k = 0; k < count; ++k) {
        if (isAbortRequested())
            return false;
        if (reader.ReadMetadataSample(0, k, sample) != 0 || writer->WriteMetadataSample(sample) != 0)
            return false;
    }
    return true;
}
