#pragma once
// Anti-ghosting of bracketed exposures.
//
// Where three or more pictures are valid at a pixel of the cut grid (the output divided by the
// render's reduction factor), every picture's exposure-scaled colour is compared with the
// others'. A picture's difference score is the weighted sum, over the pairs it belongs to, of
// a soft count of the channels whose ratio passes 1.35; the picture with the highest score gets
// the bracket weight 255, the lowest 0, the others a steep power curve between them. Where
// fewer than three are valid, every bracket weight is 255. The weights of each picture are then
// brought to the full resolution of its piece (joint bilateral up-sampling guided by the
// colours) and multiplied into its 8-bit weight map, or become that map.
//
// Every piece carries previewImage, its colour reduced by previewFactor with the phases of its
// position (the colour image itself when the factor is 1), and previewX/previewY, its place on
// the cut grid.

#include "blend/ZICRenderAlgorithm.h"

#include <QRect>
#include <QVector>

#include <vector>

class ZImageCached;

class GhostHdr : public ZICRenderAlgorithm
{
public:
    // pieces and exposureFactors stay the caller's (exposureFactors: one factor per picture of
    // the definition, looked up by RenderBuffers::picture; null or too short gives 1.0).
    // reducedWidth and reducedHeight are the output size divided by the factor, rounded up.
    // Reduces every weight map and allocates every bracket-weight image at once.
    GhostHdr(RenderBuffersList* pieces, const QVector<float>* exposureFactors, int reducedWidth, int reducedHeight,
             const std::atomic<bool>* abortFlag, QMutex* mutex);
    ~GhostHdr() override;

    // One step per chunk of regionThreads() reduced rows, even for an empty list.
    int nbSteps() override;
    // Computes the bracket weights, then merges them into the pieces' weight maps. An abort
    // between chunks leaves the rows not computed at weight 0, and the merge still runs.
    void run() override;

private:
    template <typename T>
    void compute();
    void merge();
    void checkPieces() const;

    int count = 0;
    std::vector<ZImageCached*> reducedColour;  // borrowed from the pieces
    std::vector<ZImageCached*> reducedWeight;  // owned; null without a weight map
    std::vector<ZImageCached*> solution;       // owned until handed to a piece
    std::vector<QRect> rects;                  // on the cut grid; right may pass reducedWidth
    std::vector<float> factors;
    RenderBuffersList* pieces;
    int reducedWidth;
    int reducedHeight;
};
