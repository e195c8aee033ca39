// ca.hpp — the current-ability model, fitted on the loaded players on first use and shared by
// reference between the commands that estimate with it.
#pragma once

namespace fm_core {

struct CaModel;

}  // namespace fm_core
