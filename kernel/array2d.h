// Two-dimensional array stored row after row: element (x, y) is element x + y * width.
#pragma once

#include <cstdint>
#include <utility>

#include "kernel/check.h"
#include "kernel/vec.h"

// Owns its buffer through new[] and delete[]; an empty array has width and height 0 and a null
// ptr.
template <class T>
struct Array2D {
  int32_t width = 0;
  int32_t height = 0;
  T* ptr = nullptr;

  Array2D() = default;

  // Allocates width * height elements; elements of plain types are left unset.
  Array2D(int32_t w, int32_t h) : width(w), height(h), ptr(new T[static_cast<size_t>(w) * h]) {}
  // Takes e[0] as the width and e[1] as the height.
  explicit Array2D(Vec2i size) : Array2D(size.e[0], size.e[1]) {}

  // If either side is not positive, ptr stays null and nothing is copied.
  Array2D(const Array2D& o) : width(o.width), height(o.height) {
    if (width <= 0 || height <= 0) return;
    ptr = new T[static_cast<size_t>(width) * height];
    copyFrom(o);
  }

  // Leaves the source empty, so its destructor deletes nothing.
  Array2D(Array2D&& o) noexcept : width(o.width), height(o.height), ptr(o.ptr) {
    o.width = 0;
    o.height = 0;
    o.ptr = nullptr;
  }

  // At equal sizes the elements are copied into the existing storage; otherwise it is replaced.
  Array2D& operator=(const Array2D& o) {
    // Without this check, a self-assignment at differing sizes would delete the buffer before
    // copying from it.
    if (this == &o) return *this;
    if (width == o.width && height == o.height) {
      if (ptr) copyFrom(o);
      return *this;
    }
    delete[] ptr;
    ptr = nullptr;
    width = o.width;
    height = o.height;
    if (width > 0 && height > 0) {
      ptr = new T[static_cast<size_t>(width) * height];
      copyFrom(o);
    }
    return *this;
  }

  Array2D& operator=(Array2D&& o) noexcept {
    if (this == &o) return *this;
    delete[] ptr;
    width = o.width;
    height = o.height;
    ptr = o.ptr;
    o.width = 0;
    o.height = 0;
    o.ptr = nullptr;
    return *this;
  }

  ~Array2D() { delete[] ptr; }

  T& operator()(int32_t x, int32_t y) {
    KERNEL_CHECK_INDEX(x, width);
    KERNEL_CHECK_INDEX(y, height);
    // Rows are stored one after another, so with width 4 the element (1, 2) is ptr[1 + 2 * 4] =
    // ptr[9].
    return ptr[x + y * width];
  }
  const T& operator()(int32_t x, int32_t y) const {
    KERNEL_CHECK_INDEX(x, width);
    KERNEL_CHECK_INDEX(y, height);
    return ptr[x + y * width];
  }
  T& operator[](int32_t i) { KERNEL_CHECK_INDEX(i, size()); return ptr[i]; }
  const T& operator[](int32_t i) const { KERNEL_CHECK_INDEX(i, size()); return ptr[i]; }

  // The product of the sides; 0 for an empty array.
  int32_t size() const { return width * height; }
  T* data() { return ptr; }
  const T* data() const { return ptr; }

 private:
  void copyFrom(const Array2D& o) {
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) ptr[i] = o.ptr[i];
  }
};
