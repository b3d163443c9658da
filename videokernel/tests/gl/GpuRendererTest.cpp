// The GPU renderer end to end on fake decoders (solid numbered frames) and a recording fake
// encoder: frames in order with their colours, synchronous and asynchronous, 1 and 2 decoder
// threads; dropped frames, colour tables uploaded once, stereo passes, the capability check,
// decode and write failures, the preview picture. Review pictures of the outputs are kept.

#include "GpuPassFixture.h"
#include "FakeVideo.h"

#include "cached/ZImageCached.h"
#include "camera/BlendedLayer.h"
#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "camera/ZProjectionParams.h"
#include "decode/VideoDef.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "gpu/DecoderThreads.h"
#include "gpu/Encoder.h"
#include "gpu/GpuCapabilities.h"
#include "gpu/GpuRenderer.h"
#include "gpu/ProfileScopes.h"
#include "render/RenderPieceSet.h"
#include "records/ImageDef.h"
#include "testing/PoolTestSupport.h"
#include "testing/TestSupport.h"
#include "ZImage.h"
#include "ZException.h"
#include "ZLog.h"
#include "ZProfiler.h"

#include <QGLFramebufferObject>
#include <QImage>

#include <cmath>
#include <thread>

using fakevideo::FakeDecoder;
using fakevideo::RecordingEncoder;

namespace {

// At 2:1 the panorama takes 128 / 360 = 0.356 columns per degree with yaw 0 at column 64. A camera
// at yaw -60 is therefore centred at 64 - 21.3 = 42.7 and one at +60 at 85.3, which is where the
// tests read columns 43 and 85. Changing W or H moves every sampled position below.
constexpr int W = 128;
constexpr int H = 64;
constexpr int kFrameW = 32;
constexpr int kFrameH = 16;

// Builds a camera with its centre in the middle of a 32 x 16 frame. Only four cells of the
// identity rotation are replaced: yaw 60 gives 0.5 at (1, 1) and (2, 2), -0.866 at (1, 2) and
// 0.866 at (2, 1). Opposite yaws share their cosines and differ only in the sign of the sines.
Camera standardCamera(double yawDegrees)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = kFrameW / 2.0;
    c.cy = kFrameH / 2.0;
    c.doKX = false;
    c.f = 8;
    c.rotation = ZMatrix(3, 3);
    c.rotation.setIdentity();
    const double a = yawDegrees * M_PI / 180.0;
    c.rotation.at(1, 1) = std::cos(a);
    c.rotation.at(1, 2) = -std::sin(a);
    c.rotation.at(2, 1) = std::sin(a);
    c.rotation.at(2, 2) = std::cos(a);
    return Camera(c);
}

// Capabilities of a context without OpenGL 2.0 and without GL_ARB_sync.
class PoorCapabilities : public GpuCapabilities
{
public:
    // Succeeds, so that the refusal has to come from the version and the extension, not from a
    // failed start.
    bool initialise() override { return true; }
    bool hasVersion20() const override { return false; }
    QString versionString() const override { return QStringLiteral("1.4 Ancient"); }
    int maxTextureUnits() const override { return 8; }
    // The QByteArray makes this a comparison of the characters; two char pointers would be
    // compared by address.
    bool hasExtension(const char* name) const override { return QByteArray(name) != "GL_ARB_sync"; }
};

// A still picture of one colour held in memory; counts its locks.
class SolidPicture : public ImageDef
{
public:
    // The component count is read back from the image, so one constructor serves RGB and RGBA; a
    // fourth component is filled with 255. Pixels are written through line(y), which leaves any
    // padding at the end of a row out of account.
    SolidPicture(int w, int h, int layout, std::array<int, 3> rgb) : pixels(w, h, layout, 8, true)
    {
        width = w;
        height = h;
        componentsPerPixel = pixels.componentsPerPixel();
        bitsPerComponent = 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < componentsPerPixel; ++c)
                    pixels.line(y)[x * componentsPerPixel + c] = uint8_t(c < 3 ? rgb[size_t(c)] : 255);
    }
    // Hands out the address of a member, so the picture has to outlive every use of the returned
    // image.
    ZImage* Lock(int, int, bool) override
    {
        ++locks;
        return &pixels;
    }
    void Unlock(int, int, bool) override { ++unlocks; }
    // Raises the same counter as the other overload, so a test can compare locks with unlocks
    // whichever form the renderer calls. It also checks that the image handed back is the one Lock
    // gave out.
    void Unlock(const ZImage* image) override
    {
        EXPECT_EQ(image, &pixels);
        ++unlocks;
    }

    ZImage pixels;
    int locks = 0, unlocks = 0;
};

// Holds one panorama with its parallel lists of pictures, cameras, colours and enabled flags, and
// the fake decoders that feed it. A test adds videos, builds a renderer, sets it up, makes the
// context current, primes it with decodeNext, renders and calls finish; only then does it look at
// the recorded frames, because encoding may lag behind rendering.
class GpuRendererTest : public gputest::GpuPassTest
{
protected:
    void SetUp() override
    {
        GpuPassTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        def.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        def.panoWidth = def.nCols = W;
        def.panoHeight = def.nRows = H;
        def.cutting = 0;
    }

    void TearDown() override
    {
        // The base set-up may have ended without a context. When there is one it is made current
        // again, since a test can leave none current, as a refused set-up does.
        if (m_context)
            m_context->makeCurrent(m_surface.get());
        // The fixture owns the videos; def.pictures refers to them through QPointers, which turn
        // null as the objects are deleted.
        for (VideoDef* v : videos)
            delete v;
        GpuPassTest::TearDown();
    }

    // Video v: a camera turned by its yaw, a decoder of its code.
    void addVideo(const char* code, double yaw, int frameW = kFrameW)
    {
        // Every list gets one entry per call and index v means the same video in all of them. The
        // decoder receives its own index, read before the append: 0 for the first video.
        // FakeDecoder::solidColour(frame, v) gives the colour expected from it.
        auto* v = new VideoDef;
        videos.append(v);
        def.pictures.append(QPointer<ImageDef>(v));
        def.cameras.append(standardCamera(yaw));
        def.colors.append(ColorTrf());
        decoders.push_back(std::make_unique<FakeDecoder>(code, frameW, kFrameH, int(decoders.size()), true));
        set.enabled.append(true);
    }

    // The list borrows the decoders, which stay owned by the fixture. Still pictures have no entry
    // here, so it can be shorter than def.pictures.
    QVector<ZVideoDecoderPipelineInterface*> sourceList()
    {
        QVector<ZVideoDecoderPipelineInterface*> list;
        for (auto& d : decoders)
            list.append(d.get());
        return list;
    }

    // A renderer of the given mode with `threads` decoder threads.
    std::unique_ptr<GpuRenderer> renderer(int mode, int threads, bool onePbo = true, bool doublePbo = true)
    {
        auto r = std::make_unique<GpuRenderer>(mode, doublePbo, m_context.get());
        // The threads must exist before the loop can set their flag, and the flag must be set
        // before set-up, so this order matters.
        r->setDecodingThreads(threads, doublePbo);
        for (auto& t : r->decoderSet.threads)
            t->onePboPerThread = onePbo;
        return r;
    }

    bool setup(GpuRenderer& r, ZVideoEncoderPipelineInterface* encoder, int blendType = 1)
    {
        // The same projection parameters serve for both projection arguments. The piece set goes
        // in by pointer, and set-up or rendering can change it: the layer test reads the enabled
        // flags back from it.
        return r.setup(blendType, sourceList(), &pano, encoder, &set, W, H, false, 0, projection, projection);
    }

    // B, G, R of pixel (x, y) (frame-buffer rows from the bottom) of a recorded frame.
    static std::array<int, 3> bgrAt(const std::vector<uint8_t>& frame, int x, int y)
    {
        // The stride comes from the encoder's own rule rather than from W * 3, so that the test
        // reads rows just as the encoder lays them out.
        const int row = Encoder::rowBytes(W, 3);
        const uint8_t* p = &frame[size_t(y) * row + size_t(x) * 3];
        return {p[0], p[1], p[2]};
    }

    void saveFrame(const std::vector<uint8_t>& frame, const QString& name)
    {
        // Recorded rows run from the bottom, so buffer row 0 becomes picture row 63, and the B, G,
        // R bytes are turned round for qRgb. The frame must have H rows, which rules out the
        // 63-row stereo output.
        QImage image(W, H, QImage::Format_RGB888);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto c = bgrAt(frame, x, y);
                image.setPixel(x, H - 1 - y, qRgb(c[2], c[1], c[0]));
            }
        image.save(ztest::reviewPath(name + ".png"));
    }

    // Must stay declared before def: members are initialised in the order of declaration, and def
    // is bound to this object's document.
    Pano pano{new PanoDef(), 0};
    PanoDef& def = *pano.document;
    RenderPieceSet set;
    ProjectionParameters projection;
    QVector<VideoDef*> videos;
    std::vector<std::unique_ptr<FakeDecoder>> decoders;
};

// The two arrays run in opposite orders: the measured one is B, G, R as recorded, the expected one
// R, G, B. A tolerance of 0 demands an exact match and is used for areas that must stay black.
void expectColour(const std::array<int, 3>& bgr, const std::array<int, 3>& rgb, int tolerance, const std::string& what)
{
    EXPECT_NEAR(bgr[2], rgb[0], tolerance) << what << " red";
    EXPECT_NEAR(bgr[1], rgb[1], tolerance) << what << " green";
    EXPECT_NEAR(bgr[0], rgb[2], tolerance) << what << " blue";
}

} // namespace

TEST_F(GpuRendererTest, ColourTablesAndMaskRows)
{
    ColorTrf transform;
    ColorHistogram histogram;
    transform.PrepareLut();
    histogram.PrepareLut();
    const std::vector<float> lut = buildColorLut(1024, transform, histogram);
    // 1024 entries of four floats, then two more entries that repeat entry 1023: 4096 + 8 = 4104
    // floats.
    ASSERT_EQ(lut.size(), 4u * 1024 + 8);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(lut[4 * 1024 + c], lut[4 * 1023 + c]);
        EXPECT_EQ(lut[4 * 1025 + c], lut[4 * 1023 + c]);
    }
    EXPECT_EQ(lut[3], 0.0f);
    std::vector<float> other = lut;
    EXPECT_TRUE(lutsNearlyEqual(lut.data(), other.data(), 4096));
    // The two steps bracket the tolerance: a difference of 0.00009 still counts as equal, the sum
    // of 0.00011 does not. With a count of 4095 the changed float at index 4095 falls outside the
    // comparison, which shows that the count is in floats and not in entries.
    other[4095] += 0.00009f;
    EXPECT_TRUE(lutsNearlyEqual(lut.data(), other.data(), 4096));
    other[4095] += 0.00002f;
    EXPECT_FALSE(lutsNearlyEqual(lut.data(), other.data(), 4096));
    EXPECT_TRUE(lutsNearlyEqual(lut.data(), other.data(), 4095));
    EXPECT_TRUE(lutsNearlyEqual(nullptr, nullptr, 0));

    addVideo("BGRA", 0);
    const std::vector<float> row = buildMaskRow(def, 0, 30, 40);
    ASSERT_GE(row.size(), 3u);
    // The first value is the length of (30, 40): the square root of 900 + 1600 is 50.
    EXPECT_FLOAT_EQ(row[0], 50.0f);
    // The row describes its own layout: a count k at index 1 with 2 * k values after it, then a
    // count r at index 2 * k + 2 with 2 * r values after that. For k = 2 and r = 1, r sits at
    // index 6 and the row has 2 * 3 + 3 = 9 floats. The size is asserted before r is read, since
    // its index depends on k.
    const int k = int(row[1]);
    ASSERT_GE(int(row.size()), 2 * k + 3);
    const int r = int(row[size_t(2 * k + 2)]);
    EXPECT_EQ(int(row.size()), 2 * (k + r) + 3);
}

TEST_F(GpuRendererTest, CapabilitiesAndRefusedSetups)
{
    QString message;
    EXPECT_FALSE(GpuRenderer::checkCapabilities(message, PoorCapabilities()));
    // Each shortfall adds its own text ending in a line break; the eight texture units add none.
    EXPECT_EQ(message, QStringLiteral("1.4 Ancient is not supported. Updating the graphics card driver may solve the "
                                      "problem.\nThe GL_ARB_sync OpenGL extension is not available.\n"));
    // The message still holds the refusal from above, so finding it empty afterwards shows that a
    // successful check clears it.
    EXPECT_TRUE(GpuRenderer::checkCapabilities(message)) << message.toStdString();
    EXPECT_TRUE(message.isEmpty());

    addVideo("BGRA", 0);
    RecordingEncoder recorder(0, W, H);
    auto r = renderer(1, 1);
    // No sources: false, nothing changed.
    EXPECT_FALSE(r->setup(1, {}, &pano, &recorder, &set, W, H, false, 0, projection, projection));
    EXPECT_EQ(r->width, -1);
    EXPECT_TRUE(r->sources.isEmpty());
    // Insufficient capabilities: false without a process.
    r->capabilities.reset(new PoorCapabilities);
    // This time sources are given, so the capabilities are what stops the set-up. It must leave
    // the width at -1 and no context current on this thread.
    EXPECT_FALSE(setup(*r, &recorder));
    EXPECT_EQ(r->process, nullptr);
    EXPECT_EQ(r->width, -1);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    // Finishing must be possible on a renderer whose set-ups were all refused.
    r->finish();
}

TEST_F(GpuRendererTest, FramesArriveInOrderWithTheirColours)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    constexpr int N = 6;
    // Mode 1 is synchronous and mode 0 asynchronous. The buffer options are varied for mode 0
    // only: 4 thread counts * 4 combinations = 16 cases, plus 4 for mode 1, makes 20.
    struct Case { int mode; int threads; bool onePbo; bool doublePbo; };
    std::vector<Case> cases;
    for (int mode : {1, 0})
        for (int threads : {1, 2, 3, 4})
            for (bool onePbo : {true, false})
                for (bool doublePbo : {true, false})
                    if (mode == 0 || (onePbo && doublePbo))
                        cases.push_back({mode, threads, onePbo, doublePbo});
    for (const Case& c : cases) {
            const int mode = c.mode, threads = c.threads;
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << threads << " threads, one group "
                                            << c.onePbo << ", two PBOs " << c.doublePbo);
            // The decoders are shared by all cases, so each case has to start them at frame 0
            // again.
            for (auto& d : decoders)
                d->rewind();
            // Declared before the renderer and therefore destroyed after it, so the encoder
            // pointer given to set-up stays valid for the renderer's whole life.
            RecordingEncoder recorder(0, W, H);
            auto r = renderer(mode, threads, c.onePbo, c.doublePbo);
            ASSERT_TRUE(setup(*r, &recorder));
            ASSERT_TRUE(r->makeCurrent());
            // Primes the pipeline with frame 0. From here each render draws the frame decoded last
            // and starts the decoding of the next.
            r->decodeNext();
            for (int k = 0; k < N; ++k) {
                // No decoding past the last frame.
                if (k == N - 1)
                    r->invalidateFrames();
                EXPECT_TRUE(r->render(false, true, 0)) << k;
            }
            // The colour tables were built once: the settings never changed.
            EXPECT_EQ(r->lutUploads, 2);
            EXPECT_EQ(r->lutFlushes, 1);
            // Finishing comes before the recorded frames are counted, because in asynchronous mode
            // the encoder can still be behind the last render. An empty string means no write
            // error.
            EXPECT_EQ(r->finish(), QString());
            ASSERT_EQ(recorder.frames.size(), size_t(N));
            // The file name carries only the mode and the thread count, so one combination of
            // buffer options is saved; the others would overwrite it.
            if (c.onePbo && c.doublePbo)
                saveFrame(recorder.frames.back(), QStringLiteral("gpu_renderer_mode%1_threads%2").arg(mode).arg(threads));
            for (int k = 0; k < N; ++k) {
                // Columns 43 and 85 of the equator: the centres of the two cameras.
                expectColour(bgrAt(recorder.frames[size_t(k)], 43, 32), FakeDecoder::solidColour(k, 0), 2,
                             "frame " + std::to_string(k) + " video 0");
                expectColour(bgrAt(recorder.frames[size_t(k)], 85, 32), FakeDecoder::solidColour(k, 1), 2,
                             "frame " + std::to_string(k) + " video 1");
                // Column 2 lies at about -174 degrees, behind both cameras, so the background must
                // be exactly black.
                expectColour(bgrAt(recorder.frames[size_t(k)], 2, 32), {0, 0, 0}, 0, "behind");
            }
        }
}

TEST_F(GpuRendererTest, YuvSourcesAndDroppedFrames)
{
    // I420 1918 wide (no multiple of 4) and UYVY: grey levels rising with the frame number.
    addVideo("I420", -60, 1918);
    addVideo("UYVY", 60);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        for (auto& d : decoders)
            d->rewind();
        RecordingEncoder recorder(0, W, H);
        auto r = renderer(mode, 2);
        ASSERT_TRUE(setup(*r, &recorder));
        r->makeCurrent();
        r->decodeNext();
        r->render(false, true, 0);            // frame 0
        // Moves on without a render, so frame 1 is decoded but never reaches the encoder.
        r->waitFrameAndDecodeNext();          // frame 1 dropped
        r->render(false, true, 0);            // frame 2
        r->render(false, true, 1);            // frame 3, then frame 4 skipped
        r->render(false, true, 0);            // frame 5
        EXPECT_EQ(r->finish(), QString());
        // Four renders give four frames; neither the dropped nor the skipped one is recorded.
        ASSERT_EQ(recorder.frames.size(), 4u);
        saveFrame(recorder.frames.back(), QStringLiteral("gpu_renderer_yuv_mode%1").arg(mode));
        const int shown[4] = {0, 2, 3, 5};
        for (int v = 0; v < 2; ++v) {
            const int x = v == 0 ? 43 : 85;
            // Lies below every grey level, so the first frame passes the rising test even if it is
            // black.
            int previous = -1;
            for (int k = 0; k < 4; ++k) {
                const auto c = bgrAt(recorder.frames[size_t(k)], x, 32);
                // Neutral chroma: grey; one luma step of 10 per frame.
                EXPECT_NEAR(c[0], c[2], 2) << v << " " << k;
                EXPECT_GT(c[1], previous) << v << " frame " << shown[k];
                if (k > 0) {
                    // Luma spans 219 steps for 255 grey levels, so 10 luma steps are 11.6 levels
                    // and the jump from frame 0 to frame 2 is 23.3. Showing a neighbouring frame
                    // instead would shift a difference by 11.6, more than the tolerance of 8.
                    EXPECT_NEAR(c[1] - previous, (shown[k] - shown[k - 1]) * 10 * 255.0 / 219.0, 8)
                        << v << " frame " << shown[k];
                }
                previous = c[1];
            }
        }
    }
}

TEST_F(GpuRendererTest, StereoPassesAndCamerasRestored)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    std::vector<int> eyes;
    // The second eye sees the cameras swapped.
    const auto callback = [&eyes](PanoDef& p, const QStringList&, const QList<int>&, int eye, double, double) {
        eyes.push_back(eye);
        if (eye == 1)
            std::swap(p.cameras[0], p.cameras[1]);
    };
    // A copy taken before any pass: the callback swaps the cameras in def itself, and the renderer
    // has to undo that.
    const QVector<Camera> cameras = def.cameras;
    struct Case { int stereo; int height; };
    // The odd height of 63 for mode 2 gives each eye 63 / 2 = 31 rows and leaves one row over, the
    // case in which a wrong split would show.
    for (const Case c : {Case{2, 63}, Case{3, H}, Case{4, H}, Case{1, H}}) {
        SCOPED_TRACE(c.stereo);
        eyes.clear();
        for (auto& d : decoders)
            d->rewind();
        // The panorama, the recorder and the set-up must agree on the height, so all three take it
        // from the case.
        def.nRows = c.height;
        RecordingEncoder recorder(0, W, c.height);
        auto r = renderer(1, 1);
        r->setStereoCallback(true, callback, {}, {}, c.stereo, 0.065, 0);
        ASSERT_TRUE(r->setup(1, sourceList(), &pano, &recorder, &set, W, c.height, false, 0, projection, projection));
        r->makeCurrent();
        r->decodeNext();
        r->render(false, true, 0);
        r->finish();
        ASSERT_EQ(recorder.frames.size(), 1u);
        EXPECT_EQ(def.cameras.size(), cameras.size());
        // Cell (1, 2) is -sin(yaw): 0.866 for video 0 and -0.866 for video 1. A swap left in place
        // therefore shows here, while the cosine cells are 0.5 for both cameras and would hide it.
        for (int i = 0; i < cameras.size(); ++i)
            EXPECT_EQ(def.cameras[i].rotation.at(1, 2), cameras[i].rotation.at(1, 2)) << "camera " << i << " restored";
        const std::vector<uint8_t>& f = recorder.frames[0];
        const int row = Encoder::rowBytes(W, 3);
        const auto at = [&](int x, int y) {
            const uint8_t* p = &f[size_t(y) * row + size_t(x) * 3];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        // Despite the names these are the whole R, G, B colours of frame 0 of the two videos; the
        // anaglyph check takes green and blue from the second.
        const auto red0 = FakeDecoder::solidColour(0, 0), red1 = FakeDecoder::solidColour(0, 1);
        if (c.stereo == 1) {
            // In this mode only eye 1 is asked for. The frame count and the restored cameras have
            // been checked above, so the picture itself is not looked at.
            EXPECT_EQ(eyes, std::vector<int>({1}));
            continue;
        }
        EXPECT_EQ(eyes, std::vector<int>({0, 1}));
        if (c.stereo == 2) {
            // Eyes over rows 0..30 and 31..61; row 62 left clear. The halves squeeze the
            // panorama vertically: the equator is at rows 15 and 46.
            expectColour(at(43, 15), red0, 2, "first eye");
            // The same column as for the first eye, yet the other video: with the cameras swapped,
            // video 1 stands at yaw -60. The split is vertical, so columns do not change.
            expectColour(at(43, 46), red1, 2, "second eye");
            for (int x = 0; x < W; ++x)
                expectColour(at(x, 62), {0, 0, 0}, 0, "last row");
        } else if (c.stereo == 3) {
            // Side by side: columns 0..63 and 64..127, the camera centres at 21 and 85.
            expectColour(at(21, 32), red0, 2, "first eye");
            expectColour(at(64 + 21, 32), red1, 2, "second eye");
        } else {
            // Anaglyph: red of the first eye, green and blue of the second.
            expectColour(at(43, 32), {red0[0], red1[1], red1[2]}, 2, "anaglyph");
            saveFrame(f, "gpu_renderer_anaglyph");
        }
    }
    def.nRows = H;
}

TEST_F(GpuRendererTest, DecodeAndWriteFailures)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        for (auto& d : decoders) {
            d->rewind();
            // The value -1 turns the failure off, clearing what the previous mode left behind.
            d->failAt = -1;
        }
        // A decode failing at frame 5: the render of that frame draws nothing.
        decoders[1]->failAt = 5;
        RecordingEncoder recorder(0, W, H);
        auto r = renderer(mode, 2);
        QString message;
        // Connected before set-up, so that the message is caught whenever the renderer reports it.
        QObject::connect(r->messageConnector(), &ZMessageConnector::errorMessage,
                         [&message](const QString& text) { message = text; });
        ASSERT_TRUE(setup(*r, &recorder));
        r->makeCurrent();
        r->decodeNext();
        // Five renders take frames 0 to 4, so the sixth is the first to meet the failed decode.
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(r->render(false, true, 0)) << k;
        EXPECT_FALSE(r->render(false, true, 0));
        EXPECT_EQ(message, QStringLiteral("frame 5 of video 1 cannot be decoded"));
        // The first renderer must be done with the shared decoders before they are rewound for the
        // second one.
        r->finish();
        EXPECT_EQ(recorder.frames.size(), 5u);

        // A write failing at frame 3: its error from finish, nothing encoded after it.
        decoders[1]->failAt = -1;
        for (auto& d : decoders)
            d->rewind();
        RecordingEncoder failing(0, W, H);
        failing.failAt = 3;
        auto r2 = renderer(mode, 1);
        ASSERT_TRUE(setup(*r2, &failing));
        r2->makeCurrent();
        r2->decodeNext();
        // The results are ignored, because a write error belongs to the encoder and may come after
        // the render that caused it; finish is where it is reported.
        for (int k = 0; k < 8; ++k)
            r2->render(false, true, 0);
        EXPECT_EQ(r2->finish(), QStringLiteral("Frame 3: the disk is full"));
        // Frames 0, 1, 2 and the failing frame 3 itself, which the recorder also keeps; the
        // renders after it add nothing.
        EXPECT_EQ(failing.frames.size(), 4u);
    }
}

// A decode failure keeps every later render from drawing until the caller positions the
// decoders anew itself (the preview's seek): then the frames they hold are drawn again.
TEST_F(GpuRendererTest, AFailedDecodeIsForgottenOnceTheDecodersAreSoughtAnew)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        for (auto& d : decoders) {
            d->rewind();
            d->failAt = -1;
        }
        decoders[1]->failAt = 3;
        RecordingEncoder recorder(0, W, H);
        auto r = renderer(mode, 2);
        ASSERT_TRUE(setup(*r, &recorder));
        r->makeCurrent();
        r->decodeNext();
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(r->render(false, true, 0)) << k;
        EXPECT_FALSE(r->render(false, true, 0));
        // Asks again without any new decode: the failure has to stick instead of applying to one
        // render only.
        EXPECT_FALSE(r->render(true, true, 0)) << "drawn after the failure";

        // Both decoders hold frame 7 now, decoded by the caller.
        for (auto& d : decoders) {
            // The failure is switched off first, since the decoder would otherwise still be set to
            // fail. Setting the position to 6 makes the next decode deliver frame 7, a frame that
            // the renderer never asked for itself.
            d->failAt = -1;
            d->rewind();
            d->current = 6;
            d->decodeNextFrame(0);
        }
        r->invalidateFrames();
        // Lifts the refusal seen in the two renders above; the seek has already put valid frames
        // into the decoders.
        r->forgetDecodeFailure();
        EXPECT_TRUE(r->render(true, true, 0));
        r->finish();
        // Three frames before the failure and one after the seek; the two refused renders must not
        // have pushed anything.
        ASSERT_EQ(recorder.frames.size(), 4u);
        expectColour(bgrAt(recorder.frames.back(), 43, 32), FakeDecoder::solidColour(7, 0), 2, "video 0 after the seek");
        expectColour(bgrAt(recorder.frames.back(), 85, 32), FakeDecoder::solidColour(7, 1), 2, "video 1 after the seek");
    }
}

TEST_F(GpuRendererTest, PreviewPictureIsMirrored)
{
    addVideo("BGRA", -60);
    auto r = renderer(1, 1);
    // Without an encoder the renderer draws into a frame buffer of its own, which the preview
    // picture is read from.
    ASSERT_TRUE(setup(*r, nullptr));
    ASSERT_NE(r->outputFramebuffer, nullptr);
    r->makeCurrent();
    r->decodeNext();
    ASSERT_TRUE(r->render(false, true, 0));
    const QImage image = r->toQImage();
    ASSERT_EQ(image.size(), QSize(W, H));
    // The frame buffer's row 0 (the top of the panorama) becomes the first row of the picture.
    const QImage raw = r->outputFramebuffer->toImage();
    // QGLFramebufferObject::toImage turns the picture upside down by itself, so row 10 of the
    // preview must equal row 64 - 1 - 10 = 53 of the raw image.
    EXPECT_EQ(image.pixel(43, 10), raw.pixel(43, H - 1 - 10));
    const auto col = FakeDecoder::solidColour(0, 0);
    EXPECT_NEAR(qRed(image.pixel(43, 32)), col[0], 2);
    EXPECT_EQ(r->outputTexture(), 0u);
    r->finish();
    EXPECT_EQ(r->finish(), QString()) << "a second finish does nothing";
}

TEST_F(GpuRendererTest, AsynchronousStress)
{
    // 200 asynchronous frames of four videos on four decoder threads, one group per video,
    // with the encoder up to ten frames behind: every frame arrives, in order.
    for (int v = 0; v < 4; ++v)
        addVideo("BGRA", -135 + 90 * v);
    constexpr int N = 200;
    RecordingEncoder recorder(0, W, H);
    // The false selects one buffer group per video instead of one per thread.
    auto r = renderer(0, 4, false);
    ASSERT_TRUE(setup(*r, &recorder));
    r->makeCurrent();
    r->decodeNext();
    // Unlike the test of the frame order, nothing stops the decoding before the last render, so
    // finish has to cope with a decode beyond frame 199 and still deliver exactly 200 frames.
    for (int k = 0; k < N; ++k)
        ASSERT_TRUE(r->render(false, true, 0)) << k;
    EXPECT_EQ(r->finish(), QString());
    ASSERT_EQ(recorder.frames.size(), size_t(N));
    // Samples frames 0, 17, 34 and so on up to 187. Video 1 stands at yaw -45, which is column 64
    // - 16 = 48.
    for (int k = 0; k < N; k += 17)
        expectColour(bgrAt(recorder.frames[size_t(k)], 48, 32), FakeDecoder::solidColour(k, 1), 2,
                     "frame " + std::to_string(k));
}

TEST_F(GpuRendererTest, StillPicturesAreUploadedBesideVideos)
{
    // A video and a still picture; the still's rows (30 wide) are padded to 4 bytes in RGB.
    addVideo("BGRA", -60);
    // An RGB row takes 30 * 3 = 90 bytes and is padded to 92, whereas an RGBA row of 120 bytes
    // needs no padding. The two layouts thus cover both alignments.
    for (int layout : {int(ZImage::RGB), int(ZImage::RGBA)}) {
        SCOPED_TRACE(layout);
        decoders[0]->rewind();
        SolidPicture still(30, kFrameH, layout, {200, 90, 20});
        def.pictures.append(QPointer<ImageDef>(&still));
        def.cameras.append(standardCamera(60));
        def.colors.append(ColorTrf());
        // Two flags for two pictures, although only one decoder is passed; the renderer must tell
        // by the picture which of them has a source.
        set.enabled = {true, true};
        // The decoder list holds the video only.
        RecordingEncoder recorder(0, W, H);
        auto r = renderer(1, 1);
        ASSERT_TRUE(setup(*r, &recorder));
        // The still is read once, during set-up, and released again before set-up returns.
        EXPECT_EQ(still.locks, 1);
        EXPECT_EQ(still.unlocks, 1);
        r->makeCurrent();
        r->decodeNext();
        ASSERT_TRUE(r->render(false, true, 0));
        r->finish();
        ASSERT_EQ(recorder.frames.size(), 1u);
        expectColour(bgrAt(recorder.frames[0], 43, 32), FakeDecoder::solidColour(0, 0), 2, "video");
        // Every row of the still alike: no row skewed by a wrong alignment.
        for (int y = 26; y <= 38; y += 4)
            expectColour(bgrAt(recorder.frames[0], 85, y), {200, 90, 20}, 2, "still row " + std::to_string(y));
        // The still lives on the stack of this loop pass, so its entries leave all parallel lists
        // before it is destroyed.
        def.pictures.removeLast();
        def.cameras.removeLast();
        def.colors.removeLast();
    }
    set.enabled = {true};
}

TEST_F(GpuRendererTest, AStillPictureThatCannotBeReadFailsTheSetUpAndKeepsNothing)
{
    // The picture's pixels cannot be read (a damaged file): the set-up ends with the reader's
    // exception, the panorama is not left locked and the renderer takes a new set-up.
    class DamagedPicture : public SolidPicture
    {
    public:
        using SolidPicture::SolidPicture;
        ZImage* Lock(int, int, bool) override
        {
            // Counted before the throw, so the test can see that the picture was really asked for.
            // No image is given out, so there is nothing to unlock.
            ++locks;
            throw ZException(QStringLiteral("Error GFL : \"GFL_ERROR_FILE_READ\""), QStringLiteral("ID_Read"));
        }
    };
    addVideo("BGRA", -60);
    DamagedPicture damaged(30, kFrameH, ZImage::RGB, {200, 90, 20});
    def.pictures.append(QPointer<ImageDef>(&damaged));
    def.cameras.append(standardCamera(60));
    def.colors.append(ColorTrf());
    set.enabled = {true, true};
    auto r = renderer(1, 1);
    {
        // This recorder dies with the block, so the renderer must not go on using the encoder of
        // the failed set-up.
        RecordingEncoder recorder(0, W, H);
        EXPECT_THROW(setup(*r, &recorder), ZException);
    }
    EXPECT_EQ(damaged.locks, 1);
    bool free = false;
    // The lock is tried from a second thread because the thread that ran the set-up could take a
    // recursive mutex again even while still holding it. The join comes before the result is read,
    // so the write to it is complete.
    std::thread other([&] {
        free = def.mutex.tryLock();
        if (free)
            def.mutex.unlock();
    });
    other.join();
    EXPECT_TRUE(free);
    EXPECT_EQ(r->pano, nullptr);
    EXPECT_TRUE(r->sources.isEmpty());

    SolidPicture still(30, kFrameH, ZImage::RGB, {200, 90, 20});
    // Only the picture is replaced; its camera, colour and enabled entries stay, so the same
    // renderer is set up with matching lists.
    def.pictures.last() = QPointer<ImageDef>(&still);
    decoders[0]->rewind();
    RecordingEncoder recorder(0, W, H);
    ASSERT_TRUE(setup(*r, &recorder));
    r->makeCurrent();
    r->decodeNext();
    ASSERT_TRUE(r->render(false, true, 0));
    r->finish();
    ASSERT_EQ(recorder.frames.size(), 1u);
    expectColour(bgrAt(recorder.frames[0], 43, 32), FakeDecoder::solidColour(0, 0), 2, "video");
    expectColour(bgrAt(recorder.frames[0], 85, 32), {200, 90, 20}, 2, "still");
}

TEST_F(GpuRendererTest, SeamImagesOfCuttingModeOneAreUploaded)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    def.cutting = 1;
    ztest::setPool(16);
    // The caller's pieces and seams are kept: 30 and 17 wide (rows padded to 4), one picture without.
    const int seamW[2] = {30, 17};
    set.entries.resize(2);
    for (int p = 0; p < 2; ++p) {
        PictureRenderEntry& e = set.entries[size_t(p)];
        e.pictureIndex = p;
        PieceRect piece;
        // One piece covers the whole panorama. Right and bottom are the last column and row inside
        // it, hence W - 1 = 127 beside a width of 128.
        piece.left = piece.top = piece.x = piece.y = 0;
        piece.right = W - 1;
        piece.bottom = H - 1;
        piece.width = W;
        piece.height = H;
        e.pieces = {piece};
    }
    set.entries[0].seamImage = new ZImageCached(seamW[0], 5, ZImage::Grey, 8);
    set.entries[1].seamImage = new ZImageCached(seamW[1], 3, ZImage::Grey, 8);
    for (int p = 0; p < 2; ++p) {
        ZImage& seam = set.entries[size_t(p)].seamImage->LockImage(true);
        // Steps of 7 across and 31 down make a shifted, skewed or transposed upload visible, and p
        // keeps the two seams apart. Pixel (1, 1) of seam 1 is 7 + 31 + 1 = 39; larger sums wrap
        // at 256, and the check below casts in the same way.
        for (int y = 0; y < seam.height(); ++y)
            for (int x = 0; x < seam.width(); ++x)
                seam.line(y)[x] = uint8_t(7 * x + 31 * y + p);
        set.entries[size_t(p)].seamImage->UnlockImage();
    }
    RecordingEncoder recorder(0, W, H);
    auto r = renderer(1, 1);
    ASSERT_TRUE(setup(*r, &recorder));
    EXPECT_EQ(set.entries.size(), 2u) << "the caller's pieces are kept";
    // The direct GL calls below need the renderer's context current on this thread.
    r->makeCurrent();
    ASSERT_EQ(r->pictures.seamTextures.size(), 2);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const int w = seamW[p], h = p == 0 ? 5 : 3;
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, r->pictures.seamTextures[p]);
        GLint tw = 0, th = 0;
        // The texture must have the seam's own width, not the padded row length: 30 rather than
        // 32, and 17 rather than 20.
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &th);
        EXPECT_EQ(tw, w);
        EXPECT_EQ(th, h);
        std::vector<uint8_t> texels(size_t(w * h), 0);
        // The vector holds rows without padding. At the usual alignment of 4, glGetTexImage would
        // pad the 17-byte rows to 20 and write past the 51 bytes of the second seam. The alignment
        // is put back to 4 afterwards.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += texels[size_t(y * w + x)] != uint8_t(7 * x + 31 * y + p);
        EXPECT_EQ(wrong, 0);
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    r->decodeNext();
    EXPECT_TRUE(r->render(false, true, 0));
    r->finish();
    EXPECT_EQ(recorder.frames.size(), 1u);
    def.cutting = 0;
}

TEST_F(GpuRendererTest, StereoPassesTakeTheLayerPreviewFlags)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    // The layer hides video 1 from the preview: neither eye draws it.
    BlendedLayer layer;
    layer.images = {LayerImageEntry(0, 1, 1), LayerImageEntry(1, 1, 0)};
    def.layers = {layer};
    // Both start enabled, so the false found for video 1 at the end can only come from the layer's
    // flags being carried into the caller's set.
    set.enabled = {true, true};
    RecordingEncoder recorder(0, W, H);
    auto r = renderer(1, 1);
    // The callback leaves the cameras alone, so both eyes show the same view and the same columns
    // can be checked in each half.
    r->setStereoCallback(true, [](PanoDef&, const QStringList&, const QList<int>&, int, double, double) {}, {}, {},
                         3, 0.065, 0);
    ASSERT_TRUE(setup(*r, &recorder));
    r->makeCurrent();
    r->decodeNext();
    ASSERT_TRUE(r->render(false, true, 0));
    r->finish();
    EXPECT_EQ(set.enabled, QVector<bool>({true, false}));
    ASSERT_EQ(recorder.frames.size(), 1u);
    // Side by side: video 0 centred at 21 and 64 + 21, video 1's place (42, 106) empty.
    for (int x0 : {0, 64}) {
        expectColour(bgrAt(recorder.frames[0], x0 + 21, 32), FakeDecoder::solidColour(0, 0), 2, "video 0");
        expectColour(bgrAt(recorder.frames[0], x0 + 42, 32), {0, 0, 0}, 0, "video 1 hidden");
    }
    def.layers.clear();
}

TEST_F(GpuRendererTest, ProfilerScopesOfEveryStage)
{
    addVideo("BGRA", -60);
    addVideo("BGRA", 60);
    ZProfiler profiler;
    setScopeProfiler(&profiler);
    const QStringList common = {"Wait", "Wait tex", "Compute", "YUV", "Color LUTs", "Flush", "Render", "Push", "Pop", "Encode"};
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        QStringList names = common;
        // Asynchronous: uploads through fenced buffers, read-back on the encoder thread.
        names << (mode == 1 ? QStringList{"Read"} : QStringList{"Update", "Fence", "Grab"});
        // The counts are kept outside the renderer and would carry over from one mode to the next,
        // so the scopes of both modes are reset, not just those expected now.
        for (const QString& n : names + QStringList{"Read", "Update", "Fence", "Grab"})
            ZProfiler::resetScope(n);
        for (auto& d : decoders)
            d->rewind();
        RecordingEncoder recorder(0, W, H);
        auto r = renderer(mode, 2);
        ASSERT_TRUE(setup(*r, &recorder));
        r->makeCurrent();
        r->decodeNext();
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(r->render(false, true, 0));
        EXPECT_EQ(r->finish(), QString());
        for (const QString& n : names)
            EXPECT_GT(ZProfiler::scopeCount(n, -1), 0) << n.toStdString();
        // Reads and updates run on the two decoder threads only.
        const QString transfer = mode == 1 ? QStringLiteral("Read") : QStringLiteral("Update");
        // With two videos on two threads, a count of 1 would mean that one thread did all the
        // transfers, and a count of 3 that another thread took part.
        EXPECT_EQ(ZProfiler::scopeThreadCount(transfer), 2) << transfer.toStdString();
        EXPECT_EQ(ZProfiler::scopeCount(QStringLiteral("Render"), -1), 3);
        EXPECT_EQ(ZProfiler::scopeCount(QStringLiteral("Flush"), -1), 1) << "one flush: the tables never changed";
    }
    // The profiler is a local object, so the global pointer to it has to be withdrawn before the
    // test returns.
    setScopeProfiler(nullptr);
}

TEST_F(GpuRendererTest, AFenceThatNeverSignalsIsLogged)
{
    // A sync object that is no fence fails the wait at once: logged, reported, the slot emptied.
    const bool hadLog = ZLog::instance() != nullptr;
    if (!hadLog)
        ZLog::createInstance();
    QStringList logged;
    QMetaObject::Connection c = QObject::connect(ZLog::instance(), qOverload<QString>(&ZLog::Logged),
                                                 [&logged](const QString& text) { logged << text; });
    // Deleting the sync at once leaves a handle that names no fence any more. The wait then fails
    // immediately, and the test needs no timeout.
    GLsync slot = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->glDeleteSync(slot);
    EXPECT_FALSE(waitFence(slot));
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("fence"))) << logged[0].toStdString();
    // The failed wait leaves an error in the GL state; it is read until none remains, so that
    // later checks do not pick it up.
    while (glGetError() != GL_NO_ERROR) {
    }
    // A real fence passes without a line.
    slot = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    EXPECT_TRUE(waitFence(slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(logged.size(), 1);
    // The slot writes to the local list, so it is disconnected before the list goes out of scope;
    // a log that existed before the test lives on.
    QObject::disconnect(c);
    if (!hadLog)
        ZLog::destroyInstance();
}
