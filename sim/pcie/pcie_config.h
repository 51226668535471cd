// Simulated PCI Express boards described as text, as simcam takes them and hands them on:
// boards separated by ';', each a list of key=value separated by ','. Keys: serial (decimal,
// or hex with 0x), model (four characters), hwnum (decimal), fpga (the FPGA identifier, hex),
// record (0: the flash holds no information record). Boards take minors 0, 1, ... in order.
#pragma once

#include <string>
#include <vector>

#include "pcie/pcie_board.h"

namespace w5sim {

// The environment variable through which simcam hands the boards to the preloaded driver.
inline constexpr const char* kPcieBoardsVariable = "W5SIM_PCIE";

// False (with the offending item in *bad) when an item is not understood.
bool ParsePcieBoard(const std::string& text, PcieBoardConfig& config, std::string* bad);
bool ParsePcieBoards(const std::string& text, std::vector<PcieBoardConfig>& boards, std::string* bad);

} // namespace w5sim
