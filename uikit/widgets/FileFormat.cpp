/*
 * Gives each output format its file-dialog filter, extension, preset depth and feature flags. The
 * constructors just assign members of FileFormat; the picture format group box reads them to
 * enable its controls and to choose the checked depth.
 */
#include "widgets/FileFormat.h"

FileFormatJPEG::FileFormatJPEG()
{
    filter = tr("JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)");
    extension = QStringLiteral("jpg");
    // The preset has to be a depth that flags allows, because the group box checks its button
    // without testing the flag.
    depth = 8;
    flags = AllowDepth8 | HasCompression;
}

FileFormatHDR::FileFormatHDR()
{
    filter = tr("HDR Radiance (*.hdr)");
    extension = QStringLiteral("hdr");
    depth = 32;
    flags = AllowDepth32 | HasCompression;
}

FileFormatPSD::FileFormatPSD()
{
    filter = tr("PSD/PSB Adobe Photoshop (*.psd *.psb)");
    extension = QStringLiteral("psd");
    depth = 8;
    // embed is the preset state, while HasEmbedOption says that the choice is offered.
    embed = true;
    flags = AllowDepth8 | AllowDepth16 | HasEmbedOption | HasCompression;
    maxWidth = 300000;
    maxHeight = 300000;
}

FileFormatPNG::FileFormatPNG()
{
    filter = tr("PNG Portable Network Graphics (*.png)");
    extension = QStringLiteral("png");
    depth = 8;
    flags = AllowDepth8 | AllowDepth16 | HasCompression | HasAlpha;
}

FileFormatTIFF::FileFormatTIFF()
{
    filter = tr("TIFF Tagged Image File Format (*.tif *.tiff)");
    extension = QStringLiteral("tif");
    depth = 8;
    flags = AllowDepth8 | AllowDepth16 | HasCompression | HasAlpha;
}

FileFormatEXR::FileFormatEXR()
{
    filter = tr("EXR by ILM (*.exr)");
    extension = QStringLiteral("exr");
    depth = 32;
    flags = AllowDepth32 | HasCompression | HasAlpha;
}

FileFormatZRO::FileFormatZRO()
{
    filter = tr("Zevra Raw (*.zro)");
    extension = QStringLiteral("zro");
    depth = 8;
    flags = AllowDepth8 | AllowDepth16 | HasAlpha;
}

FileFormatDPX::FileFormatDPX()
{
    filter = tr("Digital Picture Exchange (*.dpx)");
    extension = QStringLiteral("dpx");
    // Keeps the format out of the combo box until showFormat("dpx") lists it.
    listed = false;
    depth = 8;
    flags = AllowDepth8;
}
