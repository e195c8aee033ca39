// snapshot_read.cpp — reads one stored snapshot's player rows for the comparison. The identity
// order comes from one pass over the snapshot's entries of the snap_player_key index (it holds
// the rowid, so no table row is touched); the rows themselves are read in table order within
// their rowid range, which is several times faster than one random table lookup per row
// through the index (a snapshot's rows were inserted in one transaction and sit side by side).
// A large snapshot's range is read in pieces side by side, each on a read-only connection of
// its own without SQLite's per-call mutex. The common case is a few thousand rows in one piece;
// the worst case some hundreds of thousands in four. Called by the comparison on a blocking-pool
// worker; writes nothing.
#include "snapshot_read.hpp"

#include <algorithm>
#include <future>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core::snapshot_read {
namespace {

constexpr const char* kLayoutMismatch = "layout_mismatch";

// The rowids of one snapshot's rows in identity order.
constexpr const char* kSelectRowidsInOrder =
    "SELECT rowid FROM snap_player WHERE snapshot_id=?1 ORDER BY last_name, first_name, birth";
// The rows of one rowid range in table order.
constexpr const char* kSelectRowsInRange =
    "SELECT first_name, last_name, birth, team, ca, pa, est_value, attrs, rowid "
    "FROM snap_player NOT INDEXED WHERE rowid BETWEEN ?2 AND ?3 AND snapshot_id=?1";

// A list never reserved beyond a few million entries (the stored count may be damaged).
std::size_t reserve_size(std::int64_t expected_rows) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(expected_rows, 0, 1 << 22));
}

// The attrs record of the current row copied into `out`: "layout_mismatch" for a blob of
// another length or layout, a read failure for a value that is not a blob.
Status read_attrs(sqlite3_stmt* s, std::array<std::uint8_t, AttrsBlob::kSize>& out) {
  if (sqlite3_column_type(s, 7) != SQLITE_BLOB) {
    auto wrong = column_blob(s, 7);  // words the type fault like every other read
    if (!wrong) return fail(std::move(wrong).error());
    return fail(kLayoutMismatch);
  }
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 7));
  const int n = sqlite3_column_bytes(s, 7);
  if (p == nullptr || n != static_cast<int>(AttrsBlob::kSize)) return fail(kLayoutMismatch);
  if (!attrs_blob_values(std::span<const std::uint8_t>(p, AttrsBlob::kSize))) {
    return fail(kLayoutMismatch);
  }
  std::copy(p, p + AttrsBlob::kSize, out.begin());
  return ok();
}

// One rowid range's rows in table order, with their rowids.
struct Piece {
  std::vector<KeyedRow> rows;
  std::vector<std::int64_t> rowids;
};

// The rows of snapshot `id` with rowids in [lo, hi]. Errors are "layout_mismatch" or SQLite's
// text, not yet reported.
Result<Piece> read_piece(sqlite3* db, std::int64_t id, std::int64_t lo, std::int64_t hi,
                         std::int64_t expected_rows) {
  auto stmt = sqlite_prepare(db, kSelectRowsInRange);
  if (!stmt) return fail(std::move(stmt).error());
  sqlite3_stmt* s = stmt->get();
  for (auto b : {bind_int64(s, 1, id), bind_int64(s, 2, lo), bind_int64(s, 3, hi)}) {
    if (!b) return fail(std::move(b).error());
  }
  Piece piece;
  piece.rows.reserve(reserve_size(expected_rows));
  piece.rowids.reserve(reserve_size(expected_rows));
  for (;;) {
    auto more = step_row(s);
    if (!more) return fail(std::move(more).error());
    if (!*more) return piece;
    KeyedRow& r = piece.rows.emplace_back();
    if (auto st = read_attrs(s, r.row.attrs); !st) return fail(std::move(st).error());
    for (auto [col, field] : {std::pair{0, &r.id.first_name}, {1, &r.id.last_name},
                              {2, &r.id.birth}}) {
      auto text = column_text(s, col);
      if (!text) return fail(std::move(text).error());
      *field = std::move(*text);
    }
    auto team = column_opt_text(s, 3);
    if (!team) return fail(std::move(team).error());
    r.row.team = std::move(*team);
    for (auto [col, field] : {std::pair{4, &r.row.ca}, {5, &r.row.pa}, {6, &r.row.est_value}}) {
      auto v = column_opt_int64(s, col);
      if (!v) return fail(std::move(v).error());
      *field = *v;
    }
    piece.rowids.push_back(sqlite3_column_int64(s, 8));
  }
}

// The rowids of snapshot `id` in identity order; SQLite's text on failure, not yet reported.
Result<std::vector<std::int64_t>> rowids_in_order(sqlite3* db, std::int64_t id,
                                                  std::int64_t expected_rows) {
  auto stmt = sqlite_prepare(db, kSelectRowidsInOrder);
  if (!stmt) return fail(std::move(stmt).error());
  sqlite3_stmt* s = stmt->get();
  if (auto b = bind_int64(s, 1, id); !b) return fail(std::move(b).error());
  std::vector<std::int64_t> rowids;
  rowids.reserve(reserve_size(expected_rows));
  for (;;) {
    auto more = step_row(s);
    if (!more) return fail(std::move(more).error());
    if (!*more) return rowids;
    auto rowid = column_int64(s, 0);
    if (!rowid) return fail(std::move(rowid).error());
    rowids.push_back(*rowid);
  }
}

Unexpected reported(const Error& e) {
  if (e.code == kLayoutMismatch) return fail(kLayoutMismatch);
  return fail(report_diff_storage_error(e.code));
}

// Reads [lo, hi] in `pieces` equal rowid spans, pieces after the first on readers of their own
// beside the first; the pieces in rowid order. Errors as read_piece (the first piece's first).
Result<std::vector<Piece>> read_range(sqlite3* db, const std::string& file, std::int64_t id,
                                     std::int64_t lo,
                         std::int64_t hi, std::int64_t expected_rows, std::size_t pieces) {
  const std::uint64_t width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  pieces = static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, width));
  const std::uint64_t step = width / pieces;
  const auto bounds = [&](std::size_t k) {
    const std::int64_t first = lo + static_cast<std::int64_t>(step * k);
    const std::int64_t last = k + 1 == pieces ? hi : first + static_cast<std::int64_t>(step) - 1;
    return std::pair{first, last};
  };
  const std::int64_t per_piece = expected_rows / static_cast<std::int64_t>(pieces) + 1;

  std::vector<std::optional<Result<Piece>>> read(pieces);
  std::vector<SqliteDb> readers(pieces);
  std::vector<std::future<void>> running;
  for (std::size_t k = 1; k < pieces; ++k) {
    readers[k] = open_reader(file);
    if (!readers[k]) continue;
    try {
      running.push_back(std::async(std::launch::async, [&, k] {
        const auto [first, last] = bounds(k);
        read[k] = read_piece(readers[k].get(), id, first, last, per_piece);
      }));
    } catch (const std::system_error&) {
      readers[k].reset();  // no thread to be had: read on `db` below
    }
  }
  {
    const auto [first, last] = bounds(0);
    read[0] = read_piece(db, id, first, last, per_piece);
  }
  for (auto& f : running) f.get();
  for (std::size_t k = 1; k < pieces; ++k) {
    if (read[k]) continue;
    const auto [first, last] = bounds(k);
    read[k] = read_piece(db, id, first, last, per_piece);
  }

  std::vector<Piece> pieces_read;
  pieces_read.reserve(pieces);
  for (auto& piece : read) {
    if (!*piece) return fail(std::move(*piece).error());
    pieces_read.push_back(std::move(**piece));
  }
  return pieces_read;
}

// The positions in `rowids` (ascending) of the rowids in `in_order`, or none when one is
// missing. Rowids one after the other (the usual case) are placed without a search.
std::optional<std::vector<std::uint32_t>> positions_of(const std::vector<std::int64_t>& in_order,
                                                       const std::vector<std::int64_t>& rowids) {
  if (in_order.size() != rowids.size() || !std::is_sorted(rowids.begin(), rowids.end())) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> order;
  order.reserve(in_order.size());
  const bool dense = rowids.empty() || static_cast<std::uint64_t>(rowids.back()) -
                                                   static_cast<std::uint64_t>(rowids.front()) ==
                                               rowids.size() - 1;
  for (const std::int64_t rowid : in_order) {
    std::size_t at = 0;
    if (dense) {
      at = static_cast<std::size_t>(static_cast<std::uint64_t>(rowid) -
                                    static_cast<std::uint64_t>(rowids.front()));
    } else {
      at = static_cast<std::size_t>(std::lower_bound(rowids.begin(), rowids.end(), rowid) -
                                    rowids.begin());
    }
    if (at >= rowids.size() || rowids[at] != rowid) return std::nullopt;
    order.push_back(static_cast<std::uint32_t>(at));
  }
  return order;
}

}  // namespace

int compare_identity(const Identity& x, const Identity& y) {
  if (const int c = x.last_name.compare(y.last_name); c != 0) return c;
  if (const int c = x.first_name.compare(y.first_name); c != 0) return c;
  return x.birth.compare(y.birth);
}

SqliteDb open_reader(const std::string& file) {
  if (file.empty()) return {};
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return {};
  sqlite3_busy_timeout(db.get(), kSnapshotBusyTimeoutMs);
  return db;
}

std::size_t default_read_pieces(std::int64_t rows) {
  constexpr std::int64_t kMinRowsPerPiece = 12000;
  constexpr std::size_t kMaxPieces = 4;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t by_cores = std::clamp<std::size_t>(cores / 2, 1, kMaxPieces);
  const std::int64_t by_rows = std::max<std::int64_t>(1, rows / kMinRowsPerPiece);
  return std::min(by_cores, static_cast<std::size_t>(std::min<std::int64_t>(by_rows, kMaxPieces)));
}

Result<SortedRows> read_sorted_rows(sqlite3* db, const std::string& file, std::int64_t id,
                                    std::int64_t expected_rows, std::size_t pieces) {
  auto in_order = rowids_in_order(db, id, expected_rows);
  if (!in_order) return reported(in_order.error());
  if (in_order->empty()) return SortedRows{};
  const auto [lo, hi] = std::minmax_element(in_order->begin(), in_order->end());
  auto read = read_range(db, file, id, *lo, *hi, expected_rows, pieces);
  if (!read) return reported(read.error());
  // Every row in stored order, by pointer, with its rowid.
  std::vector<KeyedRow*> rows;
  std::vector<std::int64_t> rowids;
  std::size_t total = 0;
  for (const Piece& piece : *read) total += piece.rows.size();
  rows.reserve(total);
  rowids.reserve(total);
  SortedRows out;
  for (Piece& piece : *read) {
    for (KeyedRow& row : piece.rows) rows.push_back(&row);
    rowids.insert(rowids.end(), piece.rowids.begin(), piece.rowids.end());
    out.pieces.push_back(std::move(piece.rows));  // the rows stay where they are
  }
  // The index's order becomes positions in `rows`. A damaged index (a rowid missing, rows
  // out of order) cannot break the merge: the positions are then sorted here instead.
  auto positions = positions_of(*in_order, rowids);
  const auto before = [&](std::uint32_t x, std::uint32_t y) {
    return compare_identity(rows[x]->id, rows[y]->id) < 0;
  };
  if (!positions || !std::is_sorted(positions->begin(), positions->end(), before)) {
    positions.emplace(rows.size());
    std::iota(positions->begin(), positions->end(), std::uint32_t{0});
    std::stable_sort(positions->begin(), positions->end(), before);
  }
  out.order.reserve(positions->size());
  for (const std::uint32_t at : *positions) out.order.push_back(rows[at]);
  return out;
}

}  // namespace fm_core::snapshot_read
