#pragma once
// 'udta': the movie's user data. The camera maker's boxes are kept each in its own class (the
// later of two wins), every other child as an UnparsedAtom (the first of a type wins). Written in
// the fixed order FIRM, CAME, SETT, LENS, FOV, VURI, VUSI, MRKT, MUID, then the other atoms by
// ascending type.

#include "atoms/MovAtom.h"
#include "atoms/UnparsedAtom.h"
#include "atoms/VexanCameraAtoms.h"
#include "atoms/VexanCameraSettingsAtom.h"

#include <map>
#include <memory>

namespace Vexan {
namespace MovParserLib {

class UserDataAtom : public MovAtom
{
public:
    UserDataAtom();
    UserDataAtom(const UserDataAtom& other);
    UserDataAtom& operator=(const UserDataAtom& other);
    ~UserDataAtom() override;
    using MovAtom::operator=;

    // A zero-size child ends the children; a failing child fails the whole read
    // (ERROR_ATOM_READ_FAILED, cursor at the container's start).
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint64_t GetUnparsedSize() const;

    Error GetFirmwareVersion(const char** version) const;
    Error GetCameraID(const uint8_t** data, uint32_t* length) const;
    Error GetCameraSettingsData(const uint8_t** data, uint32_t* length) const;
    Error GetLens(const uint8_t** data, uint32_t* length) const;
    Error GetFOV(const uint8_t** data, uint32_t* length) const;
    Error GetMediaUniqueId(const uint8_t** data, uint32_t* length) const;
    Error GetCameraSettings(CameraSettingsValues* values) const;
    Error GetRigInfo(RigInfoValues* values) const;
    Error GetShotInfo(ShotInfoValues* values) const;
    Error GetMarkletTagCount(uint32_t* count) const;
    Error GetMarkletTag(uint32_t index, uint32_t* milliseconds) const;
    Error AddMarkletTag(uint32_t count, const uint32_t* times);
    Error GetUnparsedAtomData(uint32_t type, uint8_t* destination, uint64_t capacity, uint64_t* outSize) const;

    // The kept atoms by type (for callers that walk them).
    const std::map<uint32_t, std::unique_ptr<UnparsedAtom>>& GetUnparsedAtoms() const { return unparsed; }

private:
    void clear();
    void copyFrom(const UserDataAtom& other);

    std::unique_ptr<VexanFirmwareAtom> firmware;
    std::unique_ptr<VexanCameraLENSAtom> lens;
    std::unique_ptr<VexanCameraIDAtom> cameraId;
    std::unique_ptr<VexanCameraSettingsAtom> settings;
    std::unique_ptr<VexanMediaUniqueIdAtom> mediaId;
    std::unique_ptr<VexanMarkletTagAtom> marklets;
    std::unique_ptr<VexanCameraFOVAtom> fov;
    std::unique_ptr<VexanCameraVURIAtom> rigInfo;
    std::unique_ptr<VexanCameraVUSIAtom> shotInfo;
    std::map<uint32_t, std::unique_ptr<UnparsedAtom>> unparsed;
};

} // namespace MovParserLib
} // namespace Vexan
