#pragma once
// Memory of the image model: bitmap headers, pixel buffers and colour maps come from here, the
// same allocator the picture layer frees bitmaps with. Exhaustion is reported only by a null
// result; callers turn it into their own errors. The position text names the calling place
// (an error location or a bare source name) and is not used by the wrappers.

#include <cstddef>

void* memAlloc(std::size_t bytes, const char* position);
void memFree(void* block, const char* position);
void* memRealloc(void* block, std::size_t bytes);
