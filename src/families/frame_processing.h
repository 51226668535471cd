// The frame stage of the families with field-header frame records: the conversion parameters
// from the camera's colour set-up and the frame-stage converter its output kind names.
#pragma once

#include <cstdint>

#include "image/pixel_records.h"

struct _CAMERA;

// The parameters of one conversion: white balance, matrix, sharpness and gammas of the colour
// set-up, the frame's software binning, the black and white level of zaSetupCE, and the
// intermediate's bytes per pixel and demosaic start for the output kind.
tCCT ConversionParameters(const _CAMERA& cam, const tFLW& frame);
// The same for a frame of the given software binning.
tCCT ConversionParameters(const _CAMERA& cam, int32_t binning);

// Converts frame into cw by the output kind (0 mono, 1 and 2 colour, 3 grey). 0; 11 for another
// output kind or a frame the converter refuses (cw then released, so that no older image passes
// for this one); 15 without memory (cw null).
[[nodiscard]] int32_t ConvertFrame(CW*& cw, const _CAMERA& cam, tFLW* frame, int nextLine);
