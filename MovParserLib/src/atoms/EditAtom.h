#pragma once
// 'edts' with its optional 'elst': which stretch of the media is shown at which movie time.
// The library builds one row at most, or a whole list at once (SetEdits). Version-1 lists (64-bit duration and media time, rows of
// 20 bytes) are read; a list is written as version 0 when every row fits in 32 bits.

#include "atoms/MovAtom.h"

#include <memory>
#include <vector>

namespace Vexan {
namespace MovParserLib {

class EditListAtom : public MovFullAtom
{
public:
    class EditListTableEntry
    {
    public:
        virtual ~EditListTableEntry() = default;
        virtual uint64_t GetSize() const { return 12; }

        MovAtom::Error Read(FileBuffer& buffer, bool wide);
        MovAtom::Error Write(FileBuffer& buffer, bool wide) const;
        void Print(unsigned level) const;
        void PrintToString(std::string* out, unsigned level) const;
        void PrintRow(AtomPrinter& printer) const;
        // The whole part of the unsigned 16.16 rate.
        float Rate() const { return float(mediaRate / 65536u); }
        bool Fits32() const { return trackDuration <= 0xFFFFFFFFull && mediaTime >= INT32_MIN && mediaTime <= INT32_MAX; }

        uint64_t trackDuration = 0;
        int64_t mediaTime = 0;
        uint32_t mediaRate = 0x10000;
    };

    EditListAtom() : MovFullAtom(0, fourCC('e', 'l', 's', 't'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetEntry(uint32_t index, uint64_t* trackDuration, int64_t* mediaTime, float* mediaRate) const;
    // Refused (ERROR_INVALID_OP) when the list already holds a row.
    Error AddEntry(uint64_t trackDuration, int64_t mediaTime, float rate);

    // Replaces every row by the given ones (rate 1).
    void SetEntries(const std::vector<EditListTableEntry>& entries);

    uint32_t GetNumberOfEntries() const { return numberOfEntries; }
    void SetNumberOfEntries(uint32_t n) { numberOfEntries = n; }
    std::vector<EditListTableEntry>& Rows() { return rows; }

private:
    bool wide() const;

    uint32_t numberOfEntries = 0;
    std::vector<EditListTableEntry> rows;
};

class EditAtom : public MovAtom
{
public:
    EditAtom() : MovAtom(0, fourCC('e', 'd', 't', 's')) {}
    EditAtom(const EditAtom& other);
    EditAtom& operator=(const EditAtom& other);
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetTrackDuration(uint32_t index, uint64_t* out) const;
    Error GetMediaTime(uint32_t index, int64_t* out) const;
    Error AddEdit(uint64_t duration);
    Error AddEdit(uint64_t duration, int64_t mediaTime);
    // The whole list: each row's duration (movie units) and media time, in order.
    Error SetEdits(const std::vector<EditListAtom::EditListTableEntry>& rows);

    EditListAtom* GetEditList() const { return editList.get(); }

private:
    std::unique_ptr<EditListAtom> editList;
};

} // namespace MovParserLib
} // namespace Vexan
