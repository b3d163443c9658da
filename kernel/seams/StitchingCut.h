#pragma once
// Graph-cut seams for the pieces of one layer. Every piece becomes a label on the reduced cut
// grid; the owner maps say which label shows where (255 = shows, 0 = not). The labelling starts
// first come, first served, is refined by the minimiser, and is finally multiplied into every
// piece's 8-bit weight at full resolution.

#include "blend/ZICRenderAlgorithm.h"

#include <QPoint>
#include <QRect>
#include <QVector>

class ZImage;
class ZImageCached;

struct ConstraintPoint
{
    double x = 0.0; // cut-grid pixels
    double y = 0.0;
    int code = 0;   // label + 1: the label must show near the point; -(label + 1): it must not
};

class StitchingCut : public ZICRenderAlgorithm
{
    friend class StitchingCutAdapter;

public:
    StitchingCut(RenderBuffersList* pieces, int wrapWidth, int splitMax, const std::atomic<bool>* abortFlag,
                 QMutex* context, float distanceScale);
    ~StitchingCut() override;

    // (cycleCount + 1) x pieces + 1: the expansion moves, the end of the minimisation and one
    // write-back per piece.
    int nbSteps() override;
    void run() override;

    void setConstraintPoints(const QVector<ConstraintPoint>& points) { constraintPoints = points; }

    // Keeps label when it owns p, else the first overlapping label that owns p, else -1.
    void currentLabel(int& label, QPoint p);

    int sampleRange = 255;
    float edgeDistanceCap = 10.0f;
    int cycleCount = 2;
    float colourWeight = 1.0f;
    float edgeWeight = 1.0f;
    float dataWeight = 1.0f;
    int labelCount = 0;
    QVector<ZImageCached*> colourImages;
    QVector<ZImageCached*> ownerMaps;
    QVector<ZImage*> colourHeaders;
    QVector<ZImage*> ownerMapHeaders;
    QVector<QRect> labelRects;
    QVector<QVector<int>> overlapLists;
    QVector<float> labelPriorities;
    QVector<ZImageCached*> edgeMaps;
    QVector<ZImage*> edgeMapHeaders;
    QVector<ConstraintPoint> constraintPoints;
    int maxLabelWidth = 0;
    int maxLabelHeight = 0;
    QVector<QPoint> neighbourOffsets;
    int neighbourCount = 4;
    int wrapWidth = 0;
    int splitMax = 0;
    float distanceScale = 0.0f;

    // The accessors of one run, all plain or all wrap-around (chosen once by the driver).
    bool (StitchingCut::*isInvalid)(int, QPoint) = nullptr;
    const uint8_t* (StitchingCut::*colourAt)(int, QPoint) = nullptr;
    uint8_t (StitchingCut::*ownerAt)(int, QPoint) = nullptr;
    uint8_t (StitchingCut::*edgeAt)(int, QPoint) = nullptr;
    void (StitchingCut::*setOwner)(int, QPoint, uint8_t) = nullptr;

    // Builds the edge map of the label being registered (distance to edges, borders and holes).
    void addEdgesMap(ZImageCached* colourImage);

protected:
    // The label minimisation on one graph and in horizontal bands. Both rewrite the owner maps
    // and emit one progressStep per expansion move.
    virtual void minimize();
    virtual void minimizeMT();

    void addLabel(ZImageCached* colourImage, int x0, int x1, int y0, int y1);

private:
    template <typename T>
    void minimizePieces();
    template <typename T>
    bool isInvalidPlain(int label, QPoint p);
    template <typename T>
    bool isInvalidWrap(int label, QPoint p);
    bool constraintForbids(int label, double px, double py) const;
    const uint8_t* colourAtPlain(int label, QPoint p);
    const uint8_t* colourAtWrap(int label, QPoint p);
    uint8_t ownerAtPlain(int label, QPoint p);
    uint8_t ownerAtWrap(int label, QPoint p);
    uint8_t edgeAtPlain(int label, QPoint p);
    uint8_t edgeAtWrap(int label, QPoint p);
    void setOwnerPlain(int label, QPoint p, uint8_t value);
    void setOwnerWrap(int label, QPoint p, uint8_t value);
    bool wrapped(int label, QPoint& p) const;
    template <typename T>
    void fillEdgesMap(ZImageCached* colourImage, ZImageCached* map, int threads) const;
    // The edge maps of all labels, several labels at a time (at most concurrency).
    void addEdgesMaps(const QVector<ZImageCached*>& images, int concurrency);
    void logColours(bool forward);
    void writeBack(int index);

    RenderBuffersList* pieces;
};
