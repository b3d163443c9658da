// The render-algorithm base: meta-object, progress(), and the piece record's release.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderLinear.h"
#include "blend/ZICRenderPoisson.h"

#include <QMetaMethod>
#include <QSignalSpy>

using namespace rendertest;

namespace {

using RenderAlgorithmTest = RenderFixture;

// Exposes progress() of the base.
class Probe : public ZICRenderLinear
{
public:
    using ZICRenderLinear::ZICRenderLinear;
    bool step() { return progress(); }
};

// Neither blender has a meta-object of its own: both answer with that of the base, so a connection
// or a spy made on ZICRenderAlgorithm::progressStep serves either one.
TEST_F(RenderAlgorithmTest, EveryAlgorithmIsOneMetaObjectWithOneSignal)
{
    RenderBuffersList none;
    ZImageCached output(4, 4, ZImage::RGBA, 8);
    ZICRenderLinear linear(&none, &output, nullptr, nullptr);
    ZICRenderPoisson poisson(&none, &output, nullptr, nullptr);
    for (QObject* o : {static_cast<QObject*>(&linear), static_cast<QObject*>(&poisson)}) {
        const QMetaObject* meta = o->metaObject();
        EXPECT_STREQ(meta->className(), "ZICRenderAlgorithm");
        // methodOffset() skips the methods inherited from QObject, so the difference counts just
        // those the class itself adds.
        EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 1);
        EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), QByteArray("progressStep()"));
        EXPECT_NE(o->qt_metacast("ZICRenderAlgorithm"), nullptr);
        EXPECT_EQ(o->parent(), nullptr);
    }
}

TEST_F(RenderAlgorithmTest, ProgressEmitsThenReportsTheAbortFlag)
{
    RenderBuffersList none;
    ZImageCached output(4, 4, ZImage::RGBA, 8);
    std::atomic<bool> abort{false};
    Probe probe(&none, &output, &abort, nullptr);
    QSignalSpy spy(&probe, &ZICRenderAlgorithm::progressStep);
    EXPECT_TRUE(probe.step());
    // The signal goes out before the flag is read: the call that returns false has emitted too,
    // which is why the spy ends at 2 and not 1.
    abort = true;
    EXPECT_FALSE(probe.step());
    EXPECT_EQ(spy.count(), 2);

    Probe unowned(&none, &output, nullptr, nullptr);   // no flag: never aborted
    EXPECT_TRUE(unowned.step());
}

TEST_F(RenderAlgorithmTest, ReleaseDestroysASharedPreviewOnce)
{
    RenderBuffers piece;
    piece.colourImage = new ZImageCached(8, 8, ZImage::RGBA, 8);
    // Both fields hold the same pointer, so release() has to notice the alias; deleting each field
    // in turn would destroy the image twice.
    piece.previewImage = piece.colourImage;
    piece.weightImage = new ZImageCached(8, 8, ZImage::Grey, 8);
    piece.release();
    EXPECT_EQ(piece.colourImage, nullptr);
    EXPECT_EQ(piece.previewImage, nullptr);
    EXPECT_EQ(piece.weightImage, nullptr);

    // The released record is filled again, now with a preview of its own and a preference map, so
    // the branch without an alias runs as well.
    piece.colourImage = new ZImageCached(8, 8, ZImage::RGBA, 8);
    piece.previewImage = new ZImageCached(2, 2, ZImage::RGBA, 8);
    piece.maskPreferenceImage = new ZImageCached(8, 8, ZImage::Grey, 16);
    piece.release();
    EXPECT_EQ(piece.maskPreferenceImage, nullptr);
    piece.release();   // twice is harmless
}

} // namespace
