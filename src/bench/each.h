#pragma once
// The bounded parallel loop every phase of a run uses.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "roster/target.h"

namespace tovarix {

/// Runs task once per target, at most limit at once, started in a fresh
/// uniformly random order; returns when all have finished.
void each(const std::vector<target*>& targets, std::int64_t limit, const std::function<void(target&)>& task);

/// Runs task(i) once for every i below n, at most limit at once, started in
/// the order of i; returns when all have finished.
void eachIndex(std::size_t n, std::int64_t limit, const std::function<void(std::size_t)>& task);

}  // namespace tovarix
