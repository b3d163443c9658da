#pragma once
// 'tref': typed references from a track to others; every reference type is a child atom whose
// type is the reference type and whose payload lists track ids.

#include "atoms/MovAtom.h"

#include <vector>

namespace Vexan {
namespace MovParserLib {

class TrackReferenceAtom : public MovAtom
{
public:
    class TrackReferenceTypeAtom : public MovAtom
    {
    public:
        explicit TrackReferenceTypeAtom(uint32_t referenceType = 0) : MovAtom(0, referenceType) {}
        using MovAtom::operator=;

        // Any type; an entry sized below its header or past the buffer is refused.
        Error Read(FileBuffer& buffer) override;
        Error Write(FileBuffer& buffer) override;
        uint64_t GetSize() const override;
        void PrintAtom(AtomPrinter& printer, unsigned level) const override;

        uint32_t GetReferenceType() const { return type; }
        const std::vector<uint32_t>& GetTrackIds() const { return ids; }
        void AddTrackId(uint32_t id) { ids.push_back(id); }

    private:
        std::vector<uint32_t> ids;
    };

    TrackReferenceAtom() : MovAtom(0, fourCC('t', 'r', 'e', 'f')) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Appends trackId to the first entry of that type (a new entry when there is none).
    Error AddReference(uint32_t referenceType, uint32_t trackId);
    // References numbered 0, 1, 2 ... across the entries in file order.
    Error GetReference(uint32_t index, uint32_t* referenceType, uint32_t* trackId) const;

    const std::vector<TrackReferenceTypeAtom>& GetEntries() const { return entries; }

private:
    std::vector<TrackReferenceTypeAtom> entries;
};

} // namespace MovParserLib
} // namespace Vexan
