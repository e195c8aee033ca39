// game.cpp — assembles a running simulated game (see game.hpp): the class list of the module,
// the DLL file, the module mapping, the object layout and the date cell.
#include "game.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "temp_folder.hpp"

namespace fmsim {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Builds one simulated game and tears it down again. Game::start turns the World into an image
// spec, writes the built DLL to disk, maps it, and derives the class table addresses from the
// resulting base. Those addresses go into the objects that lay_out creates, so the module must be
// mapped before the heap is laid out. The date cell lies inside the mapped module and is filled
// last.
ImageSpec module_spec(const World& world) {
  ImageSpec spec;
  spec.image_base = kPreferredBase;
  spec.product_version = world.build;
  spec.rdata_rva = 0x4A00000;
  // The date cell starts at 0x53597C0 and takes 12 bytes, ending at 0x53597CC, below this size.
  spec.min_size_of_image = 0x5400000;  // .data reaches past the date cell
  // Game::start looks tables up by these exact names, so a rename must be made in both places.
  // Only the last entry passes a fixed table address.
  spec.classes = {
      ClassSpec{"ACTUAL_PLAYER@db", "PERSON@db", true, 12, std::nullopt},
      ClassSpec{"FULL_CONTRACT@db", world.contract_rtti ? std::optional<std::string>("CONTRACT@db") : std::nullopt, world.contract_rtti, 6, std::nullopt},
      ClassSpec{"CONTRACT@db", std::nullopt, true, 4, std::nullopt},
      ClassSpec{"TEAM@db", std::nullopt, true, 5, std::nullopt},
      ClassSpec{"CLUB@db", std::nullopt, true, 5, std::nullopt},
      ClassSpec{"NATION@db", std::nullopt, true, 3, std::nullopt},
      ClassSpec{"AWARD@db", std::nullopt, true, 2, std::nullopt},
      // Holds the player class name inside a longer decorated name, as template classes do.
      ClassSpec{"?$LIST@PEAVACTUAL_PLAYER@db@@", std::nullopt, true, 3, std::nullopt},
      ClassSpec{"CLUB_VIEW@db", std::nullopt, true, 4, std::nullopt},
      ClassSpec{"HUMAN_MANAGER_SCREEN@db", std::nullopt, true, 8, kClubDetectVtableRva},
  };
  return spec;
}

std::unique_ptr<Game> Game::start(const World& world, const GameOptions& options, Padding padding) {
  std::unique_ptr<Game> game(new Game());
  // Started before the image is built, so filling overlaps with the file work below.
  if (!padding.started()) padding = Padding::start(options.pad_mib, options.seed);
  ImageSpec spec = module_spec(world);
  spec.relocatable = options.relocatable;
  BuiltImage image = build_image(spec);

  if (options.dir.empty()) {
    game->dir_ = new_temporary_folder();
    game->temporary_dir_ = true;
  } else {
    std::error_code ec;
    fs::create_directories(options.dir, ec);
    if (ec) throw std::runtime_error("cannot create " + options.dir + ": " + ec.message());
    game->dir_ = fs::absolute(options.dir).string();
  }
  game->dll_path_ = (fs::path(game->dir_) / "game_plugin.dll").string();
  {
    // The block closes the stream, which flushes the file before it is mapped by path.
    std::ofstream out(game->dll_path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
    if (!out) throw std::runtime_error("cannot write " + game->dll_path_);
  }
  game->module_ = map_module(game->dll_path_, image, kPreferredBase);
  if (options.data_view) game->data_view_ = map_data_view(game->dll_path_, image.file.size(), game->base());

  const std::uint64_t base = game->base();
  // Image tables are relative to the module, so the actual base is added: 0x4A072D8 at base
  // 0x390000000 gives 0x394A072D8.
  auto table = [&](const char* name) { return base + image.classes.at(name).vtable; };
  ClassTables& t = game->tables_;
  t.player = table("ACTUAL_PLAYER@db");
  t.contract = table("FULL_CONTRACT@db");
  t.contract_base = table("CONTRACT@db");
  t.team = table("TEAM@db");
  t.club = table("CLUB@db");
  t.nation = table("NATION@db");
  t.award = table("AWARD@db");
  t.club_view = table("CLUB_VIEW@db");
  t.club_detect = table("HUMAN_MANAGER_SCREEN@db");

  game->memory_ = lay_out(world, t, options.seed, std::move(padding));
  game->set_date(world.game_date);
  return game;
}

// Mappings go before the file, as Windows refuses to delete a mapped one. A folder named by the
// caller stays; only the DLL in it is removed. The error code keeps a failed removal from
// throwing.
Game::~Game() {
  memory_ = GameMemory();
  data_view_.reset();
  module_ = ModuleMapping();
  std::error_code ec;
  if (temporary_dir_) fs::remove_all(dir_, ec);
  else if (!dll_path_.empty()) fs::remove(dll_path_, ec);
}

bool Game::set_date(std::optional<GameDay> date) {
  auto* cell = reinterpret_cast<std::uint8_t*>(date_cell());
  if (!date) {
    std::memset(cell, 0, 12);
    return true;
  }
  // Validated before any write, so a refused date leaves the cell as it was.
  if (!format_date(*date)) return false;
  std::memcpy(cell, &kDateMarker, 8);
  // The day needs nine bits: day 300 is 0x12C, stored as 0x2C here and 0x5B in the next byte,
  // whereas day 200 gives 0xC8 and 0x5A.
  cell[8] = static_cast<std::uint8_t>(date->day & 0xFF);
  // Bit 0 is the ninth bit of the day; the game keeps other flags in the rest of the byte.
  cell[9] = static_cast<std::uint8_t>(((date->day >> 8) & 1) | 0x5A);
  std::memcpy(cell + 10, &date->year, 2);
  return true;
}

}  // namespace fmsim
