/*
 * Replaces the global allocation functions so that heap requests made on a thread can be counted
 * while an AllocationCounter is alive on it. The constructor zeroes and arms a per-thread tally,
 * the replaced functions add to it through noteAllocation, and the destructor disarms it. Both
 * variables belong to the thread, not to the object, so a second counter opened inside the first
 * restarts its tally and ends its counting.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

// With glibc the C allocator itself is wrapped, so the framework's own malloc-based
// buffers are counted too; elsewhere only operator new is.
#if defined(__GLIBC__)
extern "C"
{
// glibc's own entry points; calling malloc from the malloc below would recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size) { noteAllocation(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size) { noteAllocation(); return __libc_calloc (n, size); }
// Counts as one allocation even when the block is resized in place.
void* realloc (void* p, std::size_t size) { noteAllocation(); return __libc_realloc (p, size); }
void* aligned_alloc (std::size_t a, std::size_t size) { noteAllocation(); return __libc_memalign (a, size); }
void* memalign (std::size_t a, std::size_t size) { noteAllocation(); return __libc_memalign (a, size); }
int posix_memalign (void** out, std::size_t a, std::size_t size)
{
    noteAllocation();
    *out = __libc_memalign (a, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}
}
// operator new reaches the wrapped malloc or aligned_alloc, so counting there as well would count
// each request twice.
#define PLUMO_COUNT_IN_NEW 0
#else
#define PLUMO_COUNT_IN_NEW 1
#endif

namespace
{
void* allocate (std::size_t size)
{
    if (PLUMO_COUNT_IN_NEW)
        noteAllocation();
    // malloc (0) may return null, which would be taken for failure here, while operator new must
    // return a non-null pointer.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (PLUMO_COUNT_IN_NEW)
        noteAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
    // 163 / 64 * 64 = 128. Size 0 stays 0, so one whole alignment unit is requested instead.
    size = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, size == 0 ? a : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

std::size_t AllocationCounter::count() const
{
    return allocations;
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// Plain and aligned blocks both come from the malloc family, so free suits every form of delete.
// Releases are not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
