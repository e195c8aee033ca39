// file_body.hpp — an answer's body sent from an open file instead of from memory: the file's
// first `length` bytes, read by offset, a piece at a time, while the client takes them. Image
// answers use it, so that a client that takes its answer slowly holds one piece, not the file.
// Both backends read it: the host into its connection's piece buffer, the window through a
// stream handed to the web view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fm_core/common/file_stamp.hpp"
#include "fm_core/common/lib.hpp"

namespace app_lib::shell {

class FileBody {
 public:
  // A piece is read only once the client has taken the one before, and is never larger.
  static constexpr std::size_t kMaxPiece = 256 * 1024;

  // `at_open` is the file's stamp taken when it was opened; its size is the length announced in
  // the answer's head.
  FileBody(fm_core::UniqueFd file, const fm_core::FileStamp& at_open)
      : file_(std::move(file)), at_open_(at_open) {}

  std::uint64_t length() const { return at_open_.size; }
  // Fills `buffer` with the body's bytes from `offset` on: min(`size`, length - offset) of them,
  // read at that offset (never through the file's position, so readers on several threads do
  // not meet). Bytes the file gained past the length are never read. An error when the file
  // ends before (it shrank after the length was announced) or a read fails: the answer cannot
  // be completed and must be broken off, never ended short. Any thread.
  fm_core::Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  fm_core::UniqueFd file_;
  fm_core::FileStamp at_open_;
};

}  // namespace app_lib::shell
