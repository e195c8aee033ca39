// rtti.hpp — finds a class's virtual table through the run-time type information the game's
// compiler (MSVC, x64) left in the game module's file on disk: the type descriptor with the
// decorated name ".?AV<class>@@", the complete object locator that points at it, and the table
// whose slot before it points at the locator. Answers are cached for the life of the process per
// module file (path, size, last-write time) and class, behind the cache's own lock; that lock is
// always the inner one and is never held while a file is read or searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// The RVA of `class_name`'s virtual table in the module file at `path`. Errors: the system's text
// when the file's metadata or contents cannot be read, "truncated PE headers", or one of
// "type descriptor not found", "type descriptor rva", "COL not found", "COL rva",
// "vtable not found", "vtable rva".
Result<std::uint32_t> vtable_rva(const std::string& path, std::string_view class_name);

// The same lookup over a file already in memory; no cache.
Result<std::uint32_t> vtable_rva_in_image(Bytes image, std::string_view class_name);

// The address of FULL_CONTRACT@db's virtual table in the game process (module base + RVA), or
// "not_connected" for any failure of the lookup.
Result<std::uint64_t> resolve_contract_vtable(const GameProcess& game);

// The offset of the first occurrence of `pattern` in `buf` at or after `from`; none when there is
// none (also when the buffer is shorter than the pattern). An empty pattern is found at `from`.
std::optional<std::size_t> find_first(Bytes buf, Bytes pattern, std::size_t from = 0);

}  // namespace fm_core
