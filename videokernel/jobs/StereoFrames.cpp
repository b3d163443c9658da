/*
 * Renders a stereo frame on the CPU by running the same panorama through the renderer twice, eye 0
 * (left) and then eye 1 (right), and joining the two pictures as stereoRenderMode asks. Each pass
 * first maps the panorama's cameras to that eye's videos, so the cameras are put back after each
 * pass. The output is written only once both eyes have succeeded; a failed or aborted eye returns
 * false before that.
 */
#include "jobs/StereoFrames.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImageErrors.h"
#include "ZOmp.h"
#include "cached/ZImageCached.h"
#include "document/PanoDef.h"
#include "project/PanoVideoDef.h"
#include "project/StereoMapping.h"
#include "render/RenderFinalZic.h"

#include <QVector>

#include <memory>

// Overwrites component 0 of each destination pixel with the left picture's and leaves the other
// components as they are. T has to match the sample depth, so uint16_t goes with 16 bits per
// component only.
template <class T>
void blendZicLinesAnaglyph(ZImageCached& left, ZImageCached& destination)
{
    const int width = left.width, height = left.height, components = left.componentsPerPixel;
    if (destination.width != width || destination.componentsPerPixel != components
        || destination.bitsPerComponent != left.bitsPerComponent || left.bitsPerComponent != 8 * sizeof(T))
        throw ZException(zimg::invalidParameter(), QStringLiteral("blendZicLinesAnaglyph"));
    // An exception must not leave an OpenMP parallel region, so each line's work runs inside the
    // capture and a failure is thrown again after the loop.
    ZOmpErrorCapture errors("blendZicLinesAnaglyph");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < height; ++y) {
        errors.run([&] {
            const T* from = reinterpret_cast<const T*>(left.LockLineConst(y));
            if (!from)
                throw ZException(zimg::invalidParameter(), QStringLiteral("blendZicLinesAnaglyph"));
            T* to = nullptr;
            try {
                to = reinterpret_cast<T*>(destination.LockLine(y, true));
            } catch (...) {
                // The left line is already locked here, so it has to be released before the
                // exception moves on.
                left.UnlockLine(y);
                throw;
            }
            if (!to) {
                left.UnlockLine(y);
                throw ZException(zimg::invalidParameter(), QStringLiteral("blendZicLinesAnaglyph"));
            }
            // Samples are interleaved: with 4 components, pixel 2 has its first one at index 8.
            for (int x = 0; x < width; ++x)
                to[size_t(x) * size_t(components)] = from[size_t(x) * size_t(components)];
            destination.UnlockLine(y);
            left.UnlockLine(y);
        });
    }
    errors.rethrow();
}

// The template's body is in this source file, so the sample types other sources can link to are
// instantiated here.
template void blendZicLinesAnaglyph<uint8_t>(ZImageCached&, ZImageCached&);
template void blendZicLinesAnaglyph<uint16_t>(ZImageCached&, ZImageCached&);
template void blendZicLinesAnaglyph<float>(ZImageCached&, ZImageCached&);

namespace {

// Puts the panorama's cameras back when it goes, however the frame ends.
class CameraRestorer
{
public:
    explicit CameraRestorer(PanoDef& pano) : m_pano(pano), m_cameras(pano.cameras) {}
    ~CameraRestorer() { restore(); }
    // Can be called repeatedly, since the saved list is never changed: once after each eye and
    // again on destruction.
    void restore() { m_pano.cameras = m_cameras; }

private:
    // Held by reference, so the panorama has to outlive this object.
    PanoDef& m_pano;
    const QVector<Camera> m_cameras;
};

// Renders one eye into picture; false when the renderer stopped or failed.
bool renderEye(const StereoEyeRenderer& renderer, PanoDef& panorama, const PanoVideoDef& project, int eye,
               ZImageCached& picture, CameraRestorer& cameras)
{
    mapCamerasToVideos(panorama, project.getVideoFiles(), project.getStereoAssignments(), eye,
                       project.getStereoInterocularNormalized(), project.getStereoConvergenceDegree());
    // A result of 0 means success. The cameras go back before it is looked at, so the next eye
    // starts from the original ones even after a failure; if the renderer throws, the caller's
    // CameraRestorer does it.
    const int result = renderer.render(panorama, picture);
    cameras.restore();
    return result == 0;
}

} // namespace

bool renderCpuFrame(const StereoEyeRenderer& renderer, PanoDef& panorama, const PanoVideoDef& project,
                    ZImageCached& output)
{
    CameraRestorer cameras(panorama);
    auto left = std::make_unique<ZImageCached>();
    auto right = std::make_unique<ZImageCached>();
    // The abort flag is checked even after a successful render, so a stop request skips the second
    // eye.
    if (!renderEye(renderer, panorama, project, 0, *left, cameras) || renderer.aborted())
        return false;
    if (!renderEye(renderer, panorama, project, 1, *right, cameras) || renderer.aborted())
        return false;
    const int wL = left->width, hL = left->height, wR = right->width, hR = right->height;
    switch (project.stereoRenderMode) {
    case 3: // side by side
        // Two 1920 x 1080 eyes make 3840 x 1080, with the right one starting at x = 1920. Height,
        // layout and depth come from the left eye.
        output.Allocate(wL + wR, hL, left->layout, left->bitsPerComponent);
        left->CropCopyTo(0, 0, wL, hL, &output, 0, 0);
        right->CropCopyTo(0, 0, wR, hR, &output, wL, 0);
        break;
    case 2: // over-under
        // The same two eyes make 1920 x 2160 here, the right one starting at y = 1080.
        output.Allocate(wL, hL + hR, left->layout, left->bitsPerComponent);
        left->CropCopyTo(0, 0, wL, hL, &output, 0, 0);
        right->CropCopyTo(0, 0, wR, hR, &output, 0, hL);
        break;
    case 4: // anaglyph: the right eye with the left eye's red
        // The right picture has to be in place first, as the blend replaces just one component of
        // it.
        output = *right;
        switch (output.bitsPerComponent) {
        case 8: blendZicLinesAnaglyph<uint8_t>(*left, output); break;
        case 16: blendZicLinesAnaglyph<uint16_t>(*left, output); break;
        case 32: blendZicLinesAnaglyph<float>(*left, output); break;
        default: break;
        }
        break;
    default:
        break;
    }
    return true;
}

bool renderCpuFrame(RenderFinalZic& renderer, PanoDef& panorama, const PanoVideoDef& project, ZImageCached& output)
{
    // Adapts the renderer to the two callbacks the other overload uses. They hold it by reference,
    // which is enough because they are gone when this call returns.
    StereoEyeRenderer eyes;
    eyes.render = [&renderer](PanoDef& pano, ZImageCached& picture) { return renderer.render(&pano, &picture); };
    eyes.aborted = [&renderer] { return renderer.abortFlag.load(); };
    return renderCpuFrame(eyes, panorama, project, output);
}
