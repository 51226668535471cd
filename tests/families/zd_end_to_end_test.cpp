// The zd family end to end on simulated PCI Express cameras, one per sensor, through the za
// calls: open, initialise, set a mode, stream. Every frame holds the lines the camera's FPGA
// sent, also the frame that wraps the DMA ring, and the bitmap is the scalar reference pipeline
// applied to that frame. Modes change while the camera streams. A board that leaves the bus
// while streaming holds no call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "core/camera_status.h"
#include "pcie_camera_close.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "families/packet_header.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "model_catalogue.h"
#include "pcie/pcie_camera.h"
#include "pcie/pcie_controlled_camera.h"
#include "platform/clock.h"
#include "platform/driver_port.h"
#include "platform/pal.h"
#include "sensors/pcie/pcie_sensor_common.h"
#include "sensors/pcie/pcie_sensors.h"
#include "support/reference_bitmap.h"
#include "support/wait.h"
#include "transport/stream_area.h"
#include "usb/usb_testbed.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "w5api/za_field.h"

namespace {

using w5sim::PcieSensorChip;
using Clock = std::chrono::steady_clock;

constexpr DWORD kExposureUs = 5000;
constexpr DWORD kWaitMs = 5000;
// The smallest driver buffer: the ring is wrapped after fewer frames.
constexpr DWORD kSmallBuffer = 32768000;
// Every mode of the profiles reads two dummy rows below its window (VdummyB), times the skip:
// the board's register 120 holds the window's rows and the two.
constexpr uint32_t kDummyRows = 2;

struct SensorCase {
    const char* name;
    PcieSensorChip chip;
    uint32_t model;
    uint32_t serial; // its model key names the model
    DWORD mode;
    uint32_t width, height; // of the mode's frames
    uint32_t halfWidth; // of the frames of mode 1: skipping (binning on the MT9V034) 2x2
    uint32_t eightBitWidth; // of the lines of mode 2, the 8-bit mode: the centre window or the full frame
    bool eightBit;
    int32_t outputKind; // 0 mono, 3 grey
    int32_t outputBits;
    BitmapConverter reference;
};

class ZdEndToEnd : public ::testing::TestWithParam<SensorCase> {
  protected:
    void SetUp() override {
        SetDriverPort(&w5sim::PcieBoardPort());
        w5sim::PcieBoardConfig config;
        config.info.modelCode = GetParam().model;
        config.info.serialNumber = GetParam().serial;
        camera = &w5sim::pcieAttachCamera(0, GetParam().chip, config);
        board = camera->board;
        board->autoFrames = false; // frames one at a time, when the test sends them
    }
    void TearDown() override { ClosePcieCamera(handle, bitmap); }

    DeviceHandle* h() { return ToDevice(handle); }
    const PcieStream& stream() { return StreamOf(h())->pcie; }

    // Opens and initialises the camera and puts the case's mode in force.
    void openInMode() {
        ASSERT_EQ(zaInitialize(nullptr, GetParam().serial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
        ASSERT_EQ(zaSetMode(handle, kExposureUs, GetParam().mode, 0, 0, 0, 0), ZA_OK);
        ASSERT_TRUE(modeLoaded());
    }

    // The camera status thread loads the mode asked for last.
    bool modeLoaded() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (zaIsSetModeComplete(handle) != 1 && Clock::now() < deadline)
            Sleep(1);
        return zaIsSetModeComplete(handle) == 1;
    }

    // The camera sends one frame; the field the library made of it.
    FLD* nextField() {
        if (!w5sim::pcieDeliverFrame(*board)) return nullptr;
        FLD* field = nullptr;
        if (zaWaitForField(handle, kWaitMs) != ZA_OK || zaAcquireField(handle, &field) != ZA_OK) return nullptr;
        return field;
    }

    // The current frame holds the field's lines as the camera sent them, the first line in
    // the first row: what the sensor, as the drivers programmed it, shows at that depth.
    void expectScene(const FLD& field) {
        const SensorCase& c = GetParam();
        expectScene(field, c.width, c.height, c.eightBit ? 8 : 12);
    }
    void expectScene(const FLD& field, uint32_t width, uint32_t height, uint32_t bits) {
        ASSERT_EQ(zaUpdateFrame(handle, const_cast<FLD*>(&field)), ZA_OK);
        const tFLW* frame = h()->link->runtime->field.frame;
        ASSERT_NE(frame, nullptr);
        const auto* pixels = reinterpret_cast<const uint8_t*>(frame->data);
        const uint32_t half = frame->pitch / 4;
        ASSERT_GE(frame->pitch, width * 2);
        w5sim::PcieSensorPicture picture;
        {
            std::lock_guard guard(w5sim::pcieBed().lock);
            picture = w5sim::pcieSensorPicture(camera->sensor);
        }
        EXPECT_GT(picture.exposureUs, 0);
        const w5sim::PcieFrameFormat format{width, height, bits, 0, bits == 8};
        std::vector<uint16_t> sent(width);
        for (uint32_t y = 0; y < height; ++y) {
            w5sim::pcieFrameLine(picture, format, y, sent);
            const auto* row = reinterpret_cast<const uint16_t*>(pixels + size_t{y} * frame->pitch);
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(row[(x & 1) * half + x / 2], sent[x])
                    << "frame " << field.fieldNumber << " x " << x << " y " << y;
        }
    }

    w5sim::UsbTestbed bed; // an empty USB bus beside the board
    w5sim::PcieCamera* camera = nullptr;
    w5sim::PcieBoard* board = nullptr;
    HANDLE handle = W5_NO_DEVICE;
    ZAGETBITMAP bitmap{};
};

void PrintTo(const SensorCase& c, std::ostream* os) {
    *os << c.name;
}


TEST_P(ZdEndToEnd, FramesHoldTheSceneAlsoAcrossTheRingsEndAndBitmapsTheReferencePipeline) {
    const SensorCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openInMode());
    const w5sim::PcieFrameFormat format = w5sim::pcieFrameFormat(*board);
    EXPECT_EQ(format.columns, c.width);
    EXPECT_EQ(format.rows, c.height + kDummyRows);
    EXPECT_EQ(format.eightBit, c.eightBit);

    ZAFILTER filter{};
    ASSERT_EQ(zaGetFilter(handle, &filter), ZA_OK);
    filter.outputKind = c.outputKind;
    filter.outputBits = c.outputBits;
    ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
    ASSERT_EQ(zaSetupCE(handle, 0, (1u << (c.eightBit ? 8 : 12)) - 1), ZA_OK);

    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->xmode.modeIndex, c.mode);
    ASSERT_NO_FATAL_FAILURE(expectScene(*field));

    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    ZAGETBITMAPOPT options{};
    options.fullFrame = 1;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    tFLW* current = h()->link->runtime->field.frame;
    tCCT p = ConversionParameters(*h()->camera, *current);
    CW* cw = nullptr;
    if (c.outputKind == 3) {
        ASSERT_EQ(MR16BW16(cw, current, p, Impl::Scalar), 1);
    } else {
        ASSERT_EQ(MR16BGRA64(cw, current, p, Impl::Scalar), 1);
    }
    const std::vector<uint8_t> reference = w5test::ReferenceBitmap(bitmap, cw, c.reference);
    FreeCW(cw);
    EXPECT_FALSE(reference.empty());
    EXPECT_TRUE(w5test::BitmapBytes(bitmap) == reference);

    // Frames until one wraps round the ring's end; it arrives whole.
    const uint32_t ringPages = stream().ringPages;
    ASSERT_GT(ringPages, 0u);
    bool wrapped = false;
    for (int i = 0; i < 400 && !wrapped; ++i) {
        field = nextField();
        ASSERT_NE(field, nullptr) << "frame " << i;
        wrapped = stream().endIndex >= ringPages;
    }
    ASSERT_TRUE(wrapped);
    ASSERT_NO_FATAL_FAILURE(expectScene(*field));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// A field lies in place in the board's DMA ring, and the board writes frame after frame at its
// own pace. While the caller holds its field, the board writes none over it, however many frames
// it has (a lap of the ring and more): the engine waits, the caller's frame number stays in the
// header in front of its samples. Once the caller lets go, the frames come again.
TEST_P(ZdEndToEnd, TheBoardWritesNoFrameOverAFieldTheCallerHolds) {
    ASSERT_NO_FATAL_FAILURE(openInMode());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    const int32_t number = field->fieldNumber;
    const auto* samples = reinterpret_cast<const uint8_t*>(field->data);
    auto numberInRing = [&] {
        IH header;
        std::memcpy(&header, samples - sizeof header, sizeof header);
        return header.fieldNumber;
    };
    ASSERT_EQ(numberInRing(), number);
    auto fifoEmpty = [&] {
        std::lock_guard guard(w5sim::pcieBed().lock);
        return board->fifo.empty();
    };
    // The start's hold bit of the control word: the engine writes nothing while it is set.
    auto engineHeld = [&] { return (w5sim::pcieRegister(*board, w5sim::kFpgaInit) & 1) != 0; };
    // Each frame is taken from the FIFO before the board writes the next, unless the library
    // held the engine first (the frame then waits in the FIFO).
    const uint32_t framePages = stream().endIndex - stream().currentStart + 1;
    const uint32_t lap = stream().ringPages / framePages + 2;
    uint32_t written = 0;
    for (; written < lap && w5sim::pcieDeliverFrame(*board); ++written)
        ASSERT_TRUE(w5test::WaitUntil([&] { return fifoEmpty() || engineHeld(); })) << "frame " << written;
    EXPECT_EQ(numberInRing(), number) << "after " << written << " frames of a lap of " << lap;
    EXPECT_LT(written, lap);

    // Let go (a wait for the next field): the board writes again, and its frame is taken.
    ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK);
    EXPECT_TRUE(w5test::WaitUntil([&] { return w5sim::pcieDeliverFrame(*board); }));
    EXPECT_TRUE(w5test::WaitUntil(fifoEmpty));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// A program late by fewer frames than the driver's buffer holds for the mode (at least three,
// from the mode's frame size) gets each of them, in order: the frames wait in the FIFO and none
// gives way to a newer one.
TEST_P(ZdEndToEnd, AProgramLateByTwoFramesGetsBoth) {
    ASSERT_NO_FATAL_FAILURE(openInMode());
    ASSERT_GE(h()->camera->zd.framesInBuffer, 3u);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    const int32_t first = field->fieldNumber;
    ASSERT_EQ(w5sim::pcieDeliverFrames(*board, 2), 2u);
    for (int32_t late = 1; late <= 2; ++late) {
        ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK) << "frame " << late << " of 2";
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        EXPECT_EQ(field->fieldNumber, first + late);
    }
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The board's external input reaches the waiter of the snapshot event that matches the
// trigger's polarity, and only that one.
TEST_P(ZdEndToEnd, TheExternalInputWakesTheSnapshotWaiterOfTheTriggersPolarity) {
    ASSERT_NO_FATAL_FAILURE(openInMode());
    constexpr uint32_t kExternalInput = 1u << 27; // a vector without frame information
    for (int32_t inverted : {0, 1}) {
        // The polarity changes while the camera does not acquire: the worker reads it.
        h()->camera->sensor.triggerInverted = uint32_t(inverted);
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        auto matching = std::async(std::launch::async, [&] { return zaWaitForEvent(handle, inverted, 3000); });
        auto other = std::async(std::launch::async, [&] { return zaWaitForEvent(handle, 1 - inverted, 300); });
        // A waiter clears its event before it waits, so an input that came before is lost to
        // it: the input comes again and again until both waiters are done, so each one sees it
        // while it waits, however late a loaded machine starts it.
        const auto until = Clock::now() + std::chrono::seconds(30);
        auto done = [](std::future<int32_t>& waiter, int ms) {
            return waiter.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
        };
        while (!(done(matching, 10) && done(other, 0)) && Clock::now() < until)
            w5sim::pciePushVector(*board, kExternalInput);
        EXPECT_EQ(matching.get(), ZA_OK) << "inverted " << inverted;
        EXPECT_EQ(other.get(), ZA_ERR_TIMEOUT) << "inverted " << inverted;
        EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
}

// In a trigger mode the camera exposes nothing until a trigger, then one frame per trigger,
// stamped (board time, microseconds) with the trigger's moment: a software trigger, or an edge
// of input 1 (the default trigger input) of the programmed polarity, while the other edge does
// nothing. The default strobe output (output 4) gives one pulse per exposure, as long as the
// exposure. Back in free run, frames come without triggers again.
TEST_P(ZdEndToEnd, InATriggerModeEachTriggerGivesOneFrameStampedWithItsMoment) {
    ASSERT_EQ(zaInitialize(nullptr, GetParam().serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
    board->autoFrames = true; // running free, the camera would send a frame for every wait
    constexpr unsigned kInput1 = 0, kStrobe = 3;
    struct Way {
        const char* name;
        DWORD source, inverted;
    };
    const Way ways[] = {{"software", 4, 0}, {"input rising", 1, 0}, {"input falling", 1, 1}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The line rests at the level its trigger edge leaves (high after a rising edge). It goes
        // there before the new polarity is loaded: once loaded, the step from the previous way's
        // level (high, to falling) is a trigger edge that an armed camera exposes for.
        w5sim::pcieDriveInput(*board, kInput1, way.inverted == 0);
        ASSERT_EQ(zaSetTrigger(handle, way.source, way.inverted), ZA_OK);
        ASSERT_EQ(zaSetMode(handle, kExposureUs, GetParam().mode, 0, 0, 0, 0), ZA_OK);
        ASSERT_TRUE(modeLoaded());
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        EXPECT_EQ(zaWaitForField(handle, 300), ZA_ERR_TIMEOUT) << "a frame before any trigger";
        const uint32_t pulses = w5sim::pcieOutput(*board, kStrobe).pulses;
        auto triggersTaken = [&] {
            std::lock_guard guard(w5sim::pcieBed().lock);
            return board->triggers;
        };
        const uint32_t triggers = triggersTaken();
        for (int n = 0; n < 3; ++n) {
            const uint64_t before = w5sim::pcieBoardTimeUs(*board);
            if (way.source == 4) {
                ASSERT_EQ(zaPingTrigger(handle), ZA_OK);
            } else {
                // The other edge first: it gives nothing.
                w5sim::pcieDriveInput(*board, kInput1, way.inverted != 0);
                EXPECT_EQ(zaWaitForField(handle, 200), ZA_ERR_TIMEOUT) << "a frame from the wrong edge " << n;
                w5sim::pcieDriveInput(*board, kInput1, way.inverted == 0);
            }
            const uint64_t after = w5sim::pcieBoardTimeUs(*board);
            FLD* field = nullptr;
            ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK) << "trigger " << n;
            ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
            EXPECT_GE(field->timeStamp, double(before)) << "trigger " << n;
            EXPECT_LE(field->timeStamp, double(after)) << "trigger " << n;
            EXPECT_EQ(zaWaitForField(handle, 300), ZA_ERR_TIMEOUT) << "a second frame for trigger " << n;
        }
        EXPECT_EQ(triggersTaken(), triggers + 3) << "the board took a trigger from another edge";
        const w5sim::OutputLine strobe = w5sim::pcieOutput(*board, kStrobe);
        EXPECT_EQ(strobe.pulses, pulses + 3);
        // The sensor integrates whole rows: the exposure asked for, within a row's time.
        EXPECT_NEAR(double(strobe.lastWidth), double(kExposureUs), 100.0);
        EXPECT_FALSE(strobe.level);
        EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
    // Outputs 2 and 3 are on from the factory, output 1 off.
    EXPECT_FALSE(w5sim::pcieOutput(*board, 0).level);
    EXPECT_TRUE(w5sim::pcieOutput(*board, 1).level);
    EXPECT_TRUE(w5sim::pcieOutput(*board, 2).level);

    ASSERT_EQ(zaSetTrigger(handle, 3, 0), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, GetParam().mode, 0, 0, 0, 0), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK) << "free-run frame " << n;
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The control channel's faults, as simcam's channel hands them to the camera, reach the board
// and show through the za calls: a frame lost to an overflow never becomes a field while the
// next one does; a stalled engine writes nothing after the frames it still owed; the n-th driver
// request fails; an unplugged board answers nothing until it is plugged in again.
TEST_P(ZdEndToEnd, TheControlChannelsFaultsReachTheBoard) {
    ASSERT_NO_FATAL_FAILURE(openInMode());
    w5sim::PcieServer server; // not started: the board of this process
    w5sim::PcieControlledCamera control(server, 0);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    ASSERT_NE(nextField(), nullptr);

    EXPECT_EQ(control.overflowStream(0), "ok");
    ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
    EXPECT_EQ(zaWaitForField(handle, 300), ZA_ERR_TIMEOUT) << "the lost frame became a field";
    EXPECT_NE(nextField(), nullptr) << "the frame after the lost one";

    EXPECT_EQ(control.stallStream(1), "ok");
    EXPECT_NE(nextField(), nullptr) << "the frame the engine still owed";
    EXPECT_FALSE(w5sim::pcieDeliverFrame(*board)) << "a stalled engine wrote a frame";
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);

    // Outside acquisition (a worker that meets an absent board ends with its error). A software
    // trigger reads the busy bit first: a failed read fails it.
    EXPECT_EQ(control.failRequest(1), "ok");
    EXPECT_EQ(zaPingTrigger(handle), ZA_ERR_READ);
    EXPECT_EQ(zaPingTrigger(handle), ZA_OK) << "only the one request fails";

    EXPECT_EQ(control.replug(), "error: the camera is plugged in");
    EXPECT_EQ(control.unplug(), "ok");
    EXPECT_NE(zaPingTrigger(handle), ZA_OK);
    EXPECT_EQ(control.replug(), "ok");
    EXPECT_EQ(zaPingTrigger(handle), ZA_OK);

    // Lines are numbered from 1 on the connector: four inputs, four outputs.
    EXPECT_EQ(control.driveInput(0, true), "error: the camera has input lines 1 to 4");
    EXPECT_EQ(control.driveInput(5, true), "error: the camera has input lines 1 to 4");
    EXPECT_EQ(control.driveInput(4, true), "ok");
    const std::string outputs = control.readOutputs();
    EXPECT_EQ(outputs.rfind("ok 1:", 0), 0u) << outputs;
    EXPECT_NE(outputs.find(" 4:"), std::string::npos) << outputs;
    EXPECT_EQ(outputs.find(" 5:"), std::string::npos) << outputs;
}

// The camera sends the readout the mode asks for, and a field is taken once the frame's pages
// hold it. The PXP5's skipping mode without a window reads Vactive = 1944 rows (the chip's
// active rows, window and the two dummy rows, times the skip of 2): the driver puts 1944 / 2 =
// 972 rows into register 120, and the board sends 972 lines of 1296 samples of 2 bytes (12 data
// bits) behind the 16-byte header, 972 x 1296 x 2 = 2519424 bytes, 2519440 in all: 616 pages of
// 4096 bytes. The field wants the same, readout line count / skip x Htotal x 2. Frames of other
// line counts (register 120 set by hand, rows of 2592 bytes): one line short, 2516848 bytes in
// 615 pages (2519040 bytes), holds too little and is no field; one line long, 2522032 bytes in
// 616 pages, holds the readout and is the mode's field, taken at the mode's length; and the
// readout's own.
TEST_P(ZdEndToEnd, AFieldIsTakenWhenTheFramesPagesHoldTheReadout) {
    if (GetParam().chip != PcieSensorChip::Mt9p031)
        GTEST_SKIP() << "one mode of the family: the PXP5's skipping mode";
    ASSERT_NO_FATAL_FAILURE(openInMode());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    constexpr uint32_t kReadoutLines = 972, kRowsWord = 120 / 4;
    {
        std::lock_guard guard(w5sim::pcieBed().lock);
        EXPECT_EQ(board->registers[kRowsWord] & 0xFFFF, kReadoutLines);
        std::vector<uint8_t> frame;
        ASSERT_TRUE(board->sensor.nextFrame(board->sensor.self, 0, frame));
        EXPECT_EQ(frame.size(), 2519440u) << "the frame the camera sends";
    }
    struct Length {
        const char* what;
        uint32_t lines;
        bool taken;
    };
    for (const Length& l :
         {Length{"one line short", kReadoutLines - 1, false},
          Length{"one line long", kReadoutLines + 1, true}, Length{"the readout", kReadoutLines, true}}) {
        SCOPED_TRACE(l.what);
        {
            std::lock_guard guard(w5sim::pcieBed().lock);
            uint32_t& rows = board->registers[kRowsWord];
            rows = (rows & 0xFFFF0000u) | l.lines;
        }
        ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
        if (!l.taken) {
            EXPECT_EQ(zaWaitForField(handle, 500), ZA_ERR_TIMEOUT);
            continue;
        }
        FLD* field = nullptr;
        ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK);
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        EXPECT_EQ(field->fillCount, 2519424u);
    }
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The board leaves the bus while the camera streams: every call comes back within its time-out,
// the worker ends by itself, and the camera closes.
TEST_P(ZdEndToEnd, ABoardThatStopsAnsweringHoldsNoCall) {
    ASSERT_NO_FATAL_FAILURE(openInMode());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    ASSERT_NE(nextField(), nullptr);

    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    const auto start = Clock::now();
    EXPECT_NE(zaWaitForField(handle, 300), ZA_OK);
    float temperature = 0, second = 0;
    EXPECT_NE(zaGetTemperatureEx(handle, &temperature, &second), -1);
    EXPECT_NE(zaSetMode(handle, kExposureUs, GetParam().mode, 0, 0, 0, 0), -1);
    EXPECT_NE(zaPingTrigger(handle), ZA_OK);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (zaIsAcquisition(handle) == 1 && Clock::now() < deadline)
        Sleep(10);
    EXPECT_EQ(zaIsAcquisition(handle), 0) << "the worker ends once the board is gone";
    static_cast<void>(zaStopAcquisition(handle));
    EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    handle = W5_NO_DEVICE;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// A window on a mode that reads every line (the 8-bit mode) sends the lines asked for, each the
// mode's whole line.
TEST_P(ZdEndToEnd, AWindowOnAnUnskippedModeSendsItsLines) {
    const SensorCase& c = GetParam();
    constexpr DWORD kEightBit = 2;
    constexpr uint32_t kLines = 32;
    ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kEightBit, 0, 0, c.halfWidth, kLines), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    const w5sim::PcieFrameFormat format = w5sim::pcieFrameFormat(*board);
    EXPECT_EQ(format.columns, c.eightBitWidth);
    EXPECT_EQ(format.rows, kLines + kDummyRows);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectScene(*field, c.eightBitWidth, kLines, 8));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// A window of the skipping mode (binning on the MT9V034) is that part of the mode's full frame:
// its first line is the full frame's line at the window's offset, which lies twice as far down
// the sensor. The sensor's picture as the driver programmed it, each rendered at the window's
// exposure and gain (the row time may follow the window).
TEST_P(ZdEndToEnd, AWindowOfASkippingModeIsThatPartOfItsFullFrame) {
    const SensorCase& c = GetParam();
    constexpr DWORD kSkipping = 1;
    constexpr uint32_t kY = 100, kLines = 64;
    ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    auto picture = [&] {
        std::lock_guard guard(w5sim::pcieBed().lock);
        return w5sim::pcieSensorPicture(camera->sensor);
    };
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kSkipping, 0, 0, 0, 0), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    w5sim::PcieSensorPicture full = picture();
    ASSERT_EQ(full.width, c.halfWidth);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kSkipping, 0, kY, c.halfWidth, kLines), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    const w5sim::PcieSensorPicture window = picture();
    ASSERT_EQ(window.height, kLines + kDummyRows);
    full.exposureUs = window.exposureUs, full.gain = window.gain;
    const w5sim::PcieFrameFormat format{c.halfWidth, kY + kLines, 12, 0, false};
    std::vector<uint16_t> seen(c.halfWidth), expected(c.halfWidth);
    for (uint32_t line : {0u, 1u, kLines - 1}) {
        w5sim::pcieFrameLine(window, format, line, seen);
        w5sim::pcieFrameLine(full, format, kY + line, expected);
        EXPECT_EQ(seen, expected) << "window line " << line;
    }
}

// The exposure the camera reports, and the one its fields name, is the one the sensor
// integrates, also for a window whose rows the frame rate lengthens.
TEST_P(ZdEndToEnd, TheReportedExposureIsTheOneTheSensorIntegrates) {
    const SensorCase& c = GetParam();
    ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
    for (auto [y, lines] : {std::pair{0u, 0u}, {c.height / 4 & ~1u, c.height / 2 & ~1u}}) {
        ASSERT_EQ(zaSetMode(handle, 2000, c.mode, 0, y, lines ? c.width : 0, lines), ZA_OK);
        ASSERT_TRUE(modeLoaded());
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK); // the sensor's clock runs from here
        FLD* field = nextField();
        ASSERT_NE(field, nullptr);
        double integrated = 0;
        {
            std::lock_guard guard(w5sim::pcieBed().lock);
            integrated = w5sim::pcieSensorPicture(camera->sensor).exposureUs;
        }
        EXPECT_NEAR(zaGetExposure(handle), integrated, 1.0) << lines << " lines";
        EXPECT_EQ(int32_t(field->xmode.exposureUs), zaGetExposure(handle));
        EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
}

// With 8 data bits a 16-bit mode sends samples of one byte, as an 8-bit mode does: the frame
// still gets every line of the window.
TEST_P(ZdEndToEnd, EightDataBitsInASixteenBitModeGiveEveryLine) {
    const SensorCase& c = GetParam();
    constexpr DWORD kSkipping = 1; // 16-bit samples on every sensor
    constexpr uint32_t kLines = 64;
    ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    // At once, while the status thread may be loading the opening mode, which reads the data
    // bits: the extension call waits for the load as the mode setters do.
    ASSERT_EQ(zaSetExtention(handle, ZA_EXT_DATA_BITS, 8), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kSkipping, 0, 0, c.halfWidth, kLines), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    const w5sim::PcieFrameFormat format = w5sim::pcieFrameFormat(*board);
    EXPECT_TRUE(format.eightBit);
    EXPECT_EQ(format.rows, kLines + kDummyRows);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectScene(*field, c.halfWidth, kLines, 8));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The sensor driver's look at each field before it is published, made slow: the worker then
// spends its time between taking a frame from the transport and publishing its field. A found
// frame wakes the camera status thread, which loads a waiting mode and drains the board's FIFO
// just then: on another thread, while the worker still works on the frame it took.
int32_t (*g_preProcess)(DeviceHandle*, _CAMERA*) = nullptr;
int32_t SlowPreProcess(DeviceHandle* h, _CAMERA* cam) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return g_preProcess != nullptr ? g_preProcess(h, cam) : 1;
}

// Windows of different heights take turns while the worker streams on its thread and the board
// sends frames at its own pace: each change drains the board's frame-end FIFO on the camera
// status thread while the worker takes frames. Fields keep their order, and once a change is
// loaded the frames of its window arrive, whole and holding the scene.
TEST_P(ZdEndToEnd, ModeChangesWhileStreamingKeepFieldsInOrderAndGiveTheNewGeometry) {
    const SensorCase& c = GetParam();
    constexpr DWORD kSkipping = 1; // 16-bit samples of 12 bits on every sensor (binning on the MT9V034)
    constexpr uint32_t kSkippingBits = 12;
    constexpr uint32_t kHeights[] = {16, 32, 24};
    constexpr int kChanges = 6;
    ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
    g_preProcess = h()->sensorOps.PreProcess;
    h()->sensorOps.PreProcess = SlowPreProcess;
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kSkipping, 0, 0, c.halfWidth, kHeights[0]), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);

    // The board sends a frame every half millisecond until the test ends: a mode change finds
    // frames queued in the board's FIFO.
    struct Pace {
        std::atomic<bool> sending{true};
        std::thread thread;
        explicit Pace(w5sim::PcieBoard& board)
            : thread([this, &board] {
                  while (sending.load()) {
                      w5sim::pcieDeliverFrame(board);
                      std::this_thread::sleep_for(std::chrono::microseconds(500));
                  }
              }) {}
        ~Pace() {
            sending.store(false);
            thread.join();
        }
    };
    std::optional<Pace> pace(std::in_place, *board);
    int32_t lastFrame = -1;
    uint32_t lastRequest = 0;
    for (int change = 0; change < kChanges && !HasFatalFailure(); ++change) {
        const uint32_t height = kHeights[change % 3];
        if (change > 0) {
            ASSERT_EQ(zaSetMode(handle, kExposureUs, kSkipping, 0, 0, c.halfWidth, height), ZA_OK);
            ASSERT_TRUE(modeLoaded()) << "change " << change;
        }
        // Fields of the window asked for before may still be queued; the new one follows.
        FLD* field = nullptr;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            field = nullptr;
            if (zaWaitForField(handle, 1000) != ZA_OK || zaAcquireField(handle, &field) != ZA_OK) continue;
            EXPECT_GT(field->fieldNumber, lastFrame) << "change " << change;
            EXPECT_GE(field->xmode.fieldInfoWord, lastRequest) << "change " << change;
            lastFrame = field->fieldNumber;
            lastRequest = field->xmode.fieldInfoWord;
            if (field->xmode.windowHeight == height) break;
        }
        ASSERT_NE(field, nullptr) << "change " << change;
        ASSERT_EQ(field->xmode.windowHeight, height) << "change " << change;
        ASSERT_NO_FATAL_FAILURE(expectScene(*field, c.halfWidth, height, kSkippingBits)) << "change " << change;
    }
    pace.reset();
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The sensor driver's hold of the FPGA while it applies a mode, made long once: its write of the
// control word with the hold bits tells the test and waits, and the driver writes the word it
// read first back at the end.
int32_t (*g_regWrite)(DeviceHandle*, uint32_t, uint32_t) = nullptr;
std::atomic<bool> g_holding{false};
int32_t SlowHold(DeviceHandle* h, uint32_t offset, uint32_t value) {
    if (offset == pciesensor::kFpgaControl && (value & pciesensor::kControlBusy) == pciesensor::kControlBusy &&
        !g_holding.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return g_regWrite(h, offset, value);
}

// An acquisition started while the status thread applies a mode waits for the sensor driver to
// put the control word back before the stream releases the DMA: the start is not undone, and
// frames arrive.
TEST_P(ZdEndToEnd, AStartWhileAModeIsAppliedIsNotUndone) {
    ASSERT_EQ(zaInitialize(nullptr, GetParam().serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, kSmallBuffer), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    // The status thread applies modes through its own handle; it reads the bus record only
    // while it applies one, after the set-mode mutex that zaSetMode gives back.
    DeviceHandle* status = ToDevice(h()->link->status->device);
    ASSERT_NE(status, nullptr);
    g_holding.store(false);
    g_regWrite = status->pcieBus.regWriteDWORD;
    status->pcieBus.regWriteDWORD = SlowHold;
    ASSERT_EQ(zaSetMode(handle, kExposureUs, GetParam().mode, 0, 0, 0, 0), ZA_OK);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!g_holding.load() && Clock::now() < deadline)
        Sleep(1);
    ASSERT_TRUE(g_holding.load()) << "the mode was applied";
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    ASSERT_TRUE(modeLoaded());
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectScene(*field));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

std::string Name(const ::testing::TestParamInfo<SensorCase>& info) {
    return info.param.name;
}

TEST_P(ZdEndToEnd, TheExportedSpiBridgeReachesTheSensor) {
    if (GetParam().chip != PcieSensorChip::Ev76c560) GTEST_SKIP() << "the sensor is not behind the SPI bridge";
    ASSERT_EQ(zaInitialize(nullptr, GetParam().serial, &handle), ZA_OK);
    // Register 73 (bias set-up): written through the bridge, seen by the chip, read back.
    EXPECT_EQ(WriteSPIWORD(handle, 73, 0x1234), ZA_OK);
    EXPECT_EQ(camera->sensor.registers[73], 0x1234);
    uint16_t value = 0;
    EXPECT_EQ(ReadSPIWORD(handle, 73, &value), ZA_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(ReadSPIWORD(handle, 73, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, ZdEndToEnd,
    ::testing::Values(
        SensorCase{"Mt9p031SkippingBgra8", PcieSensorChip::Mt9p031, w5data::ModelCode("PXP5"), 0x00130031, 1, 1296, 970, 1296, 1296, false, 0, 8, CR64BGRA32},
        SensorCase{"Mt9v034FullFrameGrey16", PcieSensorChip::Mt9v034, w5data::ModelCode("PXV3"), 0x00130033, 0, 752, 478, 376, 752, false, 3, 16, MR16BWBMP16},
        SensorCase{"Ev76c560EightBitWindowGrey8", PcieSensorChip::Ev76c560, w5data::ModelCode("PXE5"), 0x00130032, 2, 640, 512, 640, 640, true, 3, 8,
                   MR16BWBMP8}),
    Name);

} // namespace
