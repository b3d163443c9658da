/*
 * Scores how much the bracketed pictures differ at each pixel of a reduced grid and turns the
 * scores into per-picture weights. The constructor fills vectors that share one index, the piece's
 * position in the list, with reduced images and rectangles. run() checks them, picks compute() for
 * the sample type and then calls merge(). compute() writes the solution images alone; merge()
 * brings them to piece size and is the step that changes the pieces' weight maps. Rows run in
 * parallel, while progress and errors are handled between chunks on the calling thread.
 */
#include "seams/GhostHdr.h"

#include "ZException.h"
#include "render/ZICExpand.h"
#include "blend/ZICPieceRows.h"
#include "cached/ZImageCached.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// A picture counts at a pixel when its alpha is not 0; for floats NaN counts as well.
template <typename T>
inline bool hasAlpha(T a)
{
    return a != T(0);
}

// Soft indicator of a channel differing between two exposure-scaled samples: about 0.0009 for
// equal values, 0.5 at a ratio of 1.35, above 0.99 from 1.6 on. 0.0001 keeps black finite.
inline float channelTerm(float a, float fa, float b, float fb)
{
    const float va = float(double(a * fa) + 0.0001);
    const float vb = float(double(b * fb) + 0.0001);
    // The larger value goes on top, so the term does not depend on the order of the pair. The
    // equality test also gives 1 for two equal infinities, where a division would give NaN.
    const float r = va == vb ? 1.0f : (va > vb ? va / vb : vb / va);
    return float(1.0 / (std::exp(20.0 * (1.35 - double(r))) + 1.0));
}

// Whole-image read lock released by the scope.
class LockedImage
{
public:
    // m_header refers to what LockImage() returned, so image() may be used only while this object
    // lives.
    explicit LockedImage(ZImageCached& image) : m_image(image), m_header(image.LockImage(false)) {}
    ~LockedImage() { m_image.UnlockImage(); }
    LockedImage(const LockedImage&) = delete;
    LockedImage& operator=(const LockedImage&) = delete;
    const ZImage& image() const { return m_header; }

private:
    ZImageCached& m_image;
    ZImage& m_header;
};

} // namespace

GhostHdr::GhostHdr(RenderBuffersList* pieces, const QVector<float>* exposureFactors, int reducedWidth,
                   int reducedHeight, const std::atomic<bool>* abortFlag, QMutex* mutex)
    : ZICRenderAlgorithm(abortFlag, mutex), pieces(pieces), reducedWidth(reducedWidth), reducedHeight(reducedHeight)
{
    count = pieces ? pieces->size() : 0;
    // Every slot starts as null before anything is allocated, so the catch block and the
    // destructor can delete all entries whatever was reached; deleting null does nothing.
    reducedColour.assign(std::size_t(count), nullptr);
    reducedWeight.assign(std::size_t(count), nullptr);
    solution.assign(std::size_t(count), nullptr);
    rects.assign(std::size_t(count), QRect());
    factors.assign(std::size_t(count), 1.0f);
    try {
        for (int i = 0; i < count; ++i) {
            const RenderBuffers* piece = pieces->at(i);
            if (!piece)
                continue;
            // merge() derives the factor in the same way; the two must agree, since it decides
            // there whether a solution already has full size.
            const int R = std::max(1, piece->previewFactor);
            reducedColour[i] = piece->previewImage;
            if (piece->weightImage && piece->weightImage->IsValid()) {
                // The new image is stored before it is filled, so a throw from CreatePreview()
                // still finds it in the vector and frees it.
                reducedWeight[i] = new ZImageCached();
                // The remainders line the reduction blocks up with the cut grid rather than with
                // the piece's own corner: x = 10 and R = 4 give phase 2.
                piece->weightImage->CreatePreview(*reducedWeight[i], R, piece->x % R, piece->y % R);
            }
            if (piece->previewImage) {
                solution[i] = new ZImageCached(piece->previewImage->width, piece->previewImage->height, ZImage::Grey, 8);
                rects[i] = QRect(piece->previewX, piece->previewY, piece->previewImage->width,
                                 piece->previewImage->height);
            }
            // A picture the definition does not list is compared unscaled.
            if (exposureFactors && piece->picture >= 0 && piece->picture < exposureFactors->size())
                factors[i] = exposureFactors->at(piece->picture);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the owned images are freed here.
        // reducedColour is left alone because it belongs to the pieces.
        for (ZImageCached* image : reducedWeight)
            delete image;
        for (ZImageCached* image : solution)
            delete image;
        throw;
    }
}

GhostHdr::~GhostHdr()
{
    for (ZImageCached* image : solution)
        delete image;
    for (ZImageCached* image : reducedWeight)
        delete image;
}

int GhostHdr::nbSteps()
{
    // Rounds up so that a last, shorter chunk counts as a step: 1000 rows with 16 threads give 63.
    // compute() must cut its chunks by the same number, or the steps reported there no longer
    // match.
    const int T = zic::regionThreads();
    return (reducedHeight + T - 1) / T;
}

// Every reduced image must be readable where the rows touch it: a reduced colour copy in RGBA
// of the first piece's sample type, a reduced weight map at least its size and a piece whose
// colour image the merge can use as guide.
void GhostHdr::checkPieces() const
{
    // Needs a non-empty list; run() returns earlier when count is 0.
    const ZImageCached* first = pieces->at(0) ? pieces->at(0)->colourImage : nullptr;
    if (!first)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    for (int i = 0; i < count; ++i) {
        const RenderBuffers* piece = pieces->at(i);
        const ZImageCached* reduced = reducedColour[i];
        // compute() reads every colour line as one type T with four samples per pixel, so a single
        // differing depth or layout would make it read past a line or misread it.
        if (!piece || !piece->colourImage || !reduced || piece->colourImage->bitsPerComponent != first->bitsPerComponent
            || reduced->bitsPerComponent != first->bitsPerComponent || reduced->componentsPerPixel != 4
            || piece->previewX < 0 || piece->previewY < 0)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
        const ZImageCached* weight = reducedWeight[i];
        // The weight line is indexed with the colour's column and line, so it may be larger than
        // the reduced colour but not smaller.
        if (weight && (weight->componentsPerPixel != 1 || weight->bitsPerComponent != 8 || weight->width < reduced->width
                       || weight->height < reduced->height))
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
}

void GhostHdr::run()
{
    if (count == 0)
        return;
    checkPieces();
    const int bits = pieces->at(0)->colourImage->bitsPerComponent;
    switch (bits) {
    case 8:
        compute<uint8_t>();
        break;
    case 16:
        compute<uint16_t>();
        break;
    case 32:
        // Float renders hold scene values already on one scale.
        std::fill(factors.begin(), factors.end(), 1.0f);
        compute<float>();
        break;
    default:
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    }
    merge();
}

template <typename T>
void GhostHdr::compute()
{
    const int T_ = zic::regionThreads();
    const int Wr = reducedWidth;
    const int Hr = reducedHeight;
    const int n = count;

    // Works in chunks of one row per thread, so that progress() is called outside the parallel
    // region and an abort is noticed after at most one chunk.
    for (int c = 0; c < Hr; c += T_) {
        const int rows = std::min(T_, Hr - c);
        ZOmpErrorCapture errors("compute");
#pragma omp parallel for schedule(static) num_threads(T_)
        for (int k = 0; k < rows; ++k) {
            // An exception must not leave an OpenMP region, so it is kept here and thrown again
            // after the loop. A return inside the lambda ends this row only.
            errors.run([&] {
                const int y = c + k;
                // The pictures of this row with their locked lines.
                struct RowPicture
                {
                    int index;
                    const T* colour;
                    const uint8_t* weight;
                    uint8_t* solution;
                };
                std::vector<RowPicture> row;
                // Holds the locks until the row is finished: the pixel loop compares all pictures
                // of the row at once, so every line pointer in row must stay valid together.
                std::vector<std::unique_ptr<zic::LockedLine>> locks;
                for (int i = 0; i < n; ++i) {
                    const QRect& r = rects[i];
                    if (!solution[i] || y < r.top() || y > r.bottom())
                        continue;
                    const int line = y - r.top();
                    RowPicture p{i, nullptr, nullptr, nullptr};
                    locks.push_back(std::make_unique<zic::LockedLine>(*reducedColour[i], line, false));
                    p.colour = locks.back()->as<const T>();
                    if (reducedWeight[i]) {
                        locks.push_back(std::make_unique<zic::LockedLine>(*reducedWeight[i], line, false));
                        p.weight = locks.back()->data();
                    }
                    locks.push_back(std::make_unique<zic::LockedLine>(*solution[i], line, true));
                    p.solution = locks.back()->data();
                    row.push_back(p);
                }
                if (row.empty())
                    return;

                const int m0 = int(row.size());
                std::vector<int> valid(static_cast<std::size_t>(m0));   // row positions
                std::vector<int> column(static_cast<std::size_t>(m0));  // column in the picture's images
                std::vector<float> score(static_cast<std::size_t>(m0));
                for (int x = 0; x < Wr; ++x) {
                    int m = 0;
                    for (int j = 0; j < m0; ++j) {
                        const QRect& r = rects[row[j].index];
                        int u;
                        // A piece may run over the right edge and continue at column 0. With Wr =
                        // 1000 and a piece from 900 to 1099, x = 950 gives u = 50, and x = 50 is
                        // tried as 1050 and gives u = 150.
                        if (r.left() <= x && x <= r.right())
                            u = x - r.left();
                        else if (r.left() <= x + Wr && x + Wr <= r.right())
                            u = x + Wr - r.left();
                        else
                            continue;
                        if (!hasAlpha(row[j].colour[4 * u + 3]))
                            continue;
                        // A picture with weight 0 here neither takes part in the comparison nor
                        // counts towards the three that are needed.
                        if (row[j].weight && row[j].weight[u] == 0)
                            continue;
                        valid[m] = j;
                        column[m] = u;
                        ++m;
                    }
                    // With two pictures the single pair adds the same amount to both scores, so
                    // nothing could tell them apart; both keep full weight.
                    if (m < 3) {
                        for (int a = 0; a < m; ++a)
                            row[valid[a]].solution[column[a]] = 255;
                        continue;
                    }
                    std::fill(score.begin(), score.begin() + m, 0.0f);
                    // Visits each unordered pair once and adds its result to both members. valid
                    // and column translate the compact index a into the row entry and its own
                    // column.
                    for (int a = 0; a < m; ++a) {
                        const RowPicture& pa = row[valid[a]];
                        const T* sa = pa.colour + 4 * column[a];
                        const float wa = pa.weight ? float(pa.weight[column[a]]) : 255.0f;
                        const float fa = factors[pa.index];
                        for (int b = a + 1; b < m; ++b) {
                            const RowPicture& pb = row[valid[b]];
                            const T* sb = pb.colour + 4 * column[b];
                            const float wb = pb.weight ? float(pb.weight[column[b]]) : 255.0f;
                            const float fb = factors[pb.index];
                            // Pairs with a faint member count less. A missing map stands for 255,
                            // and the common scale of q cancels in the normalisation below.
                            const float q = wa * wb;
                            float s = 0.0f;
                            for (int ch = 0; ch < 3; ++ch)
                                s += channelTerm(float(sa[ch]), fa, float(sb[ch]), fb);
                            score[a] += q * s;
                            score[b] += q * s;
                        }
                    }
                    const float lo = *std::min_element(score.begin(), score.begin() + m);
                    const float hi = *std::max_element(score.begin(), score.begin() + m);
                    const float range = hi - lo;
                    // The exponent is steeper for exactly three pictures. A score halfway between
                    // lowest and highest gives 0.5^4 * 255, stored as 15, with three, and 0.5^3 *
                    // 255, stored as 31, with more.
                    const float P = m == 3 ? 4.0f : 3.0f;
                    for (int a = 0; a < m; ++a) {
                        uint8_t v = 255;
                        // Equal scores would divide zero by zero; all pictures then keep 255.
                        if (range != 0.0f)
                            v = uint8_t(std::pow((score[a] - lo) / range, P) * 255.0f);
                        row[valid[a]].solution[column[a]] = v;
                    }
                }
            });
        }
        // Comes before progress(), so a failed chunk throws instead of being reported as a
        // finished step.
        errors.rethrow();
        if (!progress())
            return;
    }
}

void GhostHdr::merge()
{
    const int threads = zic::regionThreads();
    for (int i = 0; i < count; ++i) {
        RenderBuffers* piece = pieces->at(i);
        if (!solution[i])
            continue;
        const int R = std::max(1, piece->previewFactor);
        std::unique_ptr<ZImageCached> expanded;
        // Declared after expanded and inside the loop, so both read locks end with each piece,
        // before the destructor deletes the solution.
        std::unique_ptr<LockedImage> lockedSolution, lockedReduced;
        if (R == 1) {
            // At factor 1 the solution already has the piece's size, so it is taken over as it is.
            // The slot is cleared because expanded now owns the image and a second delete must not
            // follow.
            expanded.reset(solution[i]);
            solution[i] = nullptr;
        } else {
            lockedSolution = std::make_unique<LockedImage>(*solution[i]);
            lockedReduced = std::make_unique<LockedImage>(*reducedColour[i]);
            expanded.reset(upsampleSolution(*piece->colourImage, lockedSolution->image(), lockedReduced->image(),
                                            piece->colourImage->bitsPerComponent == 32));
        }
        if (piece->weightImage) {
            ZImageCached& weight = *piece->weightImage;
            ZImageCached& E = *expanded;
            // Only the area common to both images is multiplied; weights outside it stay as they
            // are.
            const int rows = std::min(weight.height, E.height);
            const int cols = std::min(weight.width, E.width);
            ZOmpErrorCapture errors("run");
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int y = 0; y < rows; ++y) {
                errors.run([&] {
                    zic::LockedLine w(weight, y, true);
                    zic::LockedLine e(E, y, false);
                    uint8_t* wl = w.data();
                    const uint8_t* el = e.data();
                    for (int x = 0; x < cols; ++x)
                        wl[x] = uint8_t((double(float(wl[x]) * float(el[x])) + 0.5) / 255.0);
                });
            }
            errors.rethrow();
        } else {
            // Without a map to multiply into, the expanded image becomes the map and the piece
            // takes it over, so release() keeps it from being deleted here.
            piece->weightImage = expanded.release();
        }
    }
}
