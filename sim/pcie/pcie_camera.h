// A simulated PCI Express camera: a board (pcie_board.h) with its image sensor on the I2C bus
// or behind the SPI bridge, a thermometer on the I2C bus, and the FPGA's frame former that
// sends what the sensor puts out (pcie_picture.h). The former reads the columns, rows and data
// format the drivers programmed (FPGA registers 116, 120 and 128) and sends each frame as one
// chunk: a 16-byte header (chunk index 0, exposure start in microseconds of board time, depth,
// mode-ring slot, marker 0xDEDA, frame number), then the rows of register 120, 16 bits a
// sample, or 8 in an 8-bit format: the field's leading line (pcieLeadingLine) first, then the
// sensor's lines from its first on (its last is not sent). A sensor whose window reaches past
// its array puts out fewer lines, or shorter ones, and the frame is that much shorter.
#pragma once

#include <cstdint>

#include "pcie/pcie_board.h"
#include "pcie/pcie_picture.h"
#include "pcie/pcie_sensor_model.h"

namespace w5sim {

struct PcieCamera {
    PcieBoard* board = nullptr;
    PcieSensorModel sensor;
    uint16_t thermometer = 0x1900; // register 0 of I2C device 73: 25 degrees Celsius
    int32_t frameNumber = 0;       // of the next frame
    uint32_t frameIntervalUs = 10000; // a frame's readout
};

// What the frame former sends for the format the drivers programmed.
PcieFrameFormat pcieFrameFormat(const PcieBoard& board);

// The sensor on a board of the maker's products: by the model code of its information record,
// or by its FPGA identifier when the flash holds none. False: a board with no camera the
// simulation knows.
bool pcieSensorOfBoard(const PcieBoardConfig& config, PcieSensorChip& chip);

// Puts a camera with the sensor chip at a minor (the board as pcieAttach makes it). The camera
// record stays until another camera takes the minor; its board goes with pcieDetachAll.
PcieCamera& pcieAttachCamera(uint32_t minor, PcieSensorChip chip, const PcieBoardConfig& config);

} // namespace w5sim
