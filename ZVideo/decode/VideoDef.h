#pragma once
// A picture record whose pixels are the current frame of an input video: the render job and the
// preview build one per input video, so that the code that stitches photographs stitches video
// frames. The record takes its metadata from a picture of the reference panorama, or from the
// video itself; its frames come from a decoder the caller shares or the record opens itself.
// The record never decodes on its own, except through decodeNextFrame.

#include "records/ImageDef.h"
#include "ZImage.h"

#include <QString>

class ZVideoDecoderPipelineInterface;

class VideoDef : public ImageDef
{
    Q_OBJECT
public:
    VideoDef();
    ~VideoDef() override;

    // With a shared pipeline the record uses it (not owned) and succeeds; without one it opens a
    // decoder of its own on fileName (kept, and deleted with the record, even when the open
    // fails). On success the record's picture part is copied from source, or, without a source,
    // becomes fileName + ".jpg" (the first chapter's name for a chaptered name) at the
    // pipeline's size, 3 components of 8 bits.
    bool setVideo(const ImageDef* source, const QString& fileName, ZVideoDecoderPipelineInterface* sharedPipeline);
    // The pipeline's decodeNextFrame(0).
    int decodeNextFrame();
    QString fileName() const { return videoFileName; }
    ZVideoDecoderPipelineInterface* decoder() const { return pipeline; }
    bool ownsDecoder() const { return ownsPipeline; }

    // The current frame resized to width x height (fullDepth is not used); the same picture
    // object every time, its content valid until the next call.
    ZImage* Lock(int width, int height, bool fullDepth) override;
    void Unlock(int width, int height, bool fullDepth) override;
    void Unlock(const ZImage* image) override;
    // The current frame at the pipeline's size.
    ZImage* LockFullSize(bool fullDepth) override;
    void UnlockFullSize(bool fullDepth) override;

private:
    QString videoFileName;
    ZVideoDecoderPipelineInterface* pipeline = nullptr;
    ZImage frame;
    bool ownsPipeline = false;
};
