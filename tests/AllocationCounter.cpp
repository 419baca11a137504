#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define DRAVIX_SANITIZED_ALLOCATOR 1
 #endif
#endif

namespace
{
thread_local bool counting = false;
thread_local std::atomic<long> allocations { 0 };

void note()
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if DRAVIX_SANITIZED_ALLOCATOR
// A sanitizer brings its own allocator, which replacing malloc would take away from it: the
// sanitizer tells of every allocation through its hooks instead.
 #include <sanitizer/allocator_interface.h>

namespace
{
void onAllocation (const volatile void*, std::size_t) { note(); }
void onRelease (const volatile void*) {}
[[maybe_unused]] const int hooked = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease);
} // namespace
#else
// Every heap allocation in the process goes through the C allocator (operator new included),
// so counting there also catches the framework's own malloc-based buffers.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        note();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }

    void free (void* p)
    {
        __libc_free (p);
    }
}
#endif

AllocationCounter::AllocationCounter() : counted (&allocations)
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

long AllocationCounter::count() const
{
    return counted->load (std::memory_order_relaxed);
}
