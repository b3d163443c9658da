#pragma once
// Linear blending (feathering): every output pixel is the mean of the covering pieces'
// colours weighted by alpha times blend weight,
//     colour = sum(C A e) / sum(A e),  alpha = sum(A e) / sum(e),
// with e = w + 1e-10 from the piece's weight map (1 without one) over the pieces whose alpha
// is positive there. Columns that no piece covers keep what the output held.

#include "blend/ZICRenderAlgorithm.h"

class ZImageCached;

class ZICRenderLinear : public ZICRenderAlgorithm
{
public:
    // output: RGBA, 8-bit, 16-bit or float samples (the pieces' type), allocated by the caller.
    ZICRenderLinear(const RenderBuffersList* pieces, ZImageCached* output, const std::atomic<bool>* abortFlag,
                    QMutex* mutex);
    ~ZICRenderLinear() override;

    // min(H, 100) for an output of H rows.
    int nbSteps() override;
    // Blends every output row. Throws ZException "Invalid Parameter" for pieces that do not fit
    // the output, and the first error of any row after all rows ran.
    void run() override;

protected:
    const RenderBuffersList* pieces;
    ZImageCached* output;
    float rowsPerStep = 1.0f;

private:
    template <typename T>
    void blendRows(int W, int H, int steps);
};
