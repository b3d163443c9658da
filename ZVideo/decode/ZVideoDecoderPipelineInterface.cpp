/*
 * Derives a grey picture from the RGB one for back-ends that don't override it, and reports a
 * ZException instead of passing it on.
 */
#include "decode/ZVideoDecoderPipelineInterface.h"

#include "ZException.h"

void ZVideoDecoderPipelineInterface::getFrameLuma(ZImage& out)
{
    try {
        ZImage rgb;
        getFrameRGB(rgb);
        if (rgb.isEmpty()) {
            out.release();
            return;
        }
        rgb.convertTo(out, ZImage::Grey, 8);
    } catch (const ZException& e) {
        messageConnector()->error(e.message());
    }
}
