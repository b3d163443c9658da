/*
 * Lets a video stand in for a picture: setVideo attaches a pipeline, decoding moves that pipeline
 * on, and Lock fetches its current RGB frame and resizes it into one buffer owned by the record.
 * Unlocking does nothing, because that buffer lives as long as the record.
 */
#include "decode/VideoDef.h"

#include "decode/ZVideoDecoderPipeline.h"

VideoDef::VideoDef() = default;

VideoDef::~VideoDef()
{
    if (ownsPipeline)
        delete pipeline;
}

bool VideoDef::setVideo(const ImageDef* source, const QString& fileName, ZVideoDecoderPipelineInterface* sharedPipeline)
{
    videoFileName = fileName;
    bool result = true;
    if (sharedPipeline) {
        if (ownsPipeline)
            delete pipeline;
        pipeline = sharedPipeline;
        ownsPipeline = false;
    } else {
        if (ownsPipeline)
            delete pipeline;
        auto* own = new ZVideoDecoderPipeline;
        pipeline = own;
        ownsPipeline = true;
        // A failed open leaves the new pipeline attached but skips the picture part below.
        result = own->open(fileName, 0);
    }
    if (result) {
        if (source) {
            // Assigns the base part only, so the pipeline, its ownership flag and the file name
            // set above stay.
            ImageDef::operator=(*source);
        } else {
            const QString base = isChapteredFileName(fileName) ? splitChapteredFileName(fileName).value(0) : fileName;
            filePath = base + QStringLiteral(".jpg");
            width = pipeline->width();
            height = pipeline->height();
            componentsPerPixel = 3;
            bitsPerComponent = 8;
        }
    }
    return result;
}

int VideoDef::decodeNextFrame()
{
    return pipeline ? pipeline->decodeNextFrame(0) : -1;
}

ZImage* VideoDef::Lock(int width, int height, bool /*fullDepth*/)
{
    if (frame.isEmpty())
        frame.allocate(width, height, ZImage::RGB, 8, true);
    if (pipeline) {
        ZImage current;
        pipeline->getFrameRGB(current);
        // With no current frame the buffer keeps what it held before.
        if (!current.isEmpty())
            current.resizeTo(frame, width, height);
    }
    return &frame;
}

void VideoDef::Unlock(int, int, bool) {}

void VideoDef::Unlock(const ZImage*) {}

ZImage* VideoDef::LockFullSize(bool fullDepth)
{
    return pipeline ? Lock(pipeline->width(), pipeline->height(), fullDepth) : &frame;
}

void VideoDef::UnlockFullSize(bool) {}
