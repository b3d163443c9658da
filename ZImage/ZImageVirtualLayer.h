#pragma once
// The writer of multi-picture files (TIFF pages, PSD/PSB layers): pictures described by
// ZImageVirtual headers are appended one after another, their lines pulled from a provider.

#include "ZPicFiles.h"

#include <QString>

class ZImageVirtual;

class ZImageVirtualLayer
{
public:
    ZImageVirtualLayer() = default;
    // A file still open is abandoned: nothing is left at its path.
    ~ZImageVirtualLayer();
    ZImageVirtualLayer(const ZImageVirtualLayer&) = delete;
    ZImageVirtualLayer& operator=(const ZImageVirtualLayer&) = delete;

    // Creates the file that will receive pictureCount pictures ("tiff", "psd", "psb").
    void create(const QString& path, const QString& format, int pictureCount, int level = -1);
    // Appends one picture; name, offsets and resolution come from the header.
    void addPicture(ZImageVirtual* header, zpic::SaveLineProvider provider, void* user);
    // Finishes the file and puts it in place; does nothing without an open file.
    void close();

    bool isOpen() const { return m_file != nullptr; }

private:
    static int forwardLine(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user);

    zpic::MultiPictureFile* m_file = nullptr;
    zpic::SaveLineProvider m_provider = nullptr;
    void* m_user = nullptr;
    QString m_path;
};
