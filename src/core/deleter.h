#pragma once
// One owner per C handle: unique_ptr<T, Deleter<free_function>>.

namespace tovarix {

template <auto Fn>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Fn(p); }
};

}  // namespace tovarix
