#pragma once
// Multiband (Laplacian-pyramid) blending of the warped pieces of a render.
//
// Every piece is split into band-pass detail images, one per level, by the 5 x 5 reduce and
// expand of the cached pictures, its weight map reduced alongside; the details of each level are
// merged by the linear blend into that level's image, the coarsest level merges the pieces'
// low-pass leftovers, and the levels are collapsed into the output. Fine detail is thus blended
// over short distances and coarse colour over long ones. Float pieces are blended as natural
// logarithms and brought back by the exponential. For a panorama that closes horizontally the
// pyramid wraps at the left and right edges; an output width that is no multiple of 2^(L-1) is
// first resampled onto a level 0 of such a width, its residual blended at full size.
//
// run() consumes the pieces: their images are replaced by coarse ones and their positions
// changed; a caller that needs them again passes copies.

#include "blend/ZICRenderAlgorithm.h"

#include <QRect>
#include <QSize>

#include <vector>

class ZImageCached;

class ZICRenderMultiband : public ZICRenderAlgorithm
{
public:
    // levels: 0 automatic, n > 0 at most n, n < 0 the automatic count lowered by -n (at least
    // 1). full360: the output closes horizontally; reachesBottom / reachesTop: its last / first
    // row lies on a pole of an equirectangular panorama.
    ZICRenderMultiband(RenderBuffersList* pieces, ZImageCached* output, int levels, bool full360, bool reachesBottom,
                       bool reachesTop, const std::atomic<bool>* abortFlag, QMutex* mutex);
    ~ZICRenderMultiband() override;

    // The level count computed by the constructor.
    int levelCount() const { return levelsAtConstruction; }
    // 3 L - 2 for the constructor's level count L; run() emits exactly that many steps unless
    // it is aborted.
    int nbSteps() override;
    void run() override;

    // The level count of a piece list for a level setting: the automatic count follows the
    // median of the sorted widths and heights (element n/2), one level more for every halving
    // (rounded up) while it is above 4. An empty list gives 1.
    static int levelCountFor(const RenderBuffersList& pieces, int setting);

    // The part of a window x height output that the blend of the present pieces can change:
    // every pixel outside it stays transparent black. The whole window when the blend has to
    // work on it whole (a piece reaching across the wrap or over a pole, float samples).
    QRect coveredArea(int window, int height) const;
    // The output becomes the rectangle `area` of a window x height panorama (the whole window
    // by default): run() then keeps every level of the pyramid to the part the pieces reach and
    // gives the output exactly the pixels of the whole-window blend inside area.
    void setOutput(ZImageCached* output, int window, int height, const QRect& area);

    // The padding enlargePiece gives a piece at (x, y) of w x h pixels in a level of
    // levelWidth x levelHeight; x becomes the padded piece's left column (negative when it
    // reaches across the left edge of a wrapping level).
    struct Padding
    {
        int left = 0, right = 0, top = 0, bottom = 0;
        bool unroll = false;
    };
    static Padding paddingFor(int x, int y, int w, int h, int levelWidth, int levelHeight, bool full360);

protected:
    // Pads the piece with up to two zero pixels on each side within the level (across the left
    // and right edges with full360; unrolled to the whole level width when the padded piece
    // would span it) and brings its position to even coordinates. Regions "enlargePiece".
    void enlargePiece(RenderBuffers& piece, int levelWidth, int levelHeight);

    RenderBuffersList* pieces;
    ZImageCached* output;
    int levels;
    bool full360;
    bool reachesBottom;
    bool reachesTop;

private:
    // The rectangles of the pyramid's level images (level 0 is the finest: the output, or the
    // width-aligned level when there is one) inside their whole levels, and the whole levels'
    // sizes; `aligned` as in run(). Empty when the pyramid keeps whole levels.
    struct LevelAreas
    {
        bool aligned = false;
        bool wholeWidth = true;
        std::vector<QRect> areas;
        std::vector<QSize> sizes;
        QRect output;
    };
    LevelAreas levelAreas(int window, int height) const;

    void logarithmPass(float& smallest, float& largest);
    void exponentialPass(float smallest, float largest);
    int levelsAtConstruction;
    int windowWidth = 0;
    int windowHeight = 0;
    QRect outputArea;
};
