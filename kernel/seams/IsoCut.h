#pragma once
// Seams from iso-weight maps: at every output pixel the covering piece with the highest
// iso-weight (maskPreferenceImage; the later piece of the list on ties) takes the pixel. Each
// piece's weight map becomes winner-takes-all: the winner keeps its weight (255 when the maps
// were created here), every other piece gets 0. Seams thus follow the lines where two pieces'
// iso-weights are equal.

#include "blend/ZICRenderAlgorithm.h"

class IsoCut : public ZICRenderAlgorithm
{
public:
    // pieces stays the caller's; width and height are the output size (a piece's columns past
    // width continue at column 0). The abort flag is not read: a started run finishes.
    IsoCut(RenderBuffersList* pieces, int width, int height, const std::atomic<bool>* abortFlag, QMutex* mutex);
    ~IsoCut() override;

    int nbSteps() override { return 1; }
    // Nothing for an empty list or a first piece without iso-weight map. Otherwise checks every
    // piece against the first (weight maps present on all or none, an iso-weight map on each at
    // least the colour's size, one sample type, 0 <= x < width, piece width <= width) and throws
    // ZException "Invalid Parameter" before touching anything; creates the 8-bit weight maps when
    // the pieces have none, binarises them and emits one step.
    void run() override;

    // The binarising pass alone, for the sample type T of the colour images.
    template <typename T>
    void BinarizeWeights();

private:
    int width;
    int height;
    bool keepWeights = true;
    RenderBuffersList* pieces;
};
