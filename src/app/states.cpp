// states.cpp — the Store's caches: the search index and the matches of the last query.
#include "app/states.hpp"

namespace app_lib {

const fm_core::SearchIndex& Store::search_index() {
  const std::uint64_t gen = store_gen.load();
  if (!index_ || index_gen_ != gen || index_->count != players.size()) {
    index_ = fm_core::build_search_index(players);
    index_gen_ = gen;
  }
  return *index_;
}

void Store::replace_all(std::vector<fm_core::Player> rows, fm_core::SearchIndex index) {
  players = std::move(rows);
  index_ = std::move(index);
  index_gen_ = store_gen.fetch_add(1) + 1;
  kept_.reset();
}

const std::vector<std::uint32_t>& Store::matches(const fm_core::Query& query) {
  fm_core::Query whole = query;
  whole.offset = 0;
  whole.limit.reset();
  const std::uint64_t gen = store_gen.load();
  if (!kept_ || kept_->gen != gen || !(kept_->query == whole)) {
    kept_.reset();  // the old list goes before the new one is built
    std::vector<std::uint32_t> rows = fm_core::query_matches(players, search_index(), whole);
    kept_ = KeptMatches{gen, std::move(whole), std::move(rows)};
  }
  return kept_->rows;
}

}  // namespace app_lib
