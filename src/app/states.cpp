// states.cpp — the search index cache of the Store.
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
}

}  // namespace app_lib
