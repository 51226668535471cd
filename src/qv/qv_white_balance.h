// White balance of colour images: the red, green and blue factors of the camera's filter
// record, set automatically from the scene or once on request from the image's centre.
#pragma once

#include <array>
#include <cstdint>

#include "w5api/za.h"

struct QV_DEVICE_SETUP;

// The balance due before a colour image is converted: the automatic one on every fourth frame
// while "auto_wb" is on, else a pending "manual_wb" request. bitmap is the previous image's.
// 0; a request that cannot measure ends with the status of zaGetMeans, and with 28 when the
// image's centre is not above the black level (both clear the request; the factors stay).
int32_t WhiteBalance(HANDLE handle, const ZAGETFRAMEEX* frame, QV_DEVICE_SETUP* setup, const ZAGETBITMAP* bitmap);

// The automatic balance: moves the factors half-way to this frame's estimate of neutral.
void AutomaticWB(const ZAGETFRAMEEX* frame, QV_DEVICE_SETUP* setup, const ZAGETBITMAP* bitmap);

// The parts, apart for the tests.

using WbGains = std::array<double, 3>; // red, green, blue

// The frame's neutral colour as gains (the smallest 1.0); false when the frame gives none
// (a mosaic it cannot sample, no usable block). black: the samples' black level.
bool EstimateWhiteBalance(const ZAGETFRAME& frame, int32_t xOrigin, int32_t yOrigin, double black, int32_t family,
                          WbGains& gains);

// Factors that make the four means of a 2 x 2 cell (reading order, black already taken off)
// grey, the smallest 1.0, into factors. 0 (factors untouched for a mosaic code other than
// 1, 4, 5 and 6); 28 when a mean is not above black (factors untouched).
int32_t BalanceFromMeans(const float means[4], uint32_t mosaic, WbGains& factors);
