#pragma once
// A picture described by a bitmap header without pixels: its lines flow through callbacks, one
// at a time, between the picture layer and the caller (a cached image far larger than memory).

#include "ZPicFiles.h"
#include "ZPicMetadata.h"

#include <QString>

class PictureMetadata;

class ZImageVirtual
{
public:
    ZImageVirtual() = default;
    ZImageVirtual(int width, int height, int layout, int bits, int dpi);
    ~ZImageVirtual();
    ZImageVirtual(const ZImageVirtual&) = delete;
    ZImageVirtual& operator=(const ZImageVirtual&) = delete;

    // Builds the header (unpadded lines, no pixel buffer), replacing any previous one. A layout
    // code without components: "Invalid Parameter" (the present header stays).
    void allocate(int width, int height, int layout, int bits, int dpi);
    // Attaches the record's blocks to the header so that a later save writes them.
    void setMetadata(const PictureMetadata& metadata);
    // Writes the picture, pulling its lines from the provider.
    void save(const QString& path, const QString& format, zpic::SaveLineProvider provider, void* user, int level = -1);
    // Reads the picture, pushing its lines into the receiver; the header then describes it.
    void load(const QString& path, zpic::LoadLineReceiver receiver, void* user, int layout);
    // Attaches the EXIF block and writes the header's offsets into it as the X and Y position
    // tags (0x11E, 0x11F) when one of them is not 0.
    void setExifWithPosition(const zpic::ExifBlock* exif);
    // Copy the ICC profile, or the IPTC block, of another picture file onto the header.
    void copyIccProfileFrom(const QString& path);
    void copyIptcFrom(const QString& path);

    zpic::Bitmap* bitmap = nullptr;
};
