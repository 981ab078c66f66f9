// Inline storage for small growable arrays: a fixed block of N slots inside the owning object,
// an allocator that hands out that block while it is free and falls back to the heap, and a
// growable array with standard amortised growth on top of it.
//
// Elements are trivially copyable (indices, partial derivatives, ray hits): storage changes copy
// them bytewise and nothing is constructed or destroyed in the slots.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "kernel/check.h"

// Heap traffic of every arena allocator in the process. Only the heap path touches these, so the
// inline path stays free of shared writes; tests and benchmarks read them to see the heap rules.
struct ArenaHeapCounters {
  std::atomic<int64_t> allocations{0};
  std::atomic<int64_t> deallocations{0};
};
inline ArenaHeapCounters arenaHeapCounters;

// N slots of T followed by the flag telling whether a buffer occupies them.
template <class T, int N>
struct InlineArena {
  static_assert(std::is_trivially_copyable<T>::value, "arena elements are copied bytewise");
  static_assert(N > 0, "an arena holds at least one slot");

  alignas(T) unsigned char storage[sizeof(T) * N];
  bool inUse;

  // The slots are left uninitialised; only the flag is set.
  InlineArena() : inUse(false) {}
  InlineArena(const InlineArena&) = delete;
  InlineArena& operator=(const InlineArena&) = delete;

  T* slots() { return reinterpret_cast<T*>(storage); }
  const T* slots() const { return reinterpret_cast<const T*>(storage); }
};

// Hands out the arena's slots when the arena is free and large enough, else heap storage.
template <class T, int N>
struct ArenaAllocator {
  InlineArena<T, N>* arena = nullptr;

  // Storage for n elements: the arena's slots when possible, else a heap block.
  T* allocate(size_t n) {
    if (arena != nullptr && !arena->inUse && n <= static_cast<size_t>(N)) {
      arena->inUse = true;
      return arena->slots();
    }
    arenaHeapCounters.allocations.fetch_add(1, std::memory_order_relaxed);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  // Returns storage from allocate: frees the arena or the heap block.
  void deallocate(T* p, size_t /*n*/) {
    if (arena != nullptr && p == arena->slots()) {
      arena->inUse = false;
      return;
    }
    arenaHeapCounters.deallocations.fetch_add(1, std::memory_order_relaxed);
    ::operator delete(p);
  }
};

// Growable array whose storage comes from an ArenaAllocator. It never copies itself: the owner
// (InlineVector) decides how entries move between objects.
template <class T, int N>
struct ArenaVector {
  ArenaAllocator<T, N> allocator;
  T* first = nullptr;
  T* last = nullptr;
  T* endOfCapacity = nullptr;

  explicit ArenaVector(ArenaAllocator<T, N> a) : allocator(a) {}
  ArenaVector(const ArenaVector&) = delete;
  ArenaVector& operator=(const ArenaVector&) = delete;
  ~ArenaVector() { release(); }

  size_t size() const { return static_cast<size_t>(last - first); }
  size_t capacity() const { return static_cast<size_t>(endOfCapacity - first); }
  bool empty() const { return last == first; }
  T* data() { return first; }
  const T* data() const { return first; }
  T* begin() { return first; }
  T* end() { return last; }
  const T* begin() const { return first; }
  const T* end() const { return last; }
  T& operator[](size_t i) {
    KERNEL_CHECK_INDEX(static_cast<int64_t>(i), static_cast<int64_t>(size()));
    return first[i];
  }
  const T& operator[](size_t i) const {
    KERNEL_CHECK_INDEX(static_cast<int64_t>(i), static_cast<int64_t>(size()));
    return first[i];
  }
  T& back() { return last[-1]; }

  // Appends v, growing a full list to max(capacity * 3 / 2, size + 1).
  void push_back(const T& v) {
    if (last == endOfCapacity) grow(size() + 1);
    *last++ = v;
  }
  void pop_back() { --last; }
  void clear() { last = first; }

  // Makes room for n items; existing items are kept.
  void reserve(size_t n) {
    if (n > capacity()) relocate(n);
  }

  // Gives the list the capacity that appending items one by one up to a size of n would leave.
  void growAsAppending(size_t n) {
    while (capacity() < n) grow(capacity() + 1);
  }

  // Sets the size after the caller has written items directly below the capacity.
  void setSize(size_t n) {
    KERNEL_CHECK_INDEX(static_cast<int64_t>(n), static_cast<int64_t>(capacity() + 1));
    last = first + n;
  }

  // Replaces the items by [b, e). A list too small releases its storage first and then takes
  // max(n, capacity * 3 / 2); a list large enough keeps its storage. b must not point into this list.
  void assign(const T* b, const T* e) {
    const size_t n = static_cast<size_t>(e - b);
    if (n > capacity()) {
      const size_t grown = capacity() + capacity() / 2;
      release();
      const size_t cap = n > grown ? n : grown;
      first = allocate(cap);
      endOfCapacity = first + cap;
    }
    if (n > 0) std::memcpy(first, b, n * sizeof(T));
    last = first + n;
  }

  // Gives the storage back and leaves the list empty with no capacity.
  void release() {
    if (first != nullptr) allocator.deallocate(first, capacity());
    first = last = endOfCapacity = nullptr;
  }

 private:
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) {
      std::fprintf(stderr, "ArenaVector: length %zu too large\n", n);
      std::abort();
    }
    return allocator.allocate(n);
  }

  void grow(size_t needed) {
    const size_t grown = capacity() + capacity() / 2;
    relocate(grown > needed ? grown : needed);
  }

  // New storage first, then the copy, then the old storage is released: while the old storage is
  // the arena, the new one is therefore a heap block.
  void relocate(size_t cap) {
    T* p = allocate(cap);
    const size_t n = size();
    if (n > 0) std::memcpy(p, first, n * sizeof(T));
    if (first != nullptr) allocator.deallocate(first, capacity());
    first = p;
    last = p + n;
    endOfCapacity = p + cap;
  }
};

// A growable array with its first N items stored inside the object itself. The allocator points
// into this object, so a copy or move never takes over another object's arena: copies assign the
// entries into fresh storage; moves take over only a heap block.
template <class T, int N>
struct InlineVector {
  InlineArena<T, N> arena;
  ArenaAllocator<T, N> allocator;
  ArenaVector<T, N> items;

  // Empty, with the N arena slots reserved (this takes the arena at once; no heap).
  InlineVector() : allocator{&arena}, items(allocator) {
    // What items.reserve(N) does on a fresh list, without the general path.
    arena.inUse = true;
    items.first = items.last = arena.slots();
    items.endOfCapacity = items.first + N;
  }

  InlineVector(const InlineVector& o) : InlineVector() { items.assign(o.items.first, o.items.last); }

  // Takes over o's heap block when o holds more items than the arena has slots; otherwise copies
  // the items. o is left valid (empty, in its own arena, when its block was taken).
  InlineVector(InlineVector&& o) noexcept : InlineVector() {
    if (o.onHeap() && o.items.size() > static_cast<size_t>(N)) {
      steal(o);
    } else {
      items.assign(o.items.first, o.items.last);
    }
  }

  InlineVector& operator=(const InlineVector& o) {
    if (this != &o) items.assign(o.items.first, o.items.last);
    return *this;
  }

  // Takes over o's heap block when this list could not hold o's items without growing; otherwise
  // copies them into the storage it has.
  InlineVector& operator=(InlineVector&& o) noexcept {
    if (this == &o) return *this;
    if (o.onHeap() && o.items.size() > items.capacity()) {
      steal(o);
    } else {
      items.assign(o.items.first, o.items.last);
    }
    return *this;
  }

  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }
  size_t size() const { return items.size(); }

  // True when the items live in a heap block rather than in the arena.
  bool onHeap() const { return items.first != nullptr && items.first != arena.slots(); }

 private:
  void steal(InlineVector& o) {
    items.release();
    items.first = o.items.first;
    items.last = o.items.last;
    items.endOfCapacity = o.items.endOfCapacity;
    o.items.first = o.items.last = o.items.endOfCapacity = nullptr;
    o.items.reserve(N);
  }
};
