/*
 * Puts malloc and free behind the global operator new and delete and behind the cJSON hooks, so
 * that a block released on either path goes through Inspect first. A watch object holds no state
 * of its own: it fills the file's pattern, length and hit counter. The length is also the switch,
 * and zero turns the search off.
 */
#include "FreedMemoryWatch.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

constexpr std::size_t kMostPattern = 64;
char g_pattern[kMostPattern];
std::atomic<std::size_t> g_patternLength{0};
std::atomic<int> g_hits{0};

void Inspect(void* block)
{
    const std::size_t n = g_patternLength.load();
    if (block == nullptr || n == 0)
        return;
    // The usable size can exceed the requested one, so leftovers in the slack behind the block are
    // searched too.
    const std::size_t size = malloc_usable_size(block);
    if (size >= n && memmem(block, size, g_pattern, n) != nullptr)
        ++g_hits;
}

void* Allocate(std::size_t n)
{
    // malloc(0) may return null, which operator new would take for exhausted memory.
    return std::malloc(n == 0 ? 1 : n);
}

void Free(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}

void* JsonAllocate(std::size_t n)
{
    return Allocate(n);
}

// The JSON library frees through its hooks; its printer then grows buffers by copying instead of
// realloc, so that every copy it drops is seen here too.
struct JsonHooks {
    JsonHooks()
    {
        cJSON_Hooks hooks{JsonAllocate, Free};
        cJSON_InitHooks(&hooks);
    }
} g_jsonHooks;

}  // namespace

void* operator new(std::size_t n)
{
    if (void* p = Allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    Free(p);
}
void operator delete[](void* p) noexcept
{
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}

FreedMemoryWatch::FreedMemoryWatch(const char* pattern, std::size_t n)
{
    n = n < kMostPattern ? n : kMostPattern;
    std::memcpy(g_pattern, pattern, n);
    g_hits = 0;
    // Set last, because a non-zero length starts the searching and the pattern must be complete by
    // then.
    g_patternLength = n;
}

FreedMemoryWatch::~FreedMemoryWatch()
{
    g_patternLength = 0;
}

int FreedMemoryWatch::Hits() const
{
    return g_hits.load();
}
