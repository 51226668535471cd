// simcam: runs a program with simulated cameras attached.
//   simcam [--usb30 key=value,...]... [--usb20 key=value,...]... [--ieee1394 key=value,...]...
//          [--pcie key=value,...]... [--control DIR] -- program [arguments]
// Keys of --usb30: serial (decimal), fw (major.minor), speed (super|high),
// model (four characters), product and vendor (hex), userid, hwrev, hwnum, colour (1: an RGGB
// mosaic over the sensor), ffs (formatted|blank|damaged: the flash file system volume as the
// factory left it, erased, or with its block headers destroyed; also a key of --ieee1394 and --pcie).
// Keys of --ieee1394 (one camera per port, ports numbered in order): serial (decimal),
// model (four characters), flash (262144 or 524288), packet (bytes), fw (hex), hwnum.
// --control serves the control channel (simcam_control.h) on DIR/simcam.sock and
// passes that path to the program as SIMCAM_CONTROL.
// Keys of --usb20: serial (decimal, or hex with 0x), board (zek1|zek3|mt9j003), blank (1: no
// firmware in the controller, FPGA unconfigured), fpga (0: unconfigured), bare (1: a bare
// controller), eeprom (2048|16384), pattern (scene|rows: the sensor shows the scene, or each
// row its number, sim/row_numbers.h; also a key of --pcie). Without a board, a catalogue
// model's serial number gets the board of its sensor (mt9j003 or zek3); a board that carries
// the other sensor is refused.
// Keys of --pcie (boards at minors 0, 1, ... in order): serial (decimal, or hex with 0x), model
// (four characters), hwnum, fpga (the FPGA identifier, hex), record (0: no information record
// in the flash). A board of model PXP5, PXE5 or PXV3 (or, without a record, of FPGA identifier
// 1801, 0E20 or 1324) carries its camera: the MT9P031, EV76C560 or MT9V034 sensor and a frame
// for every wait of the program while it runs free, one exposure per trigger in a trigger mode.
// The program runs under umockdev's preload and the simulated 1394 bus's client (empty without
// --ieee1394, so it never reaches the host's FireWire). The PCIe boards and the 1394 cameras live
// in simcam's process, shared by every process the program starts. simcam exits with the
// program's status.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ieee1394/fire_config.h"
#include "ieee1394/fire_controlled_camera.h"
#include "ieee1394/fire_factory.h"
#include "ieee1394/fire_remote.h"
#include "model_catalogue.h"
#include "pcie/pcie_config.h"
#include "pcie/pcie_controlled_camera.h"
#include "pcie/pcie_server.h"
#include "pcie/pcie_wire.h"
#include "simcam_control.h"
#include "usb/umockdev_preload.h"
#include "usb/usb_controlled_camera.h"
#include "usb/usb_testbed.h"

extern char** environ;

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: simcam [--usb30 serial=N,fw=M.m,speed=super|high,model=XXXX,product=HEX,"
        "vendor=HEX,userid=TEXT,hwrev=N,hwnum=N,colour=0|1,ffs=formatted|blank|damaged]... [--ieee1394 "
        "serial=N,model=XXXX,flash=BYTES,packet=BYTES,fw=HEX,hwnum=N,ffs=...]... [--usb20 "
        "serial=N,board=zek1|zek3|mt9j003,blank=0|1,fpga=0|1,bare=0|1,eeprom=2048|16384,"
        "pattern=scene|rows]... [--pcie serial=N,model=XXXX,hwnum=N,fpga=HEX,record=0|1,ffs=...,"
        "pattern=scene|rows]... [--control DIR] -- program [arguments]\n");
    return 2;
}

bool flag(const std::string& value, bool& out) {
    if (value != "0" && value != "1") return false;
    out = value == "1";
    return true;
}

bool setKey(w5sim::Usb3CameraConfig& c, const std::string& key, const std::string& value) {
    char* end = nullptr;
    if (key == "serial") {
        c.serialNumber = uint32_t(std::strtoul(value.c_str(), &end, 10));
    } else if (key == "fw") {
        unsigned major = 0, minor = 0;
        if (std::sscanf(value.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255)
            return false;
        c.firmwareMajor = uint8_t(major);
        c.firmwareMinor = uint8_t(minor);
        return true;
    } else if (key == "speed") {
        if (value != "super" && value != "high") return false;
        c.superSpeed = value == "super";
        return true;
    } else if (key == "model") {
        c.modelCode = value;
        return value.size() == 4;
    } else if (key == "product") {
        c.productId = uint16_t(std::strtoul(value.c_str(), &end, 16));
    } else if (key == "vendor") {
        c.vendorId = uint16_t(std::strtoul(value.c_str(), &end, 16));
    } else if (key == "userid") {
        c.userId = value;
        return value.size() <= 56;
    } else if (key == "hwrev") {
        c.hardwareRevision = uint16_t(std::strtoul(value.c_str(), &end, 10));
    } else if (key == "hwnum") {
        c.hardwareNumber = uint32_t(std::strtoul(value.c_str(), &end, 10));
    } else if (key == "colour") {
        return flag(value, c.colour);
    } else if (key == "ffs") {
        return w5sim::ParseFactoryFlash(value, c.fileSystem);
    } else {
        return false;
    }
    return end && *end == '\0' && !value.empty();
}

bool setKey(w5sim::Usb2CameraConfig& c, const std::string& key, const std::string& value) {
    char* end = nullptr;
    if (key == "serial") {
        c.serialNumber = uint32_t(std::strtoul(value.c_str(), &end, 0));
        return end && *end == '\0' && !value.empty();
    }
    if (key == "board") {
        if (value == "zek1") {
            c.board = w5sim::Usb2Board::Zek1;
        } else if (value == "zek3") {
            c.board = w5sim::Usb2Board::Zek3;
        } else if (value == "mt9j003") {
            c.board = w5sim::Usb2Board::Mt9j003;
        } else {
            return false;
        }
        return true;
    }
    if (key == "blank") {
        bool blank = false;
        if (!flag(value, blank)) return false;
        c.firmwareRunning = !blank;
        c.fpgaConfigured = c.fpgaConfigured && !blank;
        return true;
    }
    if (key == "fpga") return flag(value, c.fpgaConfigured);
    if (key == "bare") return flag(value, c.bare);
    if (key == "eeprom") {
        if (value != "2048" && value != "16384") return false;
        c.largeEeprom = value == "16384";
        return true;
    }
    if (key == "pattern") {
        if (value != "rows" && value != "scene") return false;
        c.rowNumbers = value == "rows";
        return true;
    }
    return false;
}

// The value of a key in a camera's keys, or empty.
std::string keyValue(const std::string& keys, const std::string& key) {
    std::stringstream items(keys);
    for (std::string item; std::getline(items, item, ',');)
        if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    return {};
}

// The model code a USB 2.0 board carries.
std::string usb2BoardModel(const std::string& board) {
    if (board == "zek1" || board == "zek3") return "U2P5";
    return board == "mt9j003" ? "U2J3" : "";
}

// A camera's keys set against the catalogue, which users copy them from: a serial number of a
// catalogue model gives the model code (on USB 2.0 the board, on USB 3.0 also the colour
// mosaic) the keys leave out; keys that contradict that model are refused with the reason.
// Serial numbers outside the catalogue take the keys as they are.
bool catalogueKeys(const char* option, w5data::Bus bus, std::string& keys) {
    const std::string serialText = keyValue(keys, "serial");
    if (serialText.empty()) return true;
    const uint32_t serial = uint32_t(std::strtoul(serialText.c_str(), nullptr, 0));
    const w5data::ModelRow* model = nullptr;
    for (const w5data::ModelRow& row : w5data::kModels)
        if (row.key == (serial & w5data::kModelKeyMask) && row.key != w5data::kVirtualSerialNumber) model = &row;
    if (model == nullptr) return true;
    const std::string code(reinterpret_cast<const char*>(&model->code), 4);
    const w5data::ModelCodeRow* kind = nullptr;
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes)
        if (row.code == model->code) kind = &row;
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "simcam: serial %s is the catalogue's %s (model %s, %s): %s\n", serialText.c_str(),
                     model->name, code.c_str(), model->color ? "colour" : "monochrome", why.c_str());
        return false;
    };
    if (kind == nullptr || kind->bus != bus) return refuse(std::string("not a camera for ") + option);
    if (bus == w5data::Bus::Usb20) {
        const std::string board = keyValue(keys, "board");
        if (board.empty()) keys += code == "U2J3" ? ",board=mt9j003" : ",board=zek3";
        else if (usb2BoardModel(board) != code) return refuse("board=" + board + " carries another model");
        return true;
    }
    const std::string given = keyValue(keys, "model");
    if (given.empty()) keys += ",model=" + code;
    else if (given != code) return refuse("model=" + given + " contradicts it");
    if (bus != w5data::Bus::Usb30) return true;
    const std::string colour = keyValue(keys, "colour");
    if (colour.empty()) keys += model->color ? ",colour=1" : ",colour=0";
    else if ((colour == "1") != model->color) return refuse("colour=" + colour + " contradicts it");
    return true;
}

template <typename Config> bool parseCamera(const char* description, Config& config) {
    std::string s(description);
    size_t start = 0;
    while (start < s.size()) {
        size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t eq = item.find('=');
        if (eq == std::string::npos || !setKey(config, item.substr(0, eq), item.substr(eq + 1))) {
            std::fprintf(stderr, "simcam: bad camera setting \"%s\"\n", item.c_str());
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    w5sim::reexecUnderUmockdev(argv);
    int i = 1;
    w5sim::UsbTestbed bed;
    std::vector<std::unique_ptr<w5sim::ControlledCamera>> cameras;
    const char* controlDirectory = nullptr;
    unsigned fireCameras = 0;
    w5sim::FireBusServer fireBus;
    std::vector<w5sim::PcieBoardConfig> pcieBoards;
    w5sim::PcieServer pcieServer; // the boards, one device for every process the program starts
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc && !controlDirectory) {
            controlDirectory = argv[++i];
            continue;
        }
        std::string keys = i + 1 < argc ? argv[i + 1] : "";
        if (std::strcmp(argv[i], "--usb20") == 0 && i + 1 < argc) {
            ++i;
            w5sim::Usb2CameraConfig config;
            if (!catalogueKeys("--usb20", w5data::Bus::Usb20, keys) || !parseCamera(keys.c_str(), config))
                return usage();
            const int camera = bed.addUsb2Camera(config);
            if (camera < 0) return usage();
            cameras.push_back(std::make_unique<w5sim::Usb2ControlledCamera>(bed, camera));
            continue;
        }
        if (std::strcmp(argv[i], "--ieee1394") == 0 && i + 1 < argc) {
            ++i;
            w5sim::FireCameraConfig fire;
            std::string bad;
            if (!catalogueKeys("--ieee1394", w5data::Bus::Ieee1394, keys)) return usage();
            if (!w5sim::ParseFireCamera(keys.c_str(), fire, &bad)) {
                std::fprintf(stderr, "simcam: bad camera setting \"%s\"\n", bad.c_str());
                return usage();
            }
            cameras.push_back(std::make_unique<w5sim::FireControlledCamera>(w5sim::AttachFactoryCamera(fire)));
            ++fireCameras;
            continue;
        }
        if (std::strcmp(argv[i], "--pcie") == 0 && i + 1 < argc) {
            ++i;
            w5sim::PcieBoardConfig board;
            std::string bad;
            if (!catalogueKeys("--pcie", w5data::Bus::Pcie, keys)) return usage();
            if (!w5sim::ParsePcieBoard(keys.c_str(), board, &bad)) {
                std::fprintf(stderr, "simcam: bad board setting \"%s\"\n", bad.c_str());
                return usage();
            }
            cameras.push_back(std::make_unique<w5sim::PcieControlledCamera>(pcieServer, uint32_t(pcieBoards.size())));
            pcieBoards.push_back(board);
            continue;
        }
        w5sim::Usb3CameraConfig config;
        if (std::strcmp(argv[i], "--usb30") != 0 || i + 1 >= argc ||
            !catalogueKeys("--usb30", w5data::Bus::Usb30, keys) || !parseCamera(keys.c_str(), config))
            return usage();
        ++i;
        cameras.push_back(std::make_unique<w5sim::Usb3ControlledCamera>(bed, bed.addUsb3Camera(config)));
    }
    if (i + 1 >= argc) return usage();
    if (!pcieBoards.empty()) {
        std::string error;
        if (!pcieServer.start(pcieBoards, error)) {
            std::fprintf(stderr, "simcam: %s\n", error.c_str());
            return 2;
        }
        setenv(w5sim::kPcieSocketVariable, pcieServer.name().c_str(), 1);
    } else {
        unsetenv(w5sim::kPcieSocketVariable);
    }
    w5sim::SimcamControl control(std::move(cameras));
    if (controlDirectory) {
        std::string error;
        if (!control.start(controlDirectory, error)) {
            std::fprintf(stderr, "simcam: control channel: %s\n", error.c_str());
            return 2;
        }
        setenv("SIMCAM_CONTROL", control.path().c_str(), 1);
    }
    // The simulated 1394 bus always stands in for the host's, empty without --ieee1394: under
    // umockdev the host's library leaks descriptors on every port it probes, which overflows
    // umockdev's table within a count and an open. The bus's library goes after umockdev's (and
    // the sanitizer runtime before both).
    const char* preload = std::getenv("LD_PRELOAD");
    std::string value = std::string(preload && *preload ? preload : "") + (preload && *preload ? ":" : "") +
                        W5SIM_FIRE_PRELOAD;
    // The boards' library goes in front of umockdev's, which would otherwise take their nodes
    // for its own /dev and keep a socket open for every node a count finds missing (a program
    // that counts often ran out of umockdev's table). Without boards it answers that there is
    // none.
    {
        std::vector<std::string> entries;
        std::stringstream list(value);
        for (std::string entry; std::getline(list, entry, ':');)
            entries.push_back(entry);
        auto umockdev = std::find_if(entries.begin(), entries.end(), [](const std::string& entry) {
            return entry.find("libumockdev-preload") != std::string::npos;
        });
        entries.insert(umockdev, W5SIM_PCIE_PRELOAD);
        value.clear();
        for (const std::string& entry : entries)
            value += (value.empty() ? "" : ":") + entry;
    }
    setenv("LD_PRELOAD", value.c_str(), 1);
    // The 1394 cameras stay here, one device for every process the program starts.
    unsetenv(w5sim::kFireBusVariable);
    if (fireCameras > 0) {
        std::string error;
        if (!fireBus.start(error)) {
            std::fprintf(stderr, "simcam: %s\n", error.c_str());
            return 2;
        }
        setenv(w5sim::kFireBusVariable, fireBus.name().c_str(), 1);
    }
    pid_t child = 0;
    if (int e = posix_spawnp(&child, argv[i + 1], nullptr, nullptr, argv + i + 1, environ)) {
        std::fprintf(stderr, "simcam: cannot run %s: %s\n", argv[i + 1], std::strerror(e));
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
