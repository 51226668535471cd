// The GenICam descriptions the producer serves, written from the register tables of the code
// (src/gentl/module_banks.h and remote_registers.h). `w5_genicam_writer DIR` writes them into
// DIR (data/genicam); a test checks that the checked-in files are what the tables give.
#pragma once

#include <string>

#include "gentl/module_banks.h"

// A module's description (system, interface, device or data stream).
std::string ModuleDescriptionXml(const gentl::ModuleDescription& module);

// The remote device description: one section per camera model of the catalogue, each after
// the line "<!--Camera model NAME-->", the last followed by "<!--End of file-->".
std::string RemoteDescriptionXml();
