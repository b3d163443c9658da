/*
 * Picks one winning piece per output pixel by comparing 16-bit iso-weights and clears the weights
 * of the losers. run() validates the list, creates weight maps if there are none and hands over to
 * BinarizeWeights() for the colour's sample type. That method treats output rows independently and
 * in parallel, with two passes over the pieces of a row: the first finds the winner of each
 * column, the second writes the weight lines. The checks must come first, because the row code
 * indexes lines and columns without testing them again.
 */
#include "seams/IsoCut.h"

#include "ZException.h"
#include "blend/ZICPieceRows.h"
#include "blend/ZICRowKernels.h"
#include "blend/ZICWeightMaps.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>

IsoCut::IsoCut(RenderBuffersList* pieces, int width, int height, const std::atomic<bool>* abortFlag, QMutex* mutex)
    : ZICRenderAlgorithm(abortFlag, mutex), width(width), height(height), pieces(pieces)
{
}

IsoCut::~IsoCut() = default;

namespace {

// The pieces of one list must agree with the first one, so that the rows can take their
// layout from it, and each row of a piece must cover every output column at most once.
void checkIsoPieces(const RenderBuffersList& pieces, int width)
{
    const RenderBuffers* first = pieces.at(0);
    const bool weights = first->weightImage != nullptr;
    // A first piece without colour image gives -1 here and is then rejected by the loop, which
    // visits it as well.
    const int bits = first->colourImage ? first->colourImage->bitsPerComponent : -1;
    for (const RenderBuffers* piece : pieces) {
        const ZImageCached* colour = piece ? piece->colourImage : nullptr;
        const ZImageCached* iso = piece ? piece->maskPreferenceImage : nullptr;
        // Together, x < width and a colour no wider than the output mean that a row wraps at most
        // once and never meets itself: width 1000, x = 900 and 1000 columns fill 900 to 999, then
        // 0 to 899.
        bool ok = colour && iso && colour->bitsPerComponent == bits && colour->componentsPerPixel == 4
                  && (piece->weightImage != nullptr) == weights && piece->x >= 0 && piece->x < width
                  && colour->width <= width && iso->componentsPerPixel == 1 && iso->bitsPerComponent == 16
                  && iso->width >= colour->width && iso->height >= colour->height;
        if (ok && piece->weightImage) {
            const ZImageCached* w = piece->weightImage;
            ok = w->componentsPerPixel == 1 && w->bitsPerComponent == 8 && w->width >= colour->width
                 && w->height >= colour->height;
        }
        if (!ok)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
}

} // namespace

void IsoCut::run()
{
    if (!pieces || pieces->isEmpty() || !pieces->at(0) || !pieces->at(0)->maskPreferenceImage)
        return;
    checkIsoPieces(*pieces, width);

    // Set on each run, since an earlier run may have left it false.
    keepWeights = true;
    // Looking at the first piece is enough: the check has made sure that either all pieces have a
    // weight map or none has.
    if (!pieces->at(0)->weightImage) {
        keepWeights = false;
        for (RenderBuffers* piece : *pieces)
            piece->weightImage = new ZImageCached(piece->maskPreferenceImage->width, piece->maskPreferenceImage->height,
                                                  ZImage::Grey, 8);
    }
    // The lambda's argument serves only to carry the sample type; its value is not used.
    zic::dispatchSample(pieces->at(0)->colourImage->bitsPerComponent,
                        [this](auto sample) { BinarizeWeights<decltype(sample)>(); });
    progress();
}

template <typename T>
void IsoCut::BinarizeWeights()
{
    const int threads = zic::regionThreads();
    const int W = width;
    // The buffer length 2 * W is passed as an int. The test is done in 64 bits, so W = 1073741823
    // still passes and one more throws instead of overflowing.
    if (W < 0 || qint64(W) * 2 > INT_MAX)
        throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
    ThreadBuffers buffers(2 * W, threads);
    buffers.allocate();

    ZOmpErrorCapture errors("BinarizeWeights");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < height; ++r) {
        errors.run([&] {
            const RenderBuffersList row = PiecesAtRow(*pieces, r);
            if (row.isEmpty())
                return;
            // Per output column: best iso-weight so far, then the winner's 1-based position.
            float* best = buffers.local();
            float* winner = best + W;
            // Buffers are reused from row to row, so both halves are cleared. Winner 0 means that
            // no piece covers the column, as positions start at 1.
            std::fill(best, best + 2 * std::size_t(W), 0.0f);

            for (int k = 1; k <= row.size(); ++k) {
                RenderBuffers* piece = row.at(k - 1);
                const int line = r - piece->y;
                const int n = piece->colourImage->width;
                zic::LockedLine isoLine(*piece->maskPreferenceImage, line, false);
                zic::LockedLine colourLine(*piece->colourImage, line, false);
                const uint16_t* iso = isoLine.as<const uint16_t>();
                const T* colour = colourLine.as<const T>();
                // The first run ends at the output's right edge, the rest continues at column 0.
                const int first = std::min(n, W - piece->x);
                if constexpr (std::is_same<T, uint8_t>::value) {
                    zic::isoSelectRun8(colour, iso, first, float(k), best + piece->x, winner + piece->x);
                    zic::isoSelectRun8(colour + 4 * std::size_t(first), iso + first, n - first, float(k), best,
                                       winner);
                } else {
                    int column = piece->x;
                    for (int i = 0; i < n; ++i, ++column) {
                        if (column >= W)
                            column -= W;
                        if (!zic::Sample<T>::covers(colour[4 * i + 3]))
                            continue;
                        const float v = float(iso[i]);
                        // Using >= lets the later piece win a tie and lets a covered pixel with
                        // iso-weight 0 still find a winner. Iso-weights 300, 500, 500 leave winner
                        // 3. Floats hold all 16-bit values exactly, so ties are real ones.
                        if (v >= best[column]) {
                            best[column] = v;
                            winner[column] = float(k);
                        }
                    }
                }
            }
            // Needs its own pass, because a later piece can still take a column from an earlier
            // one. Both passes use the same row list, so k names the same piece in each.
            for (int k = 1; k <= row.size(); ++k) {
                RenderBuffers* piece = row.at(k - 1);
                const int n = piece->colourImage->width;
                zic::LockedLine weightLine(*piece->weightImage, r - piece->y, true);
                uint8_t* weight = weightLine.data();
                const int first = std::min(n, W - piece->x);
                zic::isoWriteRun8(weight, winner + piece->x, first, float(k), keepWeights);
                zic::isoWriteRun8(weight + first, winner, n - first, float(k), keepWeights);
            }
        });
    }
    // Released before rethrow(), which may leave the function.
    buffers.release();
    errors.rethrow();
}

// The template body is visible in this source file alone, so callers elsewhere can link only
// against the sample types instantiated here.
template void IsoCut::BinarizeWeights<uint8_t>();
template void IsoCut::BinarizeWeights<uint16_t>();
template void IsoCut::BinarizeWeights<float>();
