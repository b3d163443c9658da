// Reading the sample tables of a one-hour 30 fps video track (108,000 samples) from memory and
// locating every sample through them: size (stsz), chunk and position (stsc), chunk offset
// (stco), decode time (stts) and sync flag (stss). The tables are built with the writer appends:
// two samples a chunk, varying sizes, a key frame a second, a B-frame pattern of composition
// offsets (ctts, parsed only: its lookup walks the rows, one a sample here).
#include "tables/ChunkTableAtoms.h"
#include "tables/TimingTableAtoms.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Vexan::MovParserLib;

namespace {

constexpr uint32_t samples = 108000;

std::vector<uint8_t> buildTables()
{
    SampleSizeAtom stsz;
    SampleToChunkAtom stsc;
    ChunkOffsetAtom stco;
    TimeToSampleAtom stts;
    CompositionOffsetsAtom ctts;
    SyncSampleAtom stss;
    uint64_t offset = 48;
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t size = 20000 + (i * 7919u) % 30000;
        stsz.AddSampleSize(size);
        if (i % 2 == 0) {
            stsc.AddChunk(2);
            stco.AddChunkOffset(offset);
        }
        offset += size;
        stts.AddSamples(1, 512);
        ctts.AddSample(i % 3 == 0 ? 1024 : i % 3 == 1 ? 0 : 512);
        if (i % 30 == 0)
            stss.AddSyncSample(i + 1);
    }
    std::vector<uint8_t> bytes;
    MovAtom* atoms[] = {&stsz, &stsc, &stco, &stts, &ctts, &stss};
    for (MovAtom* atom : atoms) {
        FileBuffer b;
        b.Init(atom->GetSize(), nullptr);
        atom->Write(b);
        bytes.insert(bytes.end(), b.GetData(), b.GetData() + b.GetPosition());
    }
    return bytes;
}

void BM_ReadTablesAndLocateEverySample(benchmark::State& state)
{
    std::vector<uint8_t> bytes = buildTables();
    uint64_t check = 0;
    for (auto _ : state) {
        FileBuffer b;
        b.Init(bytes.size(), bytes.data());
        SampleSizeAtom stsz;
        SampleToChunkAtom stsc;
        ChunkOffsetAtom stco;
        TimeToSampleAtom stts;
        CompositionOffsetsAtom ctts;
        SyncSampleAtom stss;
        if (stsz.Read(b) || stsc.Read(b) || stco.Read(b) || stts.Read(b) || ctts.Read(b) || stss.Read(b)) {
            state.SkipWithError("tables do not read");
            return;
        }
        for (uint32_t i = 0; i < samples; ++i) {
            uint32_t size = 0, chunk = 0, position = 0;
            uint64_t chunkOffset = 0, decode = 0;
            bool sync = false;
            stsz.GetSampleSize(i, &size);
            stsc.GetChunkForSample(i, &chunk, &position, nullptr);
            stco.GetChunkOffset(chunk, &chunkOffset);
            stts.GetDecodeTime(i, &decode);
            stss.IsSyncSample(i, &sync);
            check += size + chunkOffset + position + decode + (sync ? 1 : 0);
        }
    }
    benchmark::DoNotOptimize(check);
    state.SetItemsProcessed(int64_t(state.iterations()) * samples);
}

} // namespace

BENCHMARK(BM_ReadTablesAndLocateEverySample)->Unit(benchmark::kMillisecond);
