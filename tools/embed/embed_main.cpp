// embed_main.cpp — tallowick-embed FOLDER OUTPUT.cpp: writes the embedded file table of FOLDER
// (the front end's build output, or the built-in fallback page) as C++ source. The output is
// written to a temporary file first and renamed, so a failed run never leaves half a table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "file_table.hpp"
#include "shell/csp.hpp"

namespace {

int fail_with(const std::string& message) {
  std::fprintf(stderr, "tallowick-embed: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail_with("usage: tallowick-embed FOLDER OUTPUT.cpp");
  const std::string output = argv[2];

  auto files = embed::collect_files(argv[1]);
  if (!files) return fail_with(files.error().text());
  // The start page's script hashes, for the policy the program sends with its pages.
  std::vector<std::string> hashes;
  {
    std::ifstream page(std::string(argv[1]) + "/index.html", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    hashes = app_lib::shell::script_hashes_in_page(text);
  }
  const std::string source = embed::table_source(*files, hashes);

  const std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) return fail_with("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) return fail_with("cannot replace " + output);
  return 0;
}
