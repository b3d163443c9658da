/*
 * Keeps a picture's own copies of its EXIF, IPTC, ICC and XMP blocks, any of which may be null.
 * Each setter frees the old block, then copies the new one and throws if the copy fails. Copy
 * construction and assignment both go through assign(), which calls the four setters.
 */
#include "PictureMetadata.h"

#include "ZException.h"
#include "ZImageErrors.h"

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
    zpic::freeExif(m_exif);
    // Reset before the copy, so that a null source or a throw leaves an empty block and the
    // destructor doesn't free the old one twice.
    m_exif = nullptr;
    if (!source)
        return;
    m_exif = zpic::copyExif(source);
    if (!m_exif)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setIptc(const zpic::IptcBlock* source)
{
    zpic::freeIptc(m_iptc);
    m_iptc = nullptr;
    if (!source)
        return;
    m_iptc = zpic::copyIptc(source);
    if (!m_iptc)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setIccProfile(const zpic::IccProfile* source)
{
    zpic::freeIccProfile(m_icc);
    m_icc = nullptr;
    if (!source)
        return;
    m_icc = zpic::copyByteBlock(source);
    if (!m_icc)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::setXmp(const zpic::XmpPacket* source)
{
    zpic::freeXmp(m_xmp);
    m_xmp = nullptr;
    if (!source)
        return;
    m_xmp = zpic::copyByteBlock(source);
    if (!m_xmp)
        Z_THROW(zimg::notEnoughMemory());
}

void PictureMetadata::assign(const PictureMetadata& other)
{
    if (&other == this)
        return;
    // A throw here leaves a mix: if the EXIF copy fails, the ICC profile and IPTC are already the
    // new ones, EXIF is empty and XMP is still the old one.
    setIccProfile(other.m_icc);
    setIptc(other.m_iptc);
    setExif(other.m_exif);
    setXmp(other.m_xmp);
}

QDomElement PictureMetadata::xmpDocumentElement() const
{
    QDomDocument document(QStringLiteral("xmp"));
    // Without a packet the document stays empty and the returned element is null. Namespace
    // processing is off.
    if (m_xmp && m_xmp->data)
        document.setContent(QByteArray(reinterpret_cast<const char*>(m_xmp->data), int(m_xmp->length)), false);
    return document.documentElement();
}

char* duplicateText(const char* text)
{
    return zpic::duplicateString(text);
}
