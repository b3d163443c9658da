#pragma once
// Deep copies of the metadata blocks of one picture file: EXIF, IPTC, ICC profile and XMP
// packet, in the picture layer's records (released with the layer's release functions).

#include "ZPicMetadata.h"

#include <QDomElement>

class PictureMetadata
{
public:
    PictureMetadata() = default;
    PictureMetadata(const PictureMetadata& other);
    PictureMetadata& operator=(const PictureMetadata& other);
    ~PictureMetadata();

    zpic::ExifBlock* exif() const { return m_exif; }
    zpic::IptcBlock* iptc() const { return m_iptc; }
    zpic::IccProfile* iccProfile() const { return m_icc; }
    zpic::XmpPacket* xmp() const { return m_xmp; }

    // Replace the block by a deep copy of source, or remove it for null; the source stays the
    // caller's. A copy that cannot be allocated throws "Not enough memory" and leaves the block
    // absent.
    void setExif(const zpic::ExifBlock* source);
    void setIptc(const zpic::IptcBlock* source);
    void setIccProfile(const zpic::IccProfile* source);
    void setXmp(const zpic::XmpPacket* source);

    // setIccProfile, setIptc, setExif and setXmp from other's blocks, in this order.
    void assign(const PictureMetadata& other);

    // The XMP packet parsed as XML (document "xmp", no namespace processing, errors ignored);
    // only with an XMP packet present.
    QDomElement xmpDocumentElement() const;

private:
    zpic::ExifBlock* m_exif = nullptr;
    zpic::IptcBlock* m_iptc = nullptr;
    zpic::IccProfile* m_icc = nullptr;
    zpic::XmpPacket* m_xmp = nullptr;
};

// A copy of a zero-terminated text in the picture layer's memory, or null when the memory
// cannot be obtained.
char* duplicateText(const char* text);
