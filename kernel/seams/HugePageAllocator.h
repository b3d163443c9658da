#pragma once
// An allocator for the large flat arrays of the max-flow solver: blocks of 2 MiB and more are
// aligned to 2 MiB and their whole huge pages asked to be backed by huge pages, so that random
// walks over millions of nodes miss the TLB far less often. The rest of such a block (less than
// 2 MiB) keeps small pages: a huge page there would hold up to 2 MiB that the array never uses.
// Smaller blocks come from operator new, aligned to a cache line.

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

template <class T>
struct HugePageAllocator
{
    using value_type = T;

    static constexpr std::size_t kHugePage = std::size_t(1) << 21;
    static constexpr std::size_t kLine = 64; // smaller blocks start a cache line
    static constexpr std::size_t kPage = 4096;

    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > (std::size_t(-1) - kHugePage) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage)
            return static_cast<T*>(::operator new(bytes, std::align_val_t(kLine)));
        void* p = nullptr;
        if (posix_memalign(&p, kHugePage, (bytes + kPage - 1) & ~(kPage - 1)) != 0 || !p)
            throw std::bad_alloc();
        // Only advice: without huge pages the block works the same.
        madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kHugePage)
            ::operator delete(p, std::align_val_t(kLine));
        else
            std::free(p);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept
    {
        return false;
    }
};
