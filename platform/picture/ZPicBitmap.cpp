/*
 * Manages bitmap memory through malloc-based helpers; a Bitmap is constructed inside a raw block,
 * so it must be released with freeBitmap, not delete.
 */
#include "ZPicBitmap.h"

#include <cstdlib>
#include <new>

namespace zpic {

BitmapMetadata::~BitmapMetadata() = default;

void* allocMemory(std::size_t bytes)
{
    return std::malloc(bytes);
}

void freeMemory(void* block)
{
    std::free(block);
}

// On failure the result is null and the old block stays allocated, so keep the old pointer until
// the result is checked.
void* reallocMemory(void* block, std::size_t bytes)
{
    return std::realloc(block, bytes);
}

Bitmap* allocBitmap()
{
    void* raw = allocMemory(sizeof(Bitmap));
    if (!raw)
        return nullptr;
    return new (raw) Bitmap();
}

void freeBitmap(Bitmap* bitmap)
{
    if (!bitmap)
        return;
    // Members go first, while the object is still alive; null buffers are harmless.
    freeMemory(bitmap->data);
    freeMemory(bitmap->colorMap);
    freeMemory(bitmap->comment);
    freeMemory(bitmap->name);
    delete bitmap->metadata;
    bitmap->~Bitmap();
    freeMemory(bitmap);
}

} // namespace zpic
