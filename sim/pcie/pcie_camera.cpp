/*
 * Joins a sensor model to a board through the board's sensor hooks and forms the frames its DMA
 * engine sends. pcieAttachCamera passes the camera as the hooks' self pointer, which Of turns back
 * into a reference inside the hooks. NextFrame reads the FPGA registers and the sensor's picture
 * anew for each frame, so a changed setting shows from the next frame on.
 */
#include "pcie/pcie_camera.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace w5sim {

namespace {

constexpr uint8_t kThermometer = 73;
// FPGA registers of the frame former (byte offsets).
constexpr uint32_t kColumns = 116, kRows = 120, kFormat = 128;
constexpr uint16_t kMarker = 0xDEDA;

// Owns the cameras by minor; the boards hold only raw pointers to them through hooks.self, so an
// entry must outlive its hooks' use.
std::map<uint32_t, std::unique_ptr<PcieCamera>>& cameras() {
    static std::map<uint32_t, std::unique_ptr<PcieCamera>> all;
    return all;
}

PcieCamera& Of(void* self) {
    return *static_cast<PcieCamera*>(self);
}

bool I2cRead(void* self, uint8_t device, uint8_t reg, uint16_t& value) {
    PcieCamera& c = Of(self);
    if (device == kThermometer) {
        value = reg == 0 ? c.thermometer : 0;
        return true;
    }
    return pcieSensorI2cRead(c.sensor, device, reg, value);
}

bool I2cWrite(void* self, uint8_t device, uint8_t reg, uint16_t value) {
    // A write to the thermometer is reported as unanswered and does not reach the sensor.
    return device != kThermometer && pcieSensorI2cWrite(Of(self).sensor, device, reg, value);
}

uint16_t SpiRead(void* self, uint8_t reg) {
    uint32_t answer = 0xFFFF;
    // The preset 0xFFFF is what the caller gets if the model leaves the answer alone.
    static_cast<void>(pcieSensorSpi(Of(self).sensor, uint32_t(reg) << 24, answer));
    return uint16_t(answer);
}

void SpiWrite(void* self, uint8_t reg, uint16_t value) {
    uint32_t answer = 0;
    // Register 0x12 with value 0x3456 becomes 0x92345600: write bit and register, two value bytes,
    // then an unused byte.
    static_cast<void>(pcieSensorSpi(Of(self).sensor, (0x80u | reg) << 24 | uint32_t(value) << 8, answer));
}

bool NextFrame(void* self, uint64_t startUs, std::vector<uint8_t>& frame) {
    PcieCamera& c = Of(self);
    const PcieFrameFormat f = pcieFrameFormat(*c.board);
    if (f.columns == 0 || f.rows == 0 || f.bits == 0) return false;
    const size_t bytes = f.eightBit ? 1 : 2;
    const PcieSensorPicture picture = pcieSensorPicture(c.sensor);
    // The rows of register 120, the former's own line first: the sensor's last line is not sent.
    // The former takes the sensor's lines as they come, each cut at register 116's columns: a
    // sensor that puts out fewer lines than that, or shorter ones, ends the frame sooner.
    const uint32_t sensorLines = std::min(f.rows - 1, picture.height);
    const uint32_t width = std::min(f.columns, picture.width);
    // The leading line keeps the full column count while sensor lines may be narrower. With 100
    // columns, 50 rows, 16-bit samples and an 80 x 40 picture, that is 16 + (100 + 80 * 40) * 2 =
    // 6616 bytes.
    frame.assign(16 + (f.columns + size_t(width) * sensorLines) * bytes, 0);
    const int32_t n = c.frameNumber++;
    // The start time keeps its low 32 bits and so wraps after about 71 minutes. Depth 12 in slot 3
    // gives the third word 0xDEDA030C.
    const uint32_t header[4] = {0, uint32_t(startUs),
                                f.bits | uint32_t(f.slot) << 8 | uint32_t(kMarker) << 16, uint32_t(n)};
    std::memcpy(frame.data(), header, sizeof header);
    uint8_t* out = frame.data() + 16;
    std::vector<uint16_t> line;
    // Runs sensorLines + 1 times: pass 0 is the leading line, so pass y takes sensor line y - 1.
    for (uint32_t y = 0; y <= sensorLines; ++y) {
        line.resize(y == 0 ? f.columns : width);
        if (y == 0)
            pcieLeadingLine(f, line);
        else
            pcieFrameLine(picture, f, y - 1, line);
        for (const uint16_t v : line) {
            if (f.eightBit) {
                *out++ = uint8_t(v);
            } else {
                std::memcpy(out, &v, 2);
                out += 2;
            }
        }
    }
    return true;
}

uint32_t ExposureUs(void* self) {
    return uint32_t(pcieSensorPicture(Of(self).sensor).exposureUs);
}

uint32_t ReadoutUs(void* self) {
    return Of(self).frameIntervalUs;
}

bool WaitsForTrigger(void* self) {
    return pcieSensorWaitsForTrigger(Of(self).sensor);
}

} // namespace

PcieFrameFormat pcieFrameFormat(const PcieBoard& board) {
    return pcieFrameFormat(board.registers[kColumns / 4], board.registers[kRows / 4], board.registers[kFormat / 4]);
}

bool pcieSensorOfBoard(const PcieBoardConfig& config, PcieSensorChip& chip) {
    struct Product {
        char model[4];
        uint16_t fpga;
        PcieSensorChip chip;
    };
    static constexpr Product kProducts[] = {{{'P', 'X', 'P', '5'}, 0x1801, PcieSensorChip::Mt9p031},
                                            {{'P', 'X', 'E', '5'}, 0x0E20, PcieSensorChip::Ev76c560},
                                            {{'P', 'X', 'V', '3'}, 0x1324, PcieSensorChip::Mt9v034}};
    for (const Product& p : kProducts) {
        // The record decides alone when there is one: an unknown model code fails even if the FPGA
        // identifier would match. Without a record only the identifier's low 16 bits count, and
        // chip stays untouched on failure.
        const bool byRecord = config.infoRecord && std::memcmp(&config.info.modelCode, p.model, 4) == 0;
        const bool byFpga = !config.infoRecord && (config.fpgaIdentifier & 0xFFFF) == p.fpga;
        if (byRecord || byFpga) {
            chip = p.chip;
            return true;
        }
    }
    return false;
}

PcieCamera& pcieAttachCamera(uint32_t minor, PcieSensorChip chip, const PcieBoardConfig& config) {
    auto camera = std::make_unique<PcieCamera>();
    camera->sensor = pcieSensorModel(chip);
    camera->sensor.rowNumbers = config.rowNumbers;
    camera->board = &pcieAttach(minor, config);
    PcieSensorHooks& hooks = camera->board->sensor;
    // Moving the unique_ptr into the map below leaves the camera at the same address, so this
    // pointer and the returned reference stay valid.
    hooks.self = camera.get();
    hooks.i2cRead = I2cRead;
    hooks.i2cWrite = I2cWrite;
    hooks.spiRead = SpiRead;
    hooks.spiWrite = SpiWrite;
    hooks.nextFrame = NextFrame;
    hooks.exposureUs = ExposureUs;
    hooks.readoutUs = ReadoutUs;
    hooks.waitsForTrigger = WaitsForTrigger;
    PcieCamera& c = *camera;
    cameras()[minor] = std::move(camera);
    return c;
}

} // namespace w5sim
