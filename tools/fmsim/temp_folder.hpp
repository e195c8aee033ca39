// temp_folder.hpp — a new folder of the simulator's own under the system's temporary folder
// (std::filesystem only, so both builds of fm.exe use it).
#pragma once

#include <string>

namespace fmsim {

// Creates "fmsim-XXXXXXXX" under the temporary folder and gives its path. Throws
// std::runtime_error when no folder can be created.
std::string new_temporary_folder();

}  // namespace fmsim
