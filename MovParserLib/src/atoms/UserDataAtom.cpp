#include "atoms/UserDataAtom.h"

namespace Vexan {
namespace MovParserLib {

namespace {

template <class T>
std::unique_ptr<T> clone(const std::unique_ptr<T>& p)
{
    return p ? std::make_unique<T>(*p) : nullptr;
}

// Reads one known child into slot, replacing the one held before.
template <class T>
MovAtom::Error readChild(FileBuffer& buffer, std::unique_ptr<T>& slot)
{
    auto child = std::make_unique<T>();
    const MovAtom::Error e = child->Read(buffer);
    if (e != MovAtom::ERROR_OKAY)
        return e;
    slot = std::move(child);
    return MovAtom::ERROR_OKAY;
}

void bytesOf(const VexanBytesAtom* atom, const uint8_t** data, uint32_t* length)
{
    if (data)
        *data = atom ? atom->GetBytes() : nullptr;
    if (length)
        *length = atom ? atom->GetLength() : 0;
}

} // namespace

UserDataAtom::UserDataAtom() : MovAtom(0, fourCC('u', 'd', 't', 'a')) {}

UserDataAtom::UserDataAtom(const UserDataAtom& other) : MovAtom(other)
{
    copyFrom(other);
}

UserDataAtom& UserDataAtom::operator=(const UserDataAtom& other)
{
    if (this != &other) {
        MovAtom::operator=(other);
        copyFrom(other);
    }
    return *this;
}

UserDataAtom::~UserDataAtom() = default;

void UserDataAtom::copyFrom(const UserDataAtom& other)
{
    firmware = clone(other.firmware);
    lens = clone(other.lens);
    cameraId = clone(other.cameraId);
    settings = clone(other.settings);
    mediaId = clone(other.mediaId);
    marklets = clone(other.marklets);
    fov = clone(other.fov);
    rigInfo = clone(other.rigInfo);
    shotInfo = clone(other.shotInfo);
    unparsed.clear();
    for (const auto& kept : other.unparsed)
        unparsed.emplace(kept.first, std::make_unique<UnparsedAtom>(*kept.second));
}

void UserDataAtom::clear()
{
    firmware.reset();
    lens.reset();
    cameraId.reset();
    settings.reset();
    mediaId.reset();
    marklets.reset();
    fov.reset();
    rigInfo.reset();
    shotInfo.reset();
    unparsed.clear();
}

MovAtom::Error UserDataAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    if (MovAtom::ReadTyped(buffer, fourCC('u', 'd', 't', 'a')) != ERROR_OKAY)
        return fail(buffer, start);
    if (!fitsBuffer(buffer, start))
        return fail(buffer, start);
    clear();
    const int64_t end = start + int64_t(size);
    while (buffer.GetPosition() < end) {
        const uint32_t childType = buffer.PeekAtomType();
        Error e = ERROR_OKAY;
        switch (childType) {
        case fourCC('C', 'A', 'M', 'E'):
            e = readChild(buffer, cameraId);
            break;
        case fourCC('F', 'I', 'R', 'M'):
            e = readChild(buffer, firmware);
            break;
        case fourCC('F', 'O', 'V', '\0'):
            e = readChild(buffer, fov);
            break;
        case fourCC('V', 'U', 'R', 'I'):
            e = readChild(buffer, rigInfo);
            break;
        case fourCC('V', 'U', 'S', 'I'):
            e = readChild(buffer, shotInfo);
            break;
        case fourCC('M', 'R', 'K', 'T'):
            e = readChild(buffer, marklets);
            break;
        case fourCC('M', 'U', 'I', 'D'):
            e = readChild(buffer, mediaId);
            break;
        case fourCC('S', 'E', 'T', 'T'):
            e = readChild(buffer, settings);
            break;
        case fourCC('L', 'E', 'N', 'S'):
        case fourCC('L', 'e', 'n', 's'):
            e = readChild(buffer, lens);
            break;
        default: {
            auto other = std::make_unique<UnparsedAtom>();
            e = other->Read(buffer);
            if (e == ERROR_ZERO_SIZE_ATOM) {
                // A zero-size child ends the children.
                if (buffer.Seek(end, 0) != GenericBuffer::ERROR_OKAY)
                    return fail(buffer, start);
                return ERROR_OKAY;
            }
            if (e == ERROR_OKAY && !unparsed.count(other->GetType()))
                unparsed.emplace(other->GetType(), std::move(other));
            break;
        }
        }
        if (e != ERROR_OKAY)
            return fail(buffer, start);
    }
    if (buffer.Seek(end, 0) != GenericBuffer::ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY)
        return ERROR_ATOM_WRITE_FAILED;
    MovAtom* ordered[] = {firmware.get(), cameraId.get(), settings.get(), lens.get(),   fov.get(),
                          rigInfo.get(),  shotInfo.get(), marklets.get(), mediaId.get()};
    for (MovAtom* child : ordered)
        if (child && child->Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    for (auto& kept : unparsed)
        if (kept.second->Write(buffer) != ERROR_OKAY)
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

uint64_t UserDataAtom::GetUnparsedSize() const
{
    uint64_t total = 0;
    for (const auto& kept : unparsed)
        total += kept.second->GetSize();
    return total;
}

uint64_t UserDataAtom::GetSize() const
{
    const MovAtom* children[] = {firmware.get(), cameraId.get(), settings.get(), lens.get(),   fov.get(),
                                 rigInfo.get(),  shotInfo.get(), marklets.get(), mediaId.get()};
    uint64_t total = MovAtom::GetSize();
    for (const MovAtom* child : children)
        if (child)
            total += child->GetSize();
    return total + GetUnparsedSize();
}

void UserDataAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "UserData");
    MovAtom::PrintAtom(printer, level + 1);
    const MovAtom* children[] = {firmware.get(), cameraId.get(), settings.get(), lens.get(),   fov.get(),
                                 rigInfo.get(),  shotInfo.get(), marklets.get(), mediaId.get()};
    for (const MovAtom* child : children)
        if (child)
            child->PrintAtom(printer, level + 1);
    for (const auto& kept : unparsed)
        kept.second->PrintAtom(printer, level + 1);
    printer.end(level, "UserData");
}

MovAtom::Error UserDataAtom::GetFirmwareVersion(const char** version) const
{
    if (version)
        *version = firmware ? firmware->GetVersion() : nullptr;
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetCameraID(const uint8_t** data, uint32_t* length) const
{
    bytesOf(cameraId.get(), data, length);
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetCameraSettingsData(const uint8_t** data, uint32_t* length) const
{
    if (data)
        *data = settings ? settings->GetData() : nullptr;
    if (length)
        *length = settings ? settings->GetLength() : 0;
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetLens(const uint8_t** data, uint32_t* length) const
{
    bytesOf(lens.get(), data, length);
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetFOV(const uint8_t** data, uint32_t* length) const
{
    bytesOf(fov.get(), data, length);
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetMediaUniqueId(const uint8_t** data, uint32_t* length) const
{
    bytesOf(mediaId.get(), data, length);
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetCameraSettings(CameraSettingsValues* values) const
{
    if (!values)
        return ERROR_INVALID_ARG;
    if (settings)
        *values = settings->GetValues();
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetRigInfo(RigInfoValues* values) const
{
    if (!rigInfo)
        return ERROR_ATOM_NOT_FOUND;
    if (!values)
        return ERROR_INVALID_ARG;
    *values = rigInfo->GetValues();
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetShotInfo(ShotInfoValues* values) const
{
    if (!shotInfo)
        return ERROR_ATOM_NOT_FOUND;
    if (!values)
        return ERROR_INVALID_ARG;
    *values = shotInfo->GetValues();
    return ERROR_OKAY;
}

MovAtom::Error UserDataAtom::GetMarkletTagCount(uint32_t* count) const
{
    if (count)
        *count = 0;
    if (!marklets)
        return ERROR_ATOM_NOT_FOUND;
    return marklets->GetTagCount(count);
}

MovAtom::Error UserDataAtom::GetMarkletTag(uint32_t index, uint32_t* milliseconds) const
{
    if (milliseconds)
        *milliseconds = 0;
    if (!marklets)
        return ERROR_ATOM_NOT_FOUND;
    return marklets->GetTag(index, milliseconds);
}

MovAtom::Error UserDataAtom::AddMarkletTag(uint32_t count, const uint32_t* times)
{
    if (!marklets)
        return ERROR_ATOM_NOT_FOUND;
    return marklets->SetTags(count, times);
}

MovAtom::Error UserDataAtom::GetUnparsedAtomData(uint32_t atomType, uint8_t* destination, uint64_t capacity,
                                                 uint64_t* outSize) const
{
    const auto found = unparsed.find(atomType);
    if (found == unparsed.end())
        return ERROR_INVALID_ARG;
    return found->second->GetData(destination, capacity, outSize);
}

} // namespace MovParserLib
} // namespace Vexan
