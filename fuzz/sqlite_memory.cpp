// The system's SQLite is built without its lookaside, so every small object
// it makes (a token, an expression node, a cursor) is a heap allocation of its
// own. Under ASan each of them goes through the quarantine and comes back on
// memory not touched for long, which cost a database fuzz target more than
// SQLite's work itself.
//
// Here a freed block waits in a queue of its size and is handed out again
// only after kDelay more blocks of that size were freed: until then it is
// poisoned, so that a use after free is still reported. A block in use is
// poisoned past the size asked for, so that a read or write beyond it is too.
// Every block is a heap allocation of its own, so a block that SQLite or its
// caller never gives back is still a leak to LeakSanitizer.
#include "sqlite_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sanitizer/asan_interface.h>
#include <sqlite3.h>

namespace hx::fuzz {

namespace {

constexpr size_t kStep = 16;         // block sizes step by this
constexpr size_t kMaxQueued = 1024;  // larger blocks go back to the heap at once
constexpr size_t kSizes = kMaxQueued / kStep;
// Blocks of a size freed after one before it is used again. Until a queue
// holds that many, its size takes new blocks from the heap, and libFuzzer
// checks for leaks after an input that allocated more than it freed: more
// sizes or a longer wait cost more of those checks.
constexpr size_t kDelay = 32;
constexpr size_t kMaxWaiting = 1024;  // per size; beyond it the oldest goes back to the heap

// Before each block, poisoned: its capacity and the size handed out. Its
// size keeps the blocks as aligned as the heap's.
struct Header {
  uint64_t m_nCapacity;
  uint64_t m_nSize;
};
static_assert(sizeof(Header) == 16);

// The blocks of one size that wait, oldest first. Their addresses stay out
// of the poisoned blocks, where LeakSanitizer would not look for them.
struct Queue {
  Header* m_aBlocks[kMaxWaiting];
  size_t m_nOldest = 0;
  size_t m_nWaiting = 0;
};

std::mutex g_lock;  // SQLite allocates from any thread that uses it
Queue g_queues[kSizes];

size_t Rounded(size_t n, size_t step) { return (n + step - 1) / step * step; }

// The header is poisoned for the caller's code; only these touch it.
__attribute__((no_sanitize("address"))) uint64_t Load(const uint64_t* field) { return *field; }
__attribute__((no_sanitize("address"))) void Store(uint64_t* field, uint64_t value) { *field = value; }

Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }
void* PayloadOf(Header* h) { return reinterpret_cast<char*>(h) + sizeof(Header); }

Header* TakeWaiting(size_t capacity) {
  if (capacity > kMaxQueued) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  Queue& queue = g_queues[capacity / kStep - 1];
  if (queue.m_nWaiting <= kDelay) return nullptr;
  Header* h = queue.m_aBlocks[queue.m_nOldest];
  queue.m_nOldest = (queue.m_nOldest + 1) % kMaxWaiting;
  --queue.m_nWaiting;
  return h;
}

// A block of capacity bytes with size of them usable: one that waited is
// poisoned all through, a new one not at all.
void* HandOut(Header* h, size_t capacity, size_t size, bool waited) {
  Store(&h->m_nCapacity, capacity);
  Store(&h->m_nSize, size);
  char* p = static_cast<char*>(PayloadOf(h));
  if (waited)
    ASAN_UNPOISON_MEMORY_REGION(p, size);
  else if (size < capacity)
    ASAN_POISON_MEMORY_REGION(p + size, capacity - size);
  return p;
}

void* Malloc(int n) {
  if (n <= 0) return nullptr;
  const size_t size = Rounded(static_cast<size_t>(n), 8);  // as SQLite's own allocator rounds
  const size_t capacity = Rounded(size, kStep);
  if (Header* h = TakeWaiting(capacity)) return HandOut(h, capacity, size, true);
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + capacity));
  if (!h) return nullptr;
  ASAN_POISON_MEMORY_REGION(h, sizeof(Header));
  return HandOut(h, capacity, size, false);
}

void Free(void* p) {
  if (!p) return;
  Header* h = HeaderOf(p);
  const size_t capacity = Load(&h->m_nCapacity);
  if (capacity > kMaxQueued) {
    std::free(h);
    return;
  }
  ASAN_POISON_MEMORY_REGION(p, capacity);
  Header* oldest = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Queue& queue = g_queues[capacity / kStep - 1];
    if (queue.m_nWaiting == kMaxWaiting) {
      oldest = queue.m_aBlocks[queue.m_nOldest];
      queue.m_nOldest = (queue.m_nOldest + 1) % kMaxWaiting;
      --queue.m_nWaiting;
    }
    queue.m_aBlocks[(queue.m_nOldest + queue.m_nWaiting++) % kMaxWaiting] = h;
  }
  std::free(oldest);
}

int Size(void* p) { return p ? static_cast<int>(Load(&HeaderOf(p)->m_nSize)) : 0; }

void* Realloc(void* p, int n) {
  if (!p) return Malloc(n);
  if (n <= 0) {
    Free(p);
    return nullptr;
  }
  Header* h = HeaderOf(p);
  const size_t capacity = Load(&h->m_nCapacity);
  const size_t used = Load(&h->m_nSize);
  const size_t size = Rounded(static_cast<size_t>(n), 8);
  // Within its block, unless a large one would keep more than twice what it
  // holds.
  if (size <= capacity && (capacity <= kMaxQueued || size * 2 > capacity)) {
    Store(&h->m_nSize, size);
    if (size > used)
      ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(p) + used, size - used);
    else if (size < used)
      ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, used - size);
    return p;
  }
  void* q = Malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(used, size));
  Free(p);
  return q;
}

int Roundup(int n) { return static_cast<int>(Rounded(static_cast<size_t>(n), 8)); }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

}  // namespace

bool UseSqliteMemory() {
  static const sqlite3_mem_methods methods{Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

}  // namespace hx::fuzz
