/*
 * Drives one multi-picture file through create, then addPicture for the pictures in order, then
 * close. The library is given a single callback at creation, forwardLine, with this object as its
 * user pointer; addPicture changes which provider that callback reaches. After close the object
 * can create another file.
 */
#include "ZImageVirtualLayer.h"

#include "ZFileSystem.h"
#include "ZImageErrors.h"
#include "ZImageLibrary.h"
#include "ZImageVirtual.h"

using namespace zimg;

namespace {

QString vfwError()
{
    return QStringLiteral("VFW Error");
}

[[noreturn]] void failLayer(const QString& message, int line)
{
    fail(message, "ZImageVirtualLayer", line);
}

} // namespace

ZImageVirtualLayer::~ZImageVirtualLayer()
{
    if (m_file)
        zpic::fileAbandon(m_file);
    m_file = nullptr;
}

// The user argument is the layer registered in create, and the caller's own pointer comes from
// m_user, so the object has to stay alive while the file is open.
int ZImageVirtualLayer::forwardLine(int y, int width, uint8_t* line, const zpic::Bitmap* header, void* user)
{
    auto* layer = static_cast<ZImageVirtualLayer*>(user);
    if (!layer->m_provider)
        failLayer(vfwError(), 26);
    if (!layer->m_user)
        failLayer(vfwError(), 27);
    return layer->m_provider(y, width, line, header, layer->m_user);
}

void ZImageVirtualLayer::create(const QString& path, const QString& format, int pictureCount, int level)
{
    if (m_file)
        failLayer(vfwError(), 42);
    if (path.isEmpty())
        failLayer(invalidParameter(), 43);
    if (format.isEmpty())
        failLayer(invalidParameter(), 44);
    const QString name = mapFormatName(format);
    zpic::SaveParams params = saveParamsFor(name, level);
    params.flags |= zpic::SaveIccProfile;  // an ICC profile attached to a picture is written
    params.lineProvider = &ZImageVirtualLayer::forwardLine;
    params.lineUser = this;
    zpic::MultiPictureFile* file = nullptr;
    const int result = zpic::fileCreate(&file, path.toUtf8().toStdString(), pictureCount, params);
    if (result != zpic::Ok) {
        m_file = nullptr;
        ensureWritable(path, 100000000, location("ZImageVirtualLayer", 66));
        throwGflError(result, path, location("ZImageVirtualLayer", 68));
    }
    // Set only after success, so a failed create leaves the object closed and ready for another
    // try.
    m_file = file;
    m_path = path;
}

void ZImageVirtualLayer::addPicture(ZImageVirtual* header, zpic::SaveLineProvider provider, void* user)
{
    if (!header || !header->bitmap)
        failLayer(invalidParameter(), 73);
    if (!m_file)
        failLayer(vfwError(), 74);
    if (!provider)
        failLayer(vfwError(), 75);
    if (!user)
        failLayer(vfwError(), 76);
    // Stored before fileAddPicture, since forwardLine reads both; they stay set until the next
    // addPicture.
    m_provider = provider;
    m_user = user;
    const int result = zpic::fileAddPicture(m_file, header->bitmap);
    throwGflError(result, QString(), location("ZImageVirtualLayer", 82));
}

void ZImageVirtualLayer::close()
{
    if (!m_file)
        return;
    zpic::MultiPictureFile* file = m_file;
    // Cleared before the call so that a failed close is not followed by an abandon of the same
    // handle in the destructor.
    m_file = nullptr;
    const int result = zpic::fileClose(file);
    if (result != zpic::Ok) {
        ensureWritable(m_path, 100000000, location("ZImageVirtualLayer", 90));
        throwGflError(result, m_path, location("ZImageVirtualLayer", 91));
    }
}
