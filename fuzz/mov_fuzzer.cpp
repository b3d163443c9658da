// The MOV/MP4 reader on damaged files: the input is written into a file, which the reader opens;
// then every track is walked (its sample table, the information of its first samples, its last
// and those just past its count), samples, chunks and sound ranges are read, and the codec
// configurations (avcC, hvcC, esds and its decoder configuration) are fetched. Every answer is
// allowed; a crash, a leak, a hang or an allocation past the limit of the run is a finding.

#include "FuzzFile.h"

#include "MovFileReader.h"
#include "atoms/MediaAtom.h"
#include "atoms/MediaInformationAtoms.h"
#include "atoms/MovieAtom.h"
#include "atoms/TrackAtom.h"
#include "tables/CodecConfigurationAtoms.h"
#include "tables/EsdsAtom.h"
#include "tables/SampleTableAtom.h"
#include "tables/SoundSampleDescription.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Vexan::MovParserLib;

namespace {

// The samples of a track that are looked at: the first few, the last, and those past the end.
std::vector<uint32_t> probedSamples(uint32_t count)
{
    // Indices may repeat, and callers must expect some outside the track. A count of 3 gives 0, 1,
    // 2, then 2, 3, 4 and 0xFFFFFFFF.
    std::vector<uint32_t> samples;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 8); ++i)
        samples.push_back(i);
    // The arithmetic is unsigned and wraps: for an empty track count - 1 is 0xFFFFFFFF, so the
    // list becomes 0xFFFFFFFF, 0, 1, 0xFFFFFFFF and still asks an empty table for samples.
    for (uint32_t i : {count - 1, count, count + 1, 0xFFFFFFFFu})
        samples.push_back(i);
    return samples;
}

void walkVideo(MovFileReader& reader)
{
    // Starting from zero keeps the later probes defined even if the getter leaves count unwritten.
    // a and b are scratch outputs that later calls overwrite; only count is used again.
    uint32_t count = 0, a = 0, b = 0;
    reader.GetVideoSampleCount(&count);
    reader.GetVideoDuration(&a);
    reader.GetVideoFrameTiming(&a, &b);
    double rate = 0;
    reader.GetVideoFrameRate(&rate);
    reader.IsConstantFrameRate();
    reader.GetVideoCodec(&a);
    reader.GetVideoVendor(&a);
    reader.GetVideoDimensions(&a, &b);
    uint16_t depth = 0;
    reader.GetVideoDepth(&depth);
    int32_t h = 0, v = 0;
    reader.GetVideoPixelAspect(&h, &v);
    reader.GetVideoStereoMode(&h);
    reader.GetVideoProjectionType(&h);
    std::string text;
    reader.GetVideoHandlerName(text);
    reader.GetVideoCompressorName(text);
    uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    reader.GetVideoColorInfo(&c0, &c1, &c2, &c3);
    uint32_t matrix[9] = {};
    reader.GetVideoMatrix(matrix);
    uint64_t at = 0;
    reader.GetVideoMatrixFileOffset(&at);
    reader.GetVideoStartTime(&at);
    float yaw = 0, pitch = 0, roll = 0;
    reader.GetVideoProjectionPose(&yaw, &pitch, &roll);
    AVCCAtom avcc;
    reader.GetVideoAVCC(&avcc);
    HVCCAtom hvcc;
    reader.GetVideoHVCC(&hvcc);
    std::set<uint32_t> syncs;
    reader.GetVideoSyncSamples(&syncs);
    TrackAtom::CompositionOffsetRows offsets;
    reader.GetVideoCompositionOffsets(&offsets);
    std::vector<uint8_t> dependencies;
    reader.GetVideoSampleDependencies(&dependencies);
    TrackAtom::TimeToSampleRows timing;
    reader.GetVideoTimeToSampleTable(&timing);
    // One fixed buffer serves all the types asked for. Its capacity goes along with each call, so
    // an atom larger than 256 bytes tests how the reader handles a short destination.
    uint8_t extension[256];
    uint64_t extensionSize = 0;
    for (uint32_t type : {fourCC('c', 'o', 'l', 'r'), fourCC('p', 'a', 's', 'p'), fourCC('s', 't', '3', 'd'),
                          fourCC('s', 'v', '3', 'd'), fourCC('u', 'u', 'i', 'd')})
        reader.GetVideoExtensionAtom(type, extension, sizeof extension, &extensionSize);

    // Each index goes through the combined query, then the single-value ones, then both ways of
    // reading the sample's bytes. No call depends on the success of the one before, so a refused
    // index still reaches them all.
    for (uint32_t n : probedSamples(count)) {
        uint64_t offset = 0, composition = 0, decode = 0;
        uint32_t size = 0;
        bool sync = false;
        reader.GetVideoSampleInfo(n, &offset, &size, &composition, &decode, &sync);
        reader.GetVideoSampleSize(n, &size);
        reader.GetVideoCompositionTime(n, &composition);
        reader.GetVideoDecodeTime(n, &decode);
        reader.IsVideoSyncSample(n, &sync);
        SampleBuffer sample;
        reader.ReadVideoSample(n, sample);
        // The destination stays at 4096 bytes whatever size the table declared, and its real
        // capacity is passed. Sizing it from the file's own value would let a damaged table demand
        // a huge allocation.
        std::vector<uint8_t> into(4096);
        reader.ReadVideoSampleInto(n, into.data(), into.size(), &offset);
    }
    // The last time, 2 to the power of 40, does not fit in 32 bits, so it shows up any narrowing
    // on the way to the sample lookup.
    for (uint64_t time : {uint64_t(0), uint64_t(1000), uint64_t(1) << 40}) {
        uint32_t n = 0;
        reader.GetVideoSampleAtTime(time, &n);
        SampleBuffer sample;
        reader.ReadVideoSampleAtTime(time, sample);
    }
}

// n may be one past the last sound track, since the caller goes one index too far on purpose.
// Results are ignored, and the zeroed locals keep the later steps defined when the getters refuse.
void walkSound(MovFileReader& reader, uint32_t n)
{
    std::string text;
    reader.GetSoundHandlerName(n, text);
    uint32_t channels = 0, rate = 0, format = 0, count = 0, value = 0;
    reader.GetSoundChannels(n, &channels, &rate, &format);
    reader.GetSoundSampleRate(n, &rate);
    int16_t compression = 0, bits = 0;
    reader.GetSoundFormat(n, &format, &compression);
    reader.GetSoundSampleCount(n, &count);
    uint64_t duration = 0;
    reader.GetSoundDuration(n, &duration);
    reader.GetSoundStartTime(n, &duration);
    int32_t i32 = 0, j32 = 0;
    reader.GetSoundChannelCount(n, &i32);
    reader.GetSoundBytesPerSample(n, &i32);
    reader.GetSoundBitsPerSample(n, &bits);
    // Kept apart from the scratch values because it sizes the range buffer at the end of this
    // function.
    uint32_t bytesPerFrame = 0;
    reader.GetSoundBytesPerFrame(n, &bytesPerFrame);
    reader.GetSoundSampleDuration(n, &value);
    reader.HasSoundSpatialAudio(n, &i32);
    reader.GetSoundSpatialAudio(n, &i32, &j32);
    std::vector<uint8_t> config;
    reader.GetSoundDecoderConfig(n, &config);
    SoundDescriptionValues values;
    reader.GetSoundDescriptionValues(n, &values);
    uint8_t extension[256];
    uint64_t extensionSize = 0;
    reader.GetSoundExtensionAtom(fourCC('c', 'h', 'a', 'n'), extension, sizeof extension, &extensionSize);
    reader.GetSoundExtensionAtom(fourCC('w', 'a', 'v', 'e'), extension, sizeof extension, &extensionSize);

    // The first two chunks and the largest index; with the last one, any chunk + 1 in 32-bit
    // arithmetic wraps to 0.
    for (uint32_t chunk : {0u, 1u, 0xFFFFFFFFu}) {
        uint64_t offset = 0;
        uint32_t size = 0;
        reader.GetSoundChunkInfo(n, chunk, &offset, &size);
        SampleBuffer buffer;
        reader.ReadSoundChunk(n, chunk, buffer);
    }
    // Four samples are requested from each start, so a start at the last sample runs over the end,
    // and one at 0xFFFFFFFF wraps if first + 4 is computed in 32 bits.
    for (uint32_t first : probedSamples(count)) {
        SampleBuffer buffer;
        uint32_t read = 0;
        reader.ReadSoundSamples(n, first, 4, &read, buffer);
    }
    // A range as the intermediate-codec decoder reads it: a buffer of count packets.
    const uint32_t packets = std::min<uint32_t>(count, 64);
    // A frame size of zero falls back to 4 bytes, and the cap of 65536 holds the buffer to 64 *
    // 65536 bytes, or 4 MiB. For 10 samples of 6 bytes the buffer is 60 bytes.
    const uint32_t packetBytes = std::min<uint32_t>(bytesPerFrame ? bytesPerFrame : 4, 1u << 16);
    // An empty track would give an empty vector, whose data() may be null, so the read is skipped.
    if (packets > 0) {
        std::vector<uint8_t> range(size_t(packets) * packetBytes);
        uint32_t done = 0;
        reader.ReadSoundSampleRange(n, 0, range.data(), packets, &done);
    }
}

// Every track through copies of the movie's own records: sample tables and the esds of sound
// entries.
void walkTracks(const MovieAtom& parsed)
{
    // Walking a copy exercises the copying of the whole atom tree. The copy is destroyed on return
    // while the original lives on, so a buffer owned by both would be released twice.
    const MovieAtom movie(parsed);
    for (const TrackAtom& track : movie.GetTracks()) {
        uint32_t count = 0, type = 0;
        track.GetSampleCount(&count);
        track.GetMediaType(&type);
        // These queries go to the track itself rather than through the reader, so they also cover
        // tracks that the video and sound walks do not select.
        for (uint32_t n : probedSamples(count)) {
            uint64_t offset = 0, inChunk = 0;
            uint32_t size = 0, chunkSize = 0;
            track.GetSampleSize(n, &size);
            track.GetBaseSampleInfo(n, &offset, &chunkSize, &inChunk, &size);
            track.GetBaseSampleLocation(n, &offset, &size);
        }
        MediaAtom media;
        // A track without a usable media atom is skipped, and the walk goes on with the next one.
        if (track.GetMediaAtom(media) != MovAtom::ERROR_OKAY)
            continue;
        // Both pointers are obtained through the local media atom, so they are used only within
        // this iteration and not deleted here. Either may be null when the damaged file lacks the
        // atom.
        MediaInformationAtom* information = media.GetMediaInformation();
        SampleTableAtom* table = information ? information->GetSampleTable() : nullptr;
        if (!table)
            continue;
        EsdsAtom esds;
        if (table->GetSoundEsds(&esds) == MovAtom::ERROR_OKAY) {
            // Round trip: the parsed esds is written to a memory buffer of the size it reports,
            // then parsed again. The conditions run in order, so nothing is written unless the
            // buffer was set up, and nothing is read back unless the write succeeded.
            FileBuffer written;
            if (written.Init(esds.GetSize(), nullptr) == GenericBuffer::ERROR_OKAY && esds.Write(written) == MovAtom::ERROR_OKAY &&
                written.Seek(0, 0) == GenericBuffer::ERROR_OKAY) {
                // The seek has returned the buffer to its start; without it, this read would begin
                // where the writing ended.
                EsdsAtom again;
                again.Read(written);
            }
        }
        // Asked for even when no esds was found, so the lookup's refusal is exercised as well.
        std::vector<uint8_t> config;
        table->GetSoundDecoderConfig(&config);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Making the folder at startup means that a failure aborts before the first input rather than
    // in the middle of a run.
    fuzzfile::folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The name is the same for each input: the write truncates what was there, and the unlink at
    // the end removes it.
    const std::string path = fuzzfile::folder() + "/movie.mov";
    if (!fuzzfile::write(path, data, size))
        return 0;
    {
        // This block ends the reader's lifetime before the file is unlinked, so its destructor
        // runs while the path still exists.
        MovFileReader reader;
        if (reader.Open(path) == 0) {
            uint32_t value = 0;
            reader.GetCreationTime(&value);
            reader.GetModificationTime(&value);
            const size_t tracks = reader.GetMovie().GetTracks().size();
            // The extra step asks for a track just past the end: 2 tracks give indices 0, 1 and 2.
            // The cap of 8 limits a file that declares a great many.
            for (uint32_t i = 0; i < uint32_t(std::min<size_t>(tracks, 8)) + 1; ++i) {
                std::string name;
                reader.GetTrackHandlerName(i, name);
            }
            UserDataAtom user;
            reader.GetUserData(&user);
            uint64_t metaSize = 0;
            // The first call passes no buffer and only learns the size. A size above the input's
            // length is not believed, which keeps a forged length from driving the allocation.
            if (reader.GetMovieMetaAtomData(nullptr, 0, &metaSize) == 0 && metaSize <= size) {
                // The extra byte keeps data() non-null when the size is zero, so the second call
                // differs from the size query above.
                std::vector<uint8_t> meta(size_t(metaSize) + 1);
                reader.GetMovieMetaAtomData(meta.data(), meta.size(), &metaSize);
            }
            bool vexan = false;
            reader.IsVexanFile(&vexan);
            const char* firmware = nullptr;
            reader.GetFirmwareVersion(&firmware);
            // The next four getters share this pointer and length; the bytes behind the pointer
            // are not read here.
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            reader.GetCameraID(&bytes, &length);
            reader.GetCameraSettingsData(&bytes, &length);
            reader.GetLens(&bytes, &length);
            reader.GetFOV(&bytes, &length);
            CameraSettingsValues settings;
            reader.GetCameraSettings(&settings);
            RigInfoValues rig;
            reader.GetRigInfoValues(&rig);
            ShotInfoValues shot;
            reader.GetShotInfoValues(&shot);
            uint32_t id[3];
            uint16_t small = 0;
            reader.GetRigInfo(id, &value, &small);
            reader.GetShotInfo(id, &small);
            reader.GetMarkletTagCount(&value);
            // Four tags are asked for whatever count was reported, so indices beyond it are
            // covered too.
            for (uint8_t tag = 0; tag < 4; ++tag)
                reader.GetMarkletTag(tag, &value);

            if (reader.HasVideo())
                walkVideo(reader);
            // One index past the end again, so a movie without sound still gets walkSound(reader,
            // 0). At most five walks are made.
            for (uint32_t n = 0; n < std::min<uint32_t>(reader.GetSoundTrackCount(), 4) + 1; ++n)
                walkSound(reader, n);
            for (uint32_t n = 0; n < std::min<uint32_t>(reader.GetTextTrackCount(), 2) + 1; ++n) {
                std::string name;
                reader.GetTextHandlerName(n, name);
                uint32_t count = 0, duration = 0, scale = 0;
                reader.GetTextSampleCount(n, &count);
                reader.GetTextTiming(n, &duration, &scale);
                // The count is capped before the probes are chosen: a track of 10 samples is
                // probed as if it had 4, giving 0 to 3, then 3, 4, 5 and 0xFFFFFFFF.
                for (uint32_t s : probedSamples(std::min<uint32_t>(count, 4))) {
                    SampleBuffer sample;
                    reader.ReadTextSample(n, s, sample);
                }
            }
            // Two fixed indices, with no track count consulted, so a file with fewer metadata
            // tracks exercises the refusals.
            for (uint32_t n = 0; n < 2; ++n) {
                uint32_t count = 0, duration = 0, scale = 0;
                reader.GetMetadataSampleCount(n, &count);
                reader.GetMetadataTiming(n, &duration, &scale);
                uint64_t start = 0;
                reader.GetMetadataStartTime(n, &start);
                for (uint32_t s : probedSamples(std::min<uint32_t>(count, 4))) {
                    SampleBuffer sample;
                    reader.ReadMetadataSample(n, s, sample);
                }
            }
            std::string name;
            reader.GetTimeCodeHandlerName(name);
            int32_t scale = 0, frameDuration = 0;
            uint8_t frames = 0;
            reader.GetTimeCodeTimeScale(&scale);
            reader.GetTimeCodeFrameDuration(&frameDuration);
            reader.GetTimeCodeFrameCount(&frames);
            StartTimeCode timeCode;
            reader.ReadStartTimeCode(&timeCode);

            // The reader must still be alive here, because the walk starts from its movie.
            walkTracks(reader.GetMovie());
        }
    }
    ::unlink(path.c_str());
    // Zero lets libFuzzer keep the input in its corpus if it reached new code.
    return 0;
}
