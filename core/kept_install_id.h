// This install's id for Home Assistant, made once and kept: in the settings file, else (a
// service's settings in /etc) in the data folder, so that Home Assistant knows the sensors again
// after a restart, and the folder can move.
#pragma once
#include <string>

#include "settings/ini_file.h"
#include "settings/paths.h"

namespace aerolyn {

// The id kept in the data folder, else one made anew (from the machine's id, random where it has
// none), written into the settings file; where that cannot be written, an install that could never
// keep its id gets the one it had, kept in the data folder where it can be. Says in the log where
// it is kept when not in the settings file.
std::string kept_install_id(IniFile& settings, const Paths& paths);

}  // namespace aerolyn
