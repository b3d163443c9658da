#include "records/PictureMetadata.h"

#include "ZException.h"
#include "ZImageErrors.h"
#include "ZXmlChecks.h"

#include <QDomDocument>

// Delegating first makes the record complete, so that the blocks copied before a failing one
// are released by the destructor.
PictureMetadata::PictureMetadata(const PictureMetadata& other) : PictureMetadata()
{
    assign(other);
}

PictureMetadata& PictureMetadata::operator=(const PictureMetadata& other)
{
    if (&other != this)
        assign(other);
    return *this;
}

PictureMetadata::~PictureMetadata()
{
    zpic::freeExif(m_exif);
    zpic::freeIptc(m_iptc);
    zpic::freeIccProfile(m_icc);
    zpic::freeXmp(m_xmp);
    m_exif = nullptr;
    m_iptc = nullptr;
    m_icc = nullptr;
    m_xmp = nullptr;
}

void PictureMetadata::setExif(const zpic::ExifBlock* source)
{
    // Copied before the old block goes: source may be that very block.
    auto* copy = source ? zpic::copyExif(source) : nullptr;
    zpic::freeExif(m_exif);
    m_exif = copy;
    if (source && !copy)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setIptc(const zpic::IptcBlock* source)
{
    // Copied before the old block goes: source may be that very block.
    auto* copy = source ? zpic::copyIptc(source) : nullptr;
    zpic::freeIptc(m_iptc);
    m_iptc = copy;
    if (source && !copy)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setIccProfile(const zpic::IccProfile* source)
{
    // Copied before the old block goes: source may be that very block.
    auto* copy = source ? zpic::copyByteBlock(source) : nullptr;
    zpic::freeIccProfile(m_icc);
    m_icc = copy;
    if (source && !copy)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setXmp(const zpic::XmpPacket* source)
{
    // Copied before the old block goes: source may be that very block.
    auto* copy = source ? zpic::copyByteBlock(source) : nullptr;
    zpic::freeXmp(m_xmp);
    m_xmp = copy;
    if (source && !copy)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::assign(const PictureMetadata& other)
{
    if (&other == this)
        return;
    setIccProfile(other.m_icc);
    setIptc(other.m_iptc);
    setExif(other.m_exif);
    setXmp(other.m_xmp);
}

QDomElement PictureMetadata::xmpDocumentElement() const
{
    QDomDocument document(QStringLiteral("xmp"));
    if (m_xmp && m_xmp->data) {
        // The block comes from the picture file: one nested too deep for the tree builder
        // gives no element.
        const QByteArray text(reinterpret_cast<const char*>(m_xmp->data), int(m_xmp->length));
        if (zxml::documentProblem(text).isEmpty())
            document.setContent(text, false);
    }
    return document.documentElement();
}

char* duplicateText(const char* text)
{
    return zpic::duplicateString(text);
}
