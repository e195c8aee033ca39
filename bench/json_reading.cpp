// bench/json_reading.cpp — the JSON reader on large flat texts: an array of n empty objects and
// one of 4n, read as a saved filter's payload (filter_import, against a fresh journal), as a call
// body under a key the command never reads (the host's argument parse) and as the players of an
// edit pack. Prints each time (best of the repetitions) and the ratio of 4n to n: about 4 when
// reading is linear in the text, about 16 when it is quadratic. Prints figures only.
// Usage: bench_json_reading [n] [repetitions]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/saved_filters.hpp"
#include "fm_core/storage/journal_db.hpp"
#include "host/request_rules.hpp"

#include "bench_clock.hpp"

namespace {

using bench::Clock;
using bench::ms_since;

// "[{},{},...]" with `count` objects.
std::string empty_objects(std::size_t count) {
  std::string text = "[";
  text.reserve(3 * count + 2);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  text += ']';
  return text;
}

struct Reader {
  const char* name;
  std::function<std::string(const std::string& objects)> text;
  std::function<bool(const std::string& text)> read;  // true when the reader answered as expected
};

double best_ms(const Reader& reader, const std::string& text, int repetitions) {
  double best = 0;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    const bool answered = reader.read(text);
    const double ms = ms_since(start);
    if (!answered) std::printf("  %s: unexpected answer\n", reader.name);
    best = r == 0 ? ms : std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  char folder_pattern[] = "/tmp/bench-json-reading.XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(folder_pattern);
  auto journal = fm_core::open_journal(folder / "journal.db");
  if (!journal) {
    std::printf("cannot open a journal: %s\n", journal.error().text().c_str());
    return 1;
  }
  const std::vector<fm_core::Player> one_player(1);

  const std::vector<Reader> readers = {
      {"filter_import payload",
       [](const std::string& objects) {
         return R"({"name":"big","version":1,"payload":{"rows":)" + objects + "}}";
       },
       [&](const std::string& text) {
         // Read whole, then refused by its size once written out.
         auto saved = fm_core::import_filter(*journal, text, true);
         return !saved && saved.error().text() == "payload_too_large";
       }},
      {"call body, unread key",
       [](const std::string& objects) { return R"({"q":{},"unused":)" + objects + "}"; },
       [](const std::string& text) {
         return app_lib::host::call_arguments("search", text).has_value();
       }},
      {"edit pack players",
       [](const std::string& objects) {
         return R"({"format":"ploverstack/edit-pack","players":)" + objects + R"(,"version":1})";
       },
       [&](const std::string& text) {
         // Read whole, then refused at its first entry, which has no name.
         return !fm_core::import_edit_pack(one_player, text).has_value();
       }},
  };

  std::printf("JSON reading of n and 4n empty objects (best of %d)\n", repetitions);
  for (const Reader& reader : readers) {
    const std::string small = reader.text(empty_objects(n));
    const std::string large = reader.text(empty_objects(4 * n));
    const double small_ms = best_ms(reader, small, repetitions);
    const double large_ms = best_ms(reader, large, repetitions);
    std::printf("%-24s n=%zu (%zu bytes) %9.1f ms   4n=%zu (%zu bytes) %9.1f ms   ratio %.2f\n",
                reader.name, n, small.size(), small_ms, 4 * n, large.size(), large_ms,
                large_ms / small_ms);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
