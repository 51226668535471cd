// A simulated PCI Express board described as text, as simcam takes it: a list of key=value
// separated by ','. Keys: serial (decimal, or hex with 0x), model (four characters), hwnum
// (decimal), fpga (the FPGA identifier, hex), record (0: the flash holds no information record),
// ffs (the file system volume as the factory left it), pattern (scene, or rows: the sensor puts
// out the row-number test pattern, row_numbers.h).
#pragma once

#include <string>
#include <vector>

#include "pcie/pcie_board.h"

namespace w5sim {

// False (with the offending item in *bad) when an item is not understood.
bool ParsePcieBoard(const std::string& text, PcieBoardConfig& config, std::string* bad);

} // namespace w5sim
