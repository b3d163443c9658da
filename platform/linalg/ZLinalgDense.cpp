#include "ZLinalgDense.h"

#include <cstdlib>

namespace zlinalg {

void *alignedAlloc(std::size_t bytes, std::size_t alignment)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return nullptr;
    void *block = nullptr;
    if (posix_memalign(&block, alignment, bytes == 0 ? alignment : bytes) != 0)
        return nullptr;
    return block;
}

void alignedFree(void *block)
{
    std::free(block);
}

} // namespace zlinalg
