// The label minimisers of the seams, run over this object's labels, owner maps, edge maps and
// accessors.

#include "seams/StitchingCut.h"

#include "KernelContext.h"
#include "seams/StitchingCutMinimizer.h"
#include "cached/ZImageCached.h"

// Lets the label minimisers work directly on a StitchingCut: each query is answered from the cut's
// current fields, and owner changes go straight back into it. Per-pixel calls pass through
// member-function pointers stored in the cut, so the cut decides which accessor runs. The minimize
// and minimizeMT methods each build one adapter on the stack for a single run; pixel access within
// that run has to sit between lockLabel and unlockLabel.
class StitchingCutAdapter final : public StitchingCutAccess
{
public:
    explicit StitchingCutAdapter(StitchingCut& cut) : c(cut), cut(&cut) {}

    int labelCount() const override { return c.labelCount; }
    int cycleCount() const override { return c.cycleCount; }
    QRect labelRect(int label) const override { return c.labelRects.at(label); }
    // Hands out a reference into the cut's own list, so the lists must not be changed while a
    // caller holds it.
    const QVector<int>& overlapList(int label) const override { return c.overlapLists.at(label); }
    // A label with no stored priority counts as 0, whereas the rectangle and overlap lookups need
    // a valid index.
    float labelPriority(int label) const override { return c.labelPriorities.value(label, 0.0f); }
    int maxLabelWidth() const override { return c.maxLabelWidth; }
    int maxLabelHeight() const override { return c.maxLabelHeight; }
    int wrapWidth() const override { return c.wrapWidth; }
    int splitMax() const override { return c.splitMax; }
    int bitsPerComponent() const override
    {
        // The depth is derived from the range: 65535 gives 16, 255 gives 8, and anything else,
        // such as the 1 of float samples, gives 32.
        return c.sampleRange == 65535 ? 16 : c.sampleRange == 255 ? 8 : 32;
    }
    int sampleRange() const override { return c.sampleRange; }
    float edgeDistanceCap() const override { return c.edgeDistanceCap; }
    float colourWeight() const override { return c.colourWeight; }
    float edgeWeight() const override { return c.edgeWeight; }
    float dataWeight() const override { return c.dataWeight; }
    const QVector<QPoint>& neighbourOffsets() const override { return c.neighbourOffsets; }

    // The accessor is read into a local and called on a plain pointer: GCC 12 with
    // -fsanitize=undefined miscompiles "(c.*c.accessor)(...)" through a reference member,
    // evaluating the object only on the virtual-call branch and calling the accessor of a null
    // object on the other.
    bool isInvalid(int label, QPoint p) override
    {
        const auto f = c.isInvalid;
        return (cut->*f)(label, p);
    }
    const uint8_t* colourAt(int label, QPoint p) override
    {
        const auto f = c.colourAt;
        return (cut->*f)(label, p);
    }
    uint8_t ownerAt(int label, QPoint p) override
    {
        const auto f = c.ownerAt;
        return (cut->*f)(label, p);
    }
    uint8_t edgeAt(int label, QPoint p) override
    {
        const auto f = c.edgeAt;
        return (cut->*f)(label, p);
    }
    void setOwner(int label, QPoint p, uint8_t value) override
    {
        const auto f = c.setOwner;
        (cut->*f)(label, p, value);
    }

    void lockLabel(int label) override
    {
        // Only the owner map is locked for writing, since setOwner changes it during a move;
        // colours and edges are just read.
        c.colourImages.at(label)->LockImage(false);
        c.ownerMaps.at(label)->LockImage(true);
        c.edgeMaps.at(label)->LockImage(false);
    }
    void unlockLabel(int label) override
    {
        c.colourImages.at(label)->UnlockImage();
        c.ownerMaps.at(label)->UnlockImage();
        c.edgeMaps.at(label)->UnlockImage();
    }

    bool progress() override { return c.progress(); }
    int coreThreadCount() const override { return coreThreads; }
    int threadCount() const override { return parallelThreads; }

private:
    StitchingCut& c;
    StitchingCut* const cut;
};

void StitchingCut::minimize()
{
    StitchingCutAdapter access(*this);
    StitchingCutMinimizer(access).minimize();
}

void StitchingCut::minimizeMT()
{
    StitchingCutAdapter access(*this);
    // The minimiser is a temporary, so its dual iteration count and disputed points are gone once
    // this statement ends; the owner maps keep the result.
    StitchingCutMinimizer(access).minimizeMT();
}
