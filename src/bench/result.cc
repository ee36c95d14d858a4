/*
 * Copies a result so that the copy's targets point at resolvers it owns, not at the source's.
 */
#include "bench/result.h"

#include <map>

namespace tovarix {

std::shared_ptr<const result> snapshotOf(const result& res) {
  auto out = std::make_shared<result>();
  out->intercept = res.intercept;
  out->inject = res.inject;
  out->fam = res.fam;
  out->names = res.names;
  out->from = res.from;
  out->busy = res.busy;
  out->queries = res.queries;
  std::map<const resolver*, const resolver*> copied;
  for (const auto& t : res.targets) {
    auto c = std::make_unique<target>();
    static_cast<destination&>(*c) = *t;
    static_cast<measurements&>(*c) = *t;
    if (t->r) {
      auto [it, fresh] = copied.try_emplace(t->r, nullptr);
      // Targets sharing a resolver share one copy. Its address is kept while more are added, so
      // ownResolvers must not move its elements.
      if (fresh) it->second = &out->ownResolvers.emplace_back(*t->r);
      c->r = it->second;
    }
    out->targets.push_back(std::move(c));
  }
  return out;
}

}  // namespace tovarix
