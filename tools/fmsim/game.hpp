// game.hpp — one running simulated game: the DLL written to disk and mapped as the game module,
// the world laid out in memory, and the date cell. Built by Game::start from a World; dropping the
// Game unmaps everything and removes the DLL (and its folder when that was a temporary one).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "layout.hpp"
#include "module_map.hpp"
#include "world.hpp"

namespace fmsim {

// Fixed places of the supported build, relative to the module base.
inline constexpr std::uint32_t kDateCellRva = 0x53597C0;
inline constexpr std::uint64_t kDateMarker = 0x0000004040333538ULL;
inline constexpr std::uint32_t kClubDetectVtableRva = 0x4A072D8;
inline constexpr std::uint64_t kPreferredBase = 0x390000000ULL;

// The spec of game_plugin.dll for a world: its classes, build and fixed places.
ImageSpec module_spec(const World& world);

struct GameOptions {
  std::string dir;  // where game_plugin.dll goes; empty: a new temporary folder
  bool relocatable = false;  // the DLL gets a .reloc section, so a loader can move it
  std::uint64_t pad_mib = 0;
  std::uint64_t seed = 1;
  bool data_view = false;  // also map the DLL file as a shared read-only view below the image
};

class Game {
 public:
  // Throws std::exception with a plain message when the DLL cannot be written or mapped.
  // `padding`, when started early by the caller, is filled while the caller builds the world;
  // otherwise the padding of options.pad_mib is made here.
  static std::unique_ptr<Game> start(const World& world, const GameOptions& options, Padding padding = {});
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Writes the date into the cell (marker, day, year); none clears the marker. False when the
  // date is not a real date of the years 1..9999.
  bool set_date(std::optional<GameDay> date);

  std::uint64_t base() const { return module_.base(); }
  std::uint32_t image_size() const { return module_.size(); }
  std::uint64_t date_cell() const { return base() + kDateCellRva; }
  // The address of the DLL file's data view; 0 without one.
  std::uint64_t data_view() const { return data_view_.address(); }
  const std::string& dll_path() const { return dll_path_; }
  const ClassTables& tables() const { return tables_; }
  const GameMemory& memory() const { return memory_; }

 private:
  Game() = default;
  std::string dir_;
  bool temporary_dir_ = false;
  std::string dll_path_;
  ModuleMapping module_;
  Mapping data_view_;
  ClassTables tables_;
  GameMemory memory_;
};

}  // namespace fmsim
