#pragma once
// Maximum-weight compositing: every output pixel takes the colour of the one covering piece
// with the highest score, alpha or alpha x (w + 1e-10) with a weight map; among equal scores
// the piece that comes first keeps the pixel. No colours are mixed.
//
// Options, set after construction: indexInAlpha writes the winning piece's number as alpha
// (its low 8 bits for 8-bit outputs); markSeams keeps a 16-bit label map of the winners and,
// after the composite, redraws every pixel where the label changes in a contrasting colour.

#include "blend/ZICRenderAlgorithm.h"

#include <memory>

class ZImageCached;

class ZICRenderPoisson : public ZICRenderAlgorithm
{
public:
    // output: RGBA, 8-bit, 16-bit or float samples (the pieces' type), allocated by the caller.
    ZICRenderPoisson(const RenderBuffersList* pieces, ZImageCached* output, const std::atomic<bool>* abortFlag,
                     QMutex* mutex);
    ~ZICRenderPoisson() override;

    // min(H, 100) for an output of H rows; the seam pass adds none.
    int nbSteps() override;
    // Composes every row, then marks the seams when asked. Throws ZException "Invalid
    // Parameter" for pieces that do not fit the output, and the first error of any row after
    // the region (the seam pass then does not run). The label map never outlives run().
    void run() override;

    bool indexInAlpha = false;
    bool markSeams = false;

protected:
    const RenderBuffersList* pieces;
    ZImageCached* output;
    std::unique_ptr<ZImageCached> labels;
    int maxValue = 255;
    float rowsPerStep = 1.0f;

private:
    template <typename T>
    void composeRows(int W, int H, int steps);
    template <typename T>
    void blendBoundary(int W, int H);
};
