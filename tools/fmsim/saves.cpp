// saves.cpp — see saves.hpp. Modification times are set explicitly, an hour apart, so that the
// order does not depend on how fast the files were written.
#include "saves.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fmsim {

std::vector<SaveFile> write_saves(const std::string& dir) {
  namespace fs = std::filesystem;
  struct Entry {
    const char* path;
    int hours_ago;  // negative: in the future of the others
    bool newest;
  };
  // Listed with what a depth-3 search must make of each.
  const Entry entries[] = {
      {"Career.fm", 1, true},                  // the newest that counts
      {"Career (backup).FM", 5, false},        // counts, older
      {"old/Season 2025.fm", 30, false},       // counts, older, one level down
      {"a/b/c/Deep.Fm", 3, false},             // counts, three levels down
      {"a/b/c/d/Deeper.fm", 0, false},         // newest of all, but four levels down
      {"Career.fm.bak", 0, false},             // wrong extension
      {".fm", 0, false},                       // no extension at all
      {"notes.fmx", 0, false},                 // wrong extension
      {"folder.fm/inside.txt", 0, false},      // a folder named like a save
  };
  std::vector<SaveFile> out;
  const auto now = fs::file_time_type::clock::now();
  for (const Entry& e : entries) {
    fs::path p = fs::path(dir) / e.path;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw std::runtime_error("cannot create " + p.parent_path().string() + ": " + ec.message());
    {
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f << "FMSIM SAVE 1\n" << e.path << "\n";
      if (!f) throw std::runtime_error("cannot write " + p.string());
    }
    const auto when = now - std::chrono::hours(e.hours_ago) - std::chrono::minutes(e.hours_ago == 0 ? 0 : 1);
    fs::last_write_time(p, std::chrono::time_point_cast<fs::file_time_type::duration>(when), ec);
    if (ec) throw std::runtime_error("cannot set the time of " + p.string() + ": " + ec.message());
    out.push_back(SaveFile{e.path, e.newest});
  }
  return out;
}

}  // namespace fmsim
