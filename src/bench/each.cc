#include "bench/each.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>

namespace tovarix {

void each(const std::vector<target*>& targets, std::int64_t limit, const std::function<void(target&)>& task) {
  std::vector<std::size_t> order(targets.size());
  std::iota(order.begin(), order.end(), 0);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::shuffle(order.begin(), order.end(), rng);
  eachIndex(order.size(), limit, [&](std::size_t i) { task(*targets[order[i]]); });
}

void eachIndex(std::size_t n, std::int64_t limit, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  // `limit` workers take the indices in turn: the same as starting one task
  // per index behind a semaphore, without a thread each.
  const auto workers = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, static_cast<std::int64_t>(n)));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) task(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
}

}  // namespace tovarix
