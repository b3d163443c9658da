#include "merge/Mp4Merger.h"

#include "decode/ZVideoDecoderPipelineMVQD.h"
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

uint64_t roundedMilliseconds(uint64_t us)
{
    return us / 1000 + (us % 1000 >= 500 ? 1 : 0);
}

} // namespace

Mp4Merger::Mp4Merger(QObject* parent) : FileTransfer(parent) {}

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
        addDuration(videoLength(first));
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
            addDuration(videoLength(other));
            if (c != codec)
                problems += tr("\n- Files have different codecs (%1 vs %2)\n").arg(codeText(codec), codeText(c));
            if (r != rate)
                problems += tr("\n- Files have different framerates (%1 vs %2)").arg(rate, 0, 'g', 6).arg(r, 0, 'g', 6);
            if (w != width || h != height)
                problems += tr("\n- Files have different video dimensions (%1*%2 vs %3*%4)").arg(width).arg(height).arg(w).arg(h);
        }
        if (!problems.isEmpty()) {
            fail(tr("These files do not seems mergeable:") + problems);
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
    for (const auto& reader : readers) {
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
        const uint64_t length = videoLength(*reader);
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
    for (const auto& reader : readers) {
        if (!reader)
            break;
        if (reader->HasVideo() && videoTrackReady && !copyVideo(*reader))
            return false;
        if (timeCodeTrackReady && !timeCodeWritten && reader->HasTimeCode()) {
            StartTimeCode timecode;
            timeCodeWritten = true;
            if (readers[0]->ReadStartTimeCode(&timecode) != 0 || writer->WriteTimeCode(&timecode) != 0)
                return false;
        }
        if (reader->HasSound() && soundTracksReady && !copySound(*reader))
            return false;
        if (reader->HasVexanMetadataTrack() && metadataTrackReady && !copyMetadata(*reader))
            return false;
    }
    return true;
}

bool Mp4Merger::copyVideo(MovFileReader& reader)
{
    uint32_t count = 0;
    if (reader.GetVideoSampleCount(&count) != 0)
        return false;
    videoSampleCount += count;
    SampleBuffer sample;
    for (uint32_t j = 0; j < count; ++j) {
        if (isAbortRequested())
            return false;
        if (reader.ReadVideoSample(j, sample) != 0)
            return false;
        sample.decodeTime += int64_t(videoOffset);
        sample.compositionTime += int64_t(videoOffset);
        if (writer->WriteVideoSamplesTimed(sample) != 0)
            return false;
        countBytes(uint64_t(sample.GetDataSize()));
    }
    // The next chapter starts where this one ends: its last decode time plus that sample's
    // duration, the same offset for decode and composition times.
    const TrackAtom* video = trackOf(reader, VIDE, 0);
    uint64_t length = 0;
    if (!video || !videoLength(*video, &length))
        return false;
    videoOffset += length;
    return true;
}

bool Mp4Merger::copySound(MovFileReader& reader)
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
