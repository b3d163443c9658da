#pragma once
// Helpers shared by the table atoms of the sample table: the bytes left inside an atom being
// read, and the row lines of their dumps (ten rows a line).

#include "atoms/MovAtom.h"

#include <cstddef>

namespace Vexan {
namespace MovParserLib {
namespace TableSupport {

// Bytes of the atom that starts at start (stored size size) that lie after the cursor; 0 when
// the cursor already stands at or past its end.
inline uint64_t bytesLeft(const FileBuffer& buffer, int64_t start, uint64_t size)
{
    const int64_t used = buffer.GetPosition() - start;
    if (used < 0 || uint64_t(used) >= size)
        return 0;
    return size - uint64_t(used);
}

// Prints count rows, ten to a line: each line opens with the indent of level, a line feed
// follows every tenth row and the last one. row(printer, i) prints row i without a line break.
template <class Row>
void printRows(AtomPrinter& printer, unsigned level, size_t count, Row row)
{
    for (size_t i = 0; i < count; ++i) {
        if (i % 10 == 0)
            printer.indent(level);
        row(printer, i);
        if (i % 10 == 9 || i + 1 == count)
            printer.text("\n");
    }
}

} // namespace TableSupport
} // namespace MovParserLib
} // namespace Vexan
