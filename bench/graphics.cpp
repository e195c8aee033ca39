// graphics.cpp — figures for the face and logo graphics: a generated graphics folder of 100,000
// id-named PNG files in 100 folders (one face pack) and a logo pack whose "config.xml" holds
// 100,000 records; the warm index build beside its floor (a bare walk of the same folders and
// one block-wise read of the XML), the index's memory per entry, and one grid window of 240
// face requests through build/tallowick-host (kept-alive connection, p50/p99/max). The folder is
// generated under the temp folder and removed at the end. Prints one line per figure.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "bench_clock.hpp"
#include "bench_host_process.hpp"
#include "bench_http.hpp"
#include "fm_core/graphics/index_builder.hpp"

namespace {

namespace fs = std::filesystem;
using fm_core::graphics::GraphicsIndex;

constexpr int kFolders = 100;
constexpr int kPerFolder = 1000;
constexpr int kRecords = 100000;
constexpr int kRuns = 7;
constexpr int kGridWindow = 240;
constexpr std::uint64_t kFirstFaceId = 20000000;

std::string png_bytes(std::uint64_t id) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += "IHDR" + std::to_string(id);
  bytes.resize(600, '\x42');  // about the size of a small portrait
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// faces/f000..f099/<id>.png and logos/config.xml (records "img/<id>" -> club <id> logo).
void generate(const fs::path& root) {
  for (int folder = 0; folder < kFolders; ++folder) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", folder);
    const fs::path dir = root / "faces" / name;
    fs::create_directories(dir);
    for (int i = 0; i < kPerFolder; ++i) {
      const std::uint64_t id = kFirstFaceId + static_cast<std::uint64_t>(folder) * kPerFolder + i;
      write_file(dir / (std::to_string(id) + ".png"), png_bytes(id));
    }
  }
  fs::create_directories(root / "logos");
  std::string xml = "<record_list>\n";
  for (int i = 0; i < kRecords; ++i) {
    const std::string id = std::to_string(500000 + i);
    xml += "  <record from=\"img/" + id + "\" to=\"graphics/pictures/club/" + id + "/logo\"/>\n";
  }
  xml += "</record_list>\n";
  write_file(root / "logos" / "config.xml", xml);
}

// The floor: every folder listed (readdir only) and the XML read in 64 KiB blocks.
std::size_t bare_walk(const fs::path& folder) {
  std::size_t entries = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> subfolders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++entries;
    if (entry->d_type == DT_DIR) subfolders.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : subfolders) entries += bare_walk(folder / name);
  return entries;
}

std::size_t read_blocks(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string block(65536, '\0');
  std::size_t total = 0;
  ssize_t got = 0;
  while ((got = ::read(fd, block.data(), block.size())) > 0) total += static_cast<std::size_t>(got);
  ::close(fd);
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "bench-graphics.XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  const fs::path root =
      home / "profile" / "Documents" / "Sports Interactive" / "Football Manager 27" / "graphics";
  auto start = bench::Clock::now();
  generate(root);
  std::printf("%-44s %8.0f ms  (%d files in %d folders, %d records)\n", "generate the folder",
              bench::ms_since(start), kFolders * kPerFolder, kFolders, kRecords);

  // Warm: one build first, so every figure below reads from the page cache.
  std::size_t entries = 0;
  {
    const GraphicsIndex first = fm_core::graphics::index_graphics_folder(root, {});
    for (const auto& pack : first.packs) entries += pack.faces.size() + pack.logos.size();
  }
  std::vector<double> build_ms;
  std::vector<double> floor_ms;
  for (int run = 0; run < kRuns; ++run) {
    start = bench::Clock::now();
    const GraphicsIndex index = fm_core::graphics::index_graphics_folder(root, {});
    build_ms.push_back(bench::ms_since(start));
    start = bench::Clock::now();
    const std::size_t walked = bare_walk(root) + read_blocks(root / "logos" / "config.xml");
    floor_ms.push_back(bench::ms_since(start));
    if (walked == 0) return 1;
  }
  const double build = median(build_ms);
  const double floor = median(floor_ms);
  std::printf("%-44s %8.1f ms  (%zu entries)\n", "warm index build, median", build, entries);
  std::printf("%-44s %8.1f ms\n", "floor: bare walk + one read of the XML", floor);
  std::printf("%-44s %8.2f x\n", "build / floor", build / floor);

  const std::size_t before = mallinfo2().uordblks;
  {
    const GraphicsIndex index = fm_core::graphics::index_graphics_folder(root, {});
    const std::size_t after = mallinfo2().uordblks;
    std::size_t face_entries = 0;
    for (const auto& pack : index.packs) face_entries += pack.faces.size();
    std::printf("%-44s %8.1f B   (%.1f MiB in all; %zu id-named, %zu named by records)\n",
                "index memory per entry", static_cast<double>(after - before) / entries,
                (after - before) / 1048576.0, face_entries, entries - face_entries);
  }

  const bench::HostProcess host = bench::start_host(home);
  if (host.port == 0) {
    std::printf("cannot start build/tallowick-host\n");
    bench::stop_host(host);
    fs::remove_all(home);
    return 1;
  }
  bench::HttpClient client(host.port);
  std::size_t size = 0;
  const std::string first_target = "/ruzod/face/" + std::to_string(kFirstFaceId);
  start = bench::Clock::now();
  while (client.request("GET", first_target) != 200 && bench::ms_since(start) < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("%-44s %8.0f ms\n", "host start to the first image (index built)",
              bench::ms_since(start));
  // One grid window: 240 players spread over the folders, as a page of search results would be.
  std::vector<double> request_ms;
  int failures = 0;
  for (int i = 0; i < kGridWindow; ++i) {
    const std::uint64_t id =
        kFirstFaceId + static_cast<std::uint64_t>(i) * 409 % (kFolders * kPerFolder);
    const auto t = bench::Clock::now();
    const int status =
        client.request("GET", "/ruzod/face/" + std::to_string(id) + "?k=1", {}, &size);
    failures += status != 200 || size != png_bytes(id).size();
    request_ms.push_back(bench::ms_since(t));
  }
  std::sort(request_ms.begin(), request_ms.end());
  std::printf("%-44s %8.3f ms p50  %.3f ms p99  %.3f ms max  failures %d\n",
              "240 image requests through the host", request_ms[request_ms.size() / 2],
              request_ms[request_ms.size() * 99 / 100], request_ms.back(), failures);
  bench::stop_host(host);
  fs::remove_all(home);
  return 0;
}
