// saves.hpp — a games folder with save files for the demo and the save-backup tests: a few ".fm"
// files at several depths with distinct modification times, plus names that must not count.
// The files are small stand-ins (a text header), not game saves.
#pragma once

#include <string>
#include <vector>

namespace fmsim {

struct SaveFile {
  std::string path;  // relative to the folder
  bool newest;       // the one a depth-3 search for the newest ".fm" must find
};

// Writes the saves below `dir` (created when missing) and gives what was written. The newest
// counting save is "Career.fm"; "a/b/c/d/Deeper.fm" is newer still but four levels down.
// Throws std::runtime_error when the folder or a file cannot be written.
std::vector<SaveFile> write_saves(const std::string& dir);

}  // namespace fmsim
