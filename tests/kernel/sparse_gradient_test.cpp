// Sparse gradients and their inline storage: the heap rules seen through the allocator's heap
// counters, copies and moves that never share an arena, and the merges against a dense reference.
#include "kernel/sparse_gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<int32_t, float>>;

SparseGradient makeGradient(const Entries& entries) {
  SparseGradient g;
  for (const auto& e : entries) g.append(e.first, e.second);
  return g;
}

// Gradient with indices 0, step, 2 step, ... and values 1, 2, 3, ...
SparseGradient makeRun(int32_t n, int32_t step = 1) {
  SparseGradient g;
  for (int32_t i = 0; i < n; ++i) g.append(i * step, static_cast<float>(i + 1));
  return g;
}

Entries entriesOf(const SparseGradient& g) {
  Entries out;
  for (int32_t i = 0; i < g.count; ++i) out.emplace_back(g.indices[i], g.values[i]);
  return out;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The gradient's count agrees with both lists and its indices increase strictly.
void expectConsistent(const SparseGradient& g) {
  ASSERT_EQ(static_cast<size_t>(g.count), g.indices.size());
  ASSERT_EQ(static_cast<size_t>(g.count), g.values.size());
  for (int32_t i = 1; i < g.count; ++i) ASSERT_LT(g.indices[i - 1], g.indices[i]);
}

void expectEntries(const SparseGradient& g, const Entries& want) {
  expectConsistent(g);
  ASSERT_EQ(static_cast<size_t>(g.count), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g.indices[i], want[i].first) << "entry " << i;
    EXPECT_TRUE(sameBits(g.values[i], want[i].second))
        << "entry " << i << ": " << g.values[i] << " vs " << want[i].second;
  }
}

template <class V>
bool inOwnArena(const V& v) {
  return v.items.first == v.arena.slots() && v.arena.inUse;
}

// Heap allocations and frees made by arena allocators while the object lives.
struct HeapDelta {
  int64_t allocations0 = arenaHeapCounters.allocations.load();
  int64_t deallocations0 = arenaHeapCounters.deallocations.load();
  int64_t allocations() const { return arenaHeapCounters.allocations.load() - allocations0; }
  int64_t deallocations() const { return arenaHeapCounters.deallocations.load() - deallocations0; }
};

}  // namespace

TEST(SparseGradient, UnitAndEmpty) {
  HeapDelta heap;
  SparseGradient g(7);
  expectEntries(g, {{7, 1.0f}});
  SparseGradient e;
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(e.indices.items.capacity(), 61u);
  EXPECT_TRUE(inOwnArena(e.indices));
  EXPECT_TRUE(inOwnArena(e.values));
  EXPECT_EQ(heap.allocations(), 0);
}

TEST(SparseGradient, SixtyOneEntriesStayInlineAndTheNextMovesToABlockOf91) {
  HeapDelta heap;
  {
    SparseGradient g;
    for (int32_t i = 0; i < 61; ++i) g.append(i, 1.0f);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_TRUE(inOwnArena(g.indices));
    EXPECT_TRUE(inOwnArena(g.values));

    g.append(61, 1.0f);
    EXPECT_EQ(heap.allocations(), 2);  // one block per list
    EXPECT_EQ(g.indices.items.capacity(), 91u);
    EXPECT_EQ(g.values.items.capacity(), 91u);
    EXPECT_TRUE(g.indices.onHeap());
    EXPECT_FALSE(g.indices.arena.inUse);
    EXPECT_FALSE(g.values.arena.inUse);

    for (int32_t i = 62; i < 91; ++i) g.append(i, 1.0f);
    EXPECT_EQ(heap.allocations(), 2);
    g.append(91, 1.0f);  // growth by half: 91 + 45
    EXPECT_EQ(g.values.items.capacity(), 136u);
    EXPECT_EQ(heap.allocations(), 4);
    EXPECT_EQ(heap.deallocations(), 2);
    expectConsistent(g);
  }
  EXPECT_EQ(heap.deallocations(), 4);
}

TEST(SparseGradient, ReleasingAListFreesItsArena) {
  InlineVector<float, 61> v;
  EXPECT_TRUE(v.arena.inUse);
  v.items.release();
  EXPECT_FALSE(v.arena.inUse);
  v.items.reserve(10);  // the arena is free again and large enough
  EXPECT_TRUE(inOwnArena(v));
}

TEST(SparseGradient, CopyOfALargeGradientAllocatesMaxOfCountAnd91) {
  struct Case {
    int32_t count;
    size_t capacity;
    int64_t allocations;
  };
  for (const Case c : {Case{10, 61, 0}, Case{61, 61, 0}, Case{62, 91, 2}, Case{70, 91, 2}, Case{100, 100, 2}}) {
    const SparseGradient g = makeRun(c.count);
    HeapDelta heap;
    SparseGradient copy(g);
    EXPECT_EQ(heap.allocations(), c.allocations) << c.count;
    EXPECT_EQ(copy.indices.items.capacity(), c.capacity) << c.count;
    EXPECT_EQ(copy.values.items.capacity(), c.capacity) << c.count;
    EXPECT_EQ(entriesOf(copy), entriesOf(g));
  }
}

TEST(SparseGradient, AssignmentKeepsStorageThatIsLargeEnough) {
  const SparseGradient big = makeRun(100);
  const SparseGradient small = makeRun(10);
  const SparseGradient bigger = makeRun(120);
  SparseGradient g;
  HeapDelta heap;
  g = big;
  EXPECT_EQ(heap.allocations(), 2);
  EXPECT_TRUE(g.indices.onHeap());
  EXPECT_EQ(g.indices.items.capacity(), 100u);
  EXPECT_EQ(entriesOf(g), entriesOf(big));
  g = small;
  EXPECT_EQ(heap.allocations(), 2);  // the heap lists stay
  EXPECT_TRUE(g.values.onHeap());
  EXPECT_EQ(g.values.items.capacity(), 100u);
  EXPECT_EQ(entriesOf(g), entriesOf(small));
  g = g;  // self-assignment changes nothing
  EXPECT_EQ(entriesOf(g), entriesOf(small));
  // A heap list too small for the source is replaced by max(n, capacity * 3 / 2).
  g = bigger;
  EXPECT_EQ(heap.allocations(), 4);
  EXPECT_EQ(g.indices.items.capacity(), 150u);
  EXPECT_EQ(heap.deallocations(), 2);
}

TEST(SparseGradient, CopiesAndMovesUseTheirOwnStorage) {
  HeapDelta heap;
  SparseGradient target;
  {
    SparseGradient source = makeRun(30);
    SparseGradient copy(source);
    EXPECT_TRUE(inOwnArena(copy.indices));
    EXPECT_TRUE(inOwnArena(copy.values));
    SparseGradient moved(std::move(source));
    EXPECT_TRUE(inOwnArena(moved.indices));
    EXPECT_TRUE(inOwnArena(moved.values));
    target = std::move(moved);
    EXPECT_TRUE(inOwnArena(target.indices));
  }
  // The sources are gone; the sanitizer build would catch any pointer still into them.
  EXPECT_EQ(entriesOf(target), entriesOf(makeRun(30)));
  EXPECT_EQ(heap.allocations(), 0);
}

TEST(SparseGradient, MovesTakeOverLargeHeapBlocks) {
  SparseGradient source = makeRun(100);
  const Entries want = entriesOf(source);
  HeapDelta heap;
  SparseGradient moved(std::move(source));
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_EQ(entriesOf(moved), want);
  // The source is left empty in its own arena.
  EXPECT_EQ(source.count, 0);
  EXPECT_TRUE(inOwnArena(source.indices));
  EXPECT_TRUE(inOwnArena(source.values));
  source.append(3, 1.0f);
  expectEntries(source, {{3, 1.0f}});

  SparseGradient target = makeRun(5);
  target = std::move(moved);
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_EQ(entriesOf(target), want);
  EXPECT_EQ(moved.count, 0);
  expectConsistent(moved);
}

TEST(SparseGradient, OtherInstancesOfTheArena) {
  struct Hit {
    float t, u, v;
    uint32_t id;
  };
  HeapDelta heap;
  InlineVector<Hit, 128> hits;
  for (uint32_t i = 0; i < 128; ++i) hits.items.push_back(Hit{float(i), 0.0f, 0.0f, i});
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_TRUE(inOwnArena(hits));
  hits.items.push_back(Hit{128.0f, 0.0f, 0.0f, 128});
  EXPECT_EQ(heap.allocations(), 1);
  EXPECT_EQ(hits.items.capacity(), 192u);
  EXPECT_FALSE(hits.arena.inUse);
  for (uint32_t i = 0; i < 129; ++i) EXPECT_EQ(hits[i].id, i);
}

TEST(SparseGradient, WorkedValues) {
  struct Case {
    Entries a, b;
    bool subtract;
    Entries want;
  };
  const Case cases[] = {
      {{{2, 1.0f}, {5, 3.0f}}, {{5, -3.0f}, {7, 4.0f}}, false, {{2, 1.0f}, {5, 0.0f}, {7, 4.0f}}},
      {{{1, 2.0f}}, {{0, 1.0f}, {1, 2.0f}}, true, {{0, -1.0f}, {1, 0.0f}}},
      {{}, {{3, 0.0f}}, true, {{3, -0.0f}}},
      {{}, {}, false, {}},
      {{}, {}, true, {}},
      {{{4, 2.5f}}, {}, false, {{4, 2.5f}}},
      {{{4, 2.5f}}, {}, true, {{4, 2.5f}}},
      {{}, {{4, 2.5f}}, false, {{4, 2.5f}}},
  };
  for (const Case& c : cases) {
    const SparseGradient a = makeGradient(c.a), b = makeGradient(c.b);
    expectEntries(c.subtract ? a - b : a + b, c.want);
    EXPECT_EQ(entriesOf(a), c.a);  // operands unchanged
    EXPECT_EQ(entriesOf(b), c.b);
  }
}

TEST(SparseGradient, ScalingAndNegationKeepEveryEntry) {
  const SparseGradient a = makeGradient({{1, 2.0f}, {3, -4.0f}, {9, 0.0f}});
  expectEntries(a * 0.0f, {{1, 0.0f}, {3, -0.0f}, {9, 0.0f}});
  expectEntries(-0.5f * a, {{1, -1.0f}, {3, 2.0f}, {9, -0.0f}});
  expectEntries(a / 4.0f, {{1, 0.5f}, {3, -1.0f}, {9, 0.0f}});
  expectEntries(-a, {{1, -2.0f}, {3, 4.0f}, {9, -0.0f}});
  // Division multiplies by the reciprocal.
  const SparseGradient b = makeGradient({{0, 1.0f}});
  expectEntries(b / 3.0f, {{0, (1.0f / 3.0f) * 1.0f}});
}

// Random operand pairs of the shapes that take different paths through the merge: independent
// random sets, a whole run of indices with a subset of it (either side), equal sets, disjoint runs.
struct RandomPairs {
  static constexpr int32_t kRange = 160;
  std::mt19937 rng{12345};
  std::uniform_real_distribution<float> value{-4.0f, 4.0f};

  SparseGradient randomSet(int32_t n, float fill) {
    SparseGradient g;
    std::bernoulli_distribution take(fill);
    for (int32_t i = 0; i < kRange && g.count < n; ++i)
      if (take(rng)) g.append(i, value(rng));
    return g;
  }
  SparseGradient run(int32_t first, int32_t n) {
    SparseGradient g;
    for (int32_t i = 0; i < n; ++i) g.append(first + i, value(rng));
    return g;
  }
  SparseGradient subsetOf(const SparseGradient& of, float fill) {
    SparseGradient g;
    std::bernoulli_distribution take(fill);
    for (int32_t i = 0; i < of.count; ++i)
      if (take(rng)) g.append(of.indices[i], value(rng));
    return g;
  }
  SparseGradient sameIndices(const SparseGradient& of) { return subsetOf(of, 1.0f); }

  std::pair<SparseGradient, SparseGradient> next(int trial) {
    std::uniform_int_distribution<int32_t> size(0, 90), start(0, 60);
    std::uniform_real_distribution<float> fill(0.05f, 0.9f);
    switch (trial % 5) {
      case 0:
        return {randomSet(size(rng), fill(rng)), randomSet(size(rng), fill(rng))};
      case 1: {
        SparseGradient a = run(start(rng), size(rng));
        SparseGradient b = subsetOf(a, fill(rng));
        return {std::move(a), std::move(b)};
      }
      case 2: {
        SparseGradient b = run(start(rng), size(rng));
        SparseGradient a = subsetOf(b, fill(rng));
        return {std::move(a), std::move(b)};
      }
      case 3: {
        SparseGradient a = randomSet(size(rng), fill(rng));
        SparseGradient b = sameIndices(a);
        return {std::move(a), std::move(b)};
      }
      default: {
        const int32_t n = size(rng) / 2;
        return {run(0, n), run(n + 3, size(rng) / 2)};
      }
    }
  }
};

// Reference for sx * a + sy * b by a dense table; at shared indices (sy * b) + (sx * a).
SparseGradient referenceCombination(const SparseGradient& a, float sx, const SparseGradient& b, float sy) {
  constexpr int32_t kRange = RandomPairs::kRange;
  std::vector<float> va(kRange), vb(kRange);
  std::vector<bool> ia(kRange, false), ib(kRange, false);
  for (int32_t i = 0; i < a.count; ++i) ia[a.indices[i]] = true, va[a.indices[i]] = a.values[i];
  for (int32_t i = 0; i < b.count; ++i) ib[b.indices[i]] = true, vb[b.indices[i]] = b.values[i];
  SparseGradient want;
  for (int32_t i = 0; i < kRange; ++i) {
    if (ia[i] && ib[i]) {
      want.append(i, (sy * vb[i]) + (sx * va[i]));
    } else if (ia[i]) {
      want.append(i, sx * va[i]);
    } else if (ib[i]) {
      want.append(i, sy * vb[i]);
    }
  }
  return want;
}

// Merges of random gradients, small and beyond the arena, against the dense reference; a fresh
// result's storage matches a gradient built by appending the same entries one by one.
TEST(SparseGradient, MergesMatchADenseReference) {
  RandomPairs pairs;
  std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
  for (int trial = 0; trial < 600; ++trial) {
    const auto [a, b] = pairs.next(trial);
    for (bool subtract : {false, true}) {
      // Difference: an entry only in b is b's value with its sign flipped, shared ones a - b.
      const SparseGradient want = referenceCombination(a, 1.0f, b, subtract ? -1.0f : 1.0f);
      HeapDelta heap;
      const SparseGradient got = subtract ? a - b : a + b;
      expectEntries(got, entriesOf(want));
      if (a.count > 0 && b.count > 0) {
        EXPECT_EQ(got.indices.items.capacity(), want.indices.items.capacity());
        EXPECT_EQ(got.values.items.capacity(), want.values.items.capacity());
      }
      if (got.count <= 61) {
        EXPECT_EQ(heap.allocations(), 0);
      }
    }
    // The scaled form behind the product and quotient rules.
    const float sx = scale(pairs.rng), sy = scale(pairs.rng);
    expectEntries(combineGradients(a, sx, b, sy), entriesOf(referenceCombination(a, sx, b, sy)));
  }
}

// In-place accumulation gives the merged sum and ends with the storage that assigning the merged
// sum (a temporary, so moved) would leave.
TEST(SparseGradient, InPlaceSumMatchesTheMergedSum) {
  RandomPairs pairs;
  for (int trial = 0; trial < 600; ++trial) {
    auto [a, b] = pairs.next(trial);
    const SparseGradient want = a + b;
    SparseGradient assigned(a);
    assigned = a + b;
    const size_t capacity = assigned.indices.items.capacity();
    addGradientInPlace(a, b);
    expectEntries(a, entriesOf(want));
    EXPECT_EQ(a.indices.items.capacity(), capacity);
    EXPECT_EQ(a.values.items.capacity(), assigned.values.items.capacity());
  }
  // Adding a gradient to itself doubles it.
  SparseGradient g = makeGradient({{1, 1.5f}, {4, -2.0f}});
  addGradientInPlace(g, g);
  expectEntries(g, {{1, 3.0f}, {4, -4.0f}});
}
