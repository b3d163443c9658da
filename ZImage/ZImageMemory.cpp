/*
 * Three thin wrappers pass size and block through unchanged and hand back the allocator's result
 * unchecked.
 */
#include "ZImageMemory.h"

#include "ZPicBitmap.h"

void* memAlloc(std::size_t bytes, const char* /*position*/)
{
    return zpic::allocMemory(bytes);
}

void memFree(void* block, const char* /*position*/)
{
    zpic::freeMemory(block);
}

void* memRealloc(void* block, std::size_t bytes)
{
    return zpic::reallocMemory(block, bytes);
}
