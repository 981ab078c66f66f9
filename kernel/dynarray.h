// One-dimensional owning array with a signed 32-bit count.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/check.h"

template <class T>
struct DynArray {
  int32_t count = 0;
  T* ptr = nullptr;

  DynArray() = default;

  // n elements; plain types are left unset, class types default-constructed.
  explicit DynArray(int32_t n) : count(n), ptr(n > 0 ? new T[n] : nullptr) {}

  // Copies exist for plain element types only: an array of differentiable scalars is built
  // once at its final size and never copied.
  DynArray(const DynArray& o) : count(o.count) {
    static_assert(std::is_trivially_copyable<T>::value, "DynArray of this element type is not copyable");
    if (count <= 0) return;
    ptr = new T[count];
    for (int32_t i = 0; i < count; ++i) ptr[i] = o.ptr[i];
  }

  DynArray(DynArray&& o) noexcept : count(o.count), ptr(o.ptr) {
    o.count = 0;
    o.ptr = nullptr;
  }

  // At equal counts the elements are copied in place; otherwise the storage is replaced.
  DynArray& operator=(const DynArray& o) {
    static_assert(std::is_trivially_copyable<T>::value, "DynArray of this element type is not copyable");
    if (this == &o) return *this;
    if (count != o.count) {
      delete[] ptr;
      ptr = nullptr;
      count = o.count;
      if (count > 0) ptr = new T[count];
    }
    for (int32_t i = 0; i < count; ++i) ptr[i] = o.ptr[i];
    return *this;
  }

  DynArray& operator=(DynArray&& o) noexcept {
    if (this == &o) return *this;
    delete[] ptr;
    count = o.count;
    ptr = o.ptr;
    o.count = 0;
    o.ptr = nullptr;
    return *this;
  }

  ~DynArray() { delete[] ptr; }

  T& operator[](int32_t i) { KERNEL_CHECK_INDEX(i, count); return ptr[i]; }
  const T& operator[](int32_t i) const { KERNEL_CHECK_INDEX(i, count); return ptr[i]; }
  T& operator()(int32_t i) { KERNEL_CHECK_INDEX(i, count); return ptr[i]; }
  const T& operator()(int32_t i) const { KERNEL_CHECK_INDEX(i, count); return ptr[i]; }
};
