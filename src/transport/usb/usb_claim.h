// The claim of a USB camera's interface between processes. Linux gives interface 0 to one
// process at a time and takes it back when that process's descriptors close: a process that
// was killed holds it a moment longer, while it tears down, and a program restarted at once
// would find its camera taken. Every process marks its claims on one lock object of the
// library's namespace (a record lock on the byte of the device id word, bus << 8 | address);
// the kernel names the holder of a mark and drops the marks with the holder's descriptors, so a
// refused claim tells a live holder (the camera is taken) from one that is going (wait for it).
#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

// Claims interface 0 of an opened device and marks the claim. While a going process of ours
// holds the camera, or a process that left no mark (one of ours whose exit dropped its mark
// before its claim, or another program), waits until it has let go, at most 2 s. False when
// the camera stays taken or the claim fails otherwise.
bool ClaimCamera(libusb_device_handle* usb, uint16_t deviceId);

// Gives interface 0 back and removes the mark.
void ReleaseCamera(libusb_device_handle* usb, uint16_t deviceId);

// Closes the lock object once the process has no USB camera open (and so no mark).
void CloseClaimMarks();
