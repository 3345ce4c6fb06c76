// An allocator for the large tables that are filled once at start-up. A fresh block of many
// megabytes costs one page fault for every 4 KiB written to it; on a busy machine those faults
// take as long as filling the table. A block of 2 MiB or more is therefore aligned to 2 MiB and
// offered to the kernel's transparent huge pages, one fault for every 2 MiB. Where the kernel
// keeps no huge pages, the block is used with ordinary pages as before.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace vrn {

inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

template <typename T> class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U> HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < hugePageBytes)
            return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
        const std::size_t rounded = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
        void* block = std::aligned_alloc(hugePageBytes, rounded);
        if (block == nullptr)
            throw std::bad_alloc();
        // Only advice: without huge pages the block still works with small ones.
        madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < hugePageBytes)
            ::operator delete (block, std::align_val_t{alignof(T)});
        else
            std::free(block);
    }

    template <typename U> bool operator==(const HugePageAllocator<U>&) const noexcept { return true; }
};

} // namespace vrn
