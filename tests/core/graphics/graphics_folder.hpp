// graphics_folder.hpp — a generated graphics folder for tests: a fresh temporary folder with
// helpers to add PNG files (the signature and a tag, so each file's bytes are recognisable),
// other files, "config.xml" records, FIFOs and links. Removed with the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

class GraphicsFolder {
 public:
  explicit GraphicsFolder(const std::string& label) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("gfx-" + label + ".XXXXXX")).string();
    base_ = ::mkdtemp(pattern.data());
    root_ = base_ / "graphics";
    std::filesystem::create_directories(root_);
  }
  ~GraphicsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  GraphicsFolder(const GraphicsFolder&) = delete;
  GraphicsFolder& operator=(const GraphicsFolder&) = delete;

  // The graphics folder; `outside()` is a sibling folder that is not part of it.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path outside() const { return base_ / "outside"; }

  static std::string png(const std::string& tag) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + tag;
  }

  // Writes `bytes` at `relative` (under the root), creating folders; gives the full path.
  std::filesystem::path file(const std::filesystem::path& relative, const std::string& bytes) {
    return write(root_ / relative, bytes);
  }
  static std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A PNG file whose bytes end in `relative`'s text, so a test can tell which file answered.
  std::filesystem::path image(const std::filesystem::path& relative) {
    return file(relative, png(relative.string()));
  }
  void folder(const std::filesystem::path& relative) {
    std::filesystem::create_directories(root_ / relative);
  }
  void fifo(const std::filesystem::path& relative) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    ASSERT_EQ(::mkfifo((root_ / relative).c_str(), 0600), 0);
  }
  void link(const std::filesystem::path& relative, const std::filesystem::path& target) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::filesystem::create_symlink(target, root_ / relative);
  }
  static std::string record(const std::string& from, const std::string& to) {
    return "<record from=\"" + from + "\" to=\"" + to + "\"/>\n";
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace test_support
