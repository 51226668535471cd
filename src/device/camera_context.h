// The camera context: the per-camera state in POSIX shared memory, one object per
// serial number ("/w5api_%08X"), seen by every process that opens the camera and driven
// by one of them, the owner. It holds plain data only: everything that is a pointer or a
// handle belongs to one process and lives in that process's side table (dev_link.h).
//
// The record is ours: fields are added at the end of their region as the library grows,
// and every change of the layout raises kCameraLayoutVersion, so that a process of another
// build never misreads the context: it refuses it while its owner lives and makes it anew
// once that owner has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera_family.h"
#include "device/bad_pixel_words.h"
#include "device/camera_file_words.h"
#include "device/ccd_profile_words.h"
#include "device/sensor_camera_words.h"
#include "device/extension_words.h"
#include "device/frame_words.h"
#include "device/mode_state.h"
#include "device/profile.h"
#include "device/qv_device_setup.h"
#include "device/transport_table.h"
#include "device/usb20_camera_words.h"
#include "device/za_camera_words.h"
#include "device/zd_camera_words.h"
#include "device/zb_camera_words.h"
#include "device/zf_camera_words.h"
#include "device/zj_camera_words.h"
#include "device/zg_camera_words.h"
#include "platform/pal.h"
#include "w5api/za.h"

inline constexpr uint32_t kCameraMagic = 0x58433557; // "W5CX"
inline constexpr uint32_t kCameraLayoutVersion = 24;
inline constexpr size_t kModelNameLength = 4096;
inline constexpr uint32_t kModeRingEntries = 256; // the camera stamps packets with one byte
inline constexpr uint32_t kMaxAttachedProcesses = 128;

// A process that has the context attached, and its open handles of the camera.
struct AttachedProcess {
    uint32_t processId; // 0 = free
    uint32_t handles;
};
static_assert(sizeof(AttachedProcess) == 8);

// An isochronous channel the owner allocated on the camera's IEEE 1394 bus. Every bus reset
// frees all channels, so the record names the generation of the allocation.
struct IsoChannelRecord {
    uint32_t generation; // the bus generation of the allocation
    uint32_t channel;    // the channel + 1; 0 none
};
static_assert(sizeof(IsoChannelRecord) == 8);

struct _CAMERA {
    // Never moves: checked before anything else is read.
    uint32_t magic;
    uint32_t layoutVersion;
    uint32_t ownerProcessId; // 0 = no owner; changed with atomic compare-and-swap only

    // Identity.
    uint32_t modelCode; // four characters, written by hardware initialisation
    int32_t family;     // FAMILY
    uint32_t deviceId;  // serial number
    uint32_t modelId;
    char modelName[kModelNameLength];

    // Counts and flags.
    uint32_t useCount; // calls inside the context now; atomic
    uint32_t acquisitionRunning;

    // Colour set-up (its doubles 8-byte aligned here) and identity flags.
    ZAFILTER filter;
    uint32_t colorFlag;
    uint32_t cooledFlag;
    FlashLayout flash;

    uint32_t openCount; // open device handles of this camera in all processes; atomic
    uint32_t acquisitionWorkerResult;
    uint32_t virtualCamera; // 1 for the virtual camera

    // Colour defaults.
    double defaultColorMatrix[3][3];
    double defaultWhiteBalance[3];

    // Family flags.
    uint32_t sensorLayer; // 1 when the USB 3.0 sensor layer drives the camera
    uint32_t rawModes;    // the mode queries describe the alternate (raw) records

    // The mode in force.
    uint32_t exposure, minExposure, maxExposure; // microseconds
    uint32_t currentMode;
    uint32_t roiX, roiY, roiWidth, roiHeight;
    uint32_t modeTiming[4];    // written by the families; [3] is the frame period in seconds (float)
    uint32_t modeTimingMax[4]; // [3] is the longest frame period in seconds (float)
    float requestedFps;
    uint32_t pixelClockMHz;
    uint32_t gainIndex; // 0..3, selects Gain[] of the mode

    // Field ring: indices and policy here, slot blocks and events in the side table.
    uint32_t fieldSlots;  // changed only while acquisition is stopped
    uint32_t fieldHead;   // the slot the worker fills; guarded by the field-queue mutex
    uint32_t fieldTail;   // the oldest queued field; guarded by the field-queue mutex
    uint32_t recentFrame; // keep only the newest field on overrun (ze, zd, zg)
    uint32_t pad0;
    double timeOffset; // host time minus camera time at hardware initialisation, seconds

    // Mode changes: the pending list's node count (nodes in the side table) and the mode ring.
    uint32_t pendingCount;
    uint32_t modeRingNext;  // the entry the next programmed state goes to
    int32_t modeSequence;   // the newest mode change issued
    uint32_t statusRunning; // the camera status thread runs; atomic
    uint32_t frameLock;     // bit kFrameLockBit guards the frame record; atomic

    // Configuration values.
    uint32_t configIfe;
    uint32_t packetsPerTransferBlock;
    uint32_t doBPC;
    uint32_t doCCCD;
    uint32_t chunkSize;

    // What the camera profile describes; written by the family's profile parser.
    tPROFILE profile;

    tXMODE modeRing[kModeRingEntries];

    // Streaming through a USB transport: sizes here, buffer addresses in the side table.
    uint32_t m_maxBytesInPacket; // packet size
    uint32_t m_maxBufferSize;    // one transfer: packets per transfer × packet size
    uint32_t transferCount;      // buffers of the streaming ring, set by the family
    uint32_t packetsPerTransfer; // in use, set by the family

    // Acquisition and bus-speed threads: the hand-over words (thread handles in the side
    // table). The flags and status words are atomic.
    uint32_t workerStatus; // 0 while the worker starts, else its start error
    uint32_t busRunning;
    uint32_t busStatus;
    uint32_t busSpeedLimit;    // Mbit/s
    uint32_t busMeasuredSpeed; // Mbit/s, the last measurement
    uint32_t busErrors;        // of the last measurement
    uint32_t dataPacking;      // the sensor layer packs the pixel data
    uint32_t largePacket;      // USB 2.0: 1024-byte packets, set by the family

    // Who has the context attached. Changed under the object's lock only (LockFileMapping);
    // openCount is their handles, counted again after every change.
    AttachedProcess attached[kMaxAttachedProcesses];

    // What the owner holds on the camera's bus beyond its own process, which the bus keeps when
    // the owner dies: a takeover keeps these words, so that the next owner gives it back.
    IsoChannelRecord isoChannel;

    SensorCameraWords sensor; // the USB 3.0 sensor layer's words

    // The cooled CCD families.
    ZfCameraWords zf;
    ZbCameraWords zb;

    // Gain, trigger and flash-mode words of the low-level calls.
    CallSettingWords calls;
    // The USB 3.0 CMOS family's extensions and flash profile.
    ZgExtensionWords zgExt;
    // The frame and bitmap calls.
    FrameCameraWords frame;

    BadPixelWords badPixels;
    CameraFileWords cameraFiles;
    // The USB 2.0 CMOS cameras' family and sensor drivers.
    Usb20CameraWords usb20;

    // The USB 3.0 CMOS family.
    ZgCameraWords zg;
    // The CCD calibration words a user's profile sets.
    CcdProfileWords ccdProfile;

    // The PCI Express CMOS cameras' family and sensor drivers.
    ZdCameraWords zd;

    // The zj family's timing-generator work areas and words.
    ZjCameraWords zj;

    // The interline CCD family on IEEE 1394 (za).
    ZaCameraWords za;

    // The high-level interface.
    QV_DEVICE_SETUP qv;
};

// The same layout on 32-bit and 64-bit builds.
static_assert(offsetof(_CAMERA, magic) == 0);
static_assert(offsetof(_CAMERA, layoutVersion) == 4);
static_assert(offsetof(_CAMERA, ownerProcessId) == 8);
static_assert(offsetof(_CAMERA, magic) == offsetof(SharedObjectHead, magic));
static_assert(offsetof(_CAMERA, layoutVersion) == offsetof(SharedObjectHead, layoutVersion));
static_assert(offsetof(_CAMERA, ownerProcessId) == offsetof(SharedObjectHead, ownerProcessId));
static_assert(offsetof(_CAMERA, modelName) == 28);
static_assert(offsetof(_CAMERA, useCount) == 4124);
static_assert(sizeof(ZAFILTER) == 184);
static_assert(offsetof(_CAMERA, filter) == 4132);
static_assert((offsetof(_CAMERA, filter) + offsetof(ZAFILTER, whiteBalance)) % 8 == 0);
static_assert(offsetof(_CAMERA, flash) == 4324);
static_assert(offsetof(_CAMERA, openCount) == 4364);
static_assert(offsetof(_CAMERA, defaultColorMatrix) == 4376);
static_assert(offsetof(_CAMERA, sensorLayer) == 4472);
static_assert(offsetof(_CAMERA, fieldSlots) == 4556);
static_assert(offsetof(_CAMERA, timeOffset) == 4576);
static_assert(offsetof(_CAMERA, frameLock) == 4600);
static_assert(offsetof(_CAMERA, profile) == 4624);
static_assert(offsetof(_CAMERA, modeRing) == 4624 + sizeof(tPROFILE));
static_assert(offsetof(_CAMERA, m_maxBytesInPacket) ==
              offsetof(_CAMERA, modeRing) + kModeRingEntries * sizeof(tXMODE));
static_assert(offsetof(_CAMERA, workerStatus) == offsetof(_CAMERA, m_maxBytesInPacket) + 16);
static_assert(offsetof(_CAMERA, attached) == offsetof(_CAMERA, workerStatus) + 32);
static_assert(offsetof(_CAMERA, isoChannel) ==
              offsetof(_CAMERA, attached) + kMaxAttachedProcesses * sizeof(AttachedProcess));
static_assert(offsetof(_CAMERA, sensor) == offsetof(_CAMERA, isoChannel) + 8);
static_assert(offsetof(_CAMERA, sensor) % 8 == 0);
static_assert(offsetof(_CAMERA, zf) == offsetof(_CAMERA, sensor) + sizeof(SensorCameraWords));
static_assert(offsetof(_CAMERA, zf) % 8 == 0);
static_assert(offsetof(_CAMERA, zb) == offsetof(_CAMERA, zf) + sizeof(ZfCameraWords));
static_assert(offsetof(_CAMERA, zb) % 8 == 0);
static_assert(offsetof(_CAMERA, calls) == offsetof(_CAMERA, zb) + sizeof(ZbCameraWords));
static_assert(offsetof(_CAMERA, zgExt) == offsetof(_CAMERA, calls) + sizeof(CallSettingWords));
static_assert(offsetof(_CAMERA, frame) == offsetof(_CAMERA, zgExt) + sizeof(ZgExtensionWords));
static_assert(offsetof(_CAMERA, badPixels) == offsetof(_CAMERA, frame) + sizeof(FrameCameraWords));
static_assert(offsetof(_CAMERA, cameraFiles) == offsetof(_CAMERA, badPixels) + sizeof(BadPixelWords));
static_assert(offsetof(_CAMERA, usb20) == offsetof(_CAMERA, cameraFiles) + sizeof(CameraFileWords));
static_assert(offsetof(_CAMERA, usb20) % 8 == 0);
static_assert(offsetof(_CAMERA, zg) == offsetof(_CAMERA, usb20) + sizeof(Usb20CameraWords));
static_assert(offsetof(_CAMERA, ccdProfile) == offsetof(_CAMERA, zg) + sizeof(ZgCameraWords));
static_assert(offsetof(_CAMERA, zd) == offsetof(_CAMERA, ccdProfile) + sizeof(CcdProfileWords));
static_assert(offsetof(_CAMERA, zj) == offsetof(_CAMERA, zd) + sizeof(ZdCameraWords));
static_assert(offsetof(_CAMERA, zj) % 8 == 0);
static_assert(offsetof(_CAMERA, za) == offsetof(_CAMERA, zj) + sizeof(ZjCameraWords));
static_assert(offsetof(_CAMERA, za) % 8 == 0);
static_assert(offsetof(_CAMERA, qv) == offsetof(_CAMERA, za) + sizeof(ZaCameraWords));
static_assert(offsetof(_CAMERA, qv) % 8 == 0);
static_assert(sizeof(_CAMERA) == offsetof(_CAMERA, qv) + sizeof(QV_DEVICE_SETUP));
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint32_t>::required_alignment <= alignof(uint32_t));

// Shared words changed by several processes at once.
inline std::atomic_ref<uint32_t> Shared(uint32_t& word) {
    return std::atomic_ref<uint32_t>(word);
}

// The frame rate asked for: set by the mode calls and the mode apply, read by the stream workers.
inline std::atomic_ref<float> SharedRate(float& rate) {
    return std::atomic_ref<float>(rate);
}
static_assert(std::atomic_ref<float>::is_always_lock_free);
// The same read where the camera is held read only (the word itself is never constant).
inline float SharedRate(const float& rate) {
    return std::atomic_ref<float>(const_cast<float&>(rate)).load();
}

// Lowers a shared count that never goes below 0; the new value.
uint32_t DecrementShared(uint32_t& word);
