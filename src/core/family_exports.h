// The family functions an application may call itself, exported under their C++ names with
// the caller's opaque handle, or the camera context alone where that is all they take (and
// their plain names as well, for callers linked against those).
#pragma once

#include <cstdint>

#include "w5api/w5export.h"
#include "w5api/za.h"

struct _CAMERA;
struct IH;

W5API_EXPORT int32_t zf_AFE_Write(void* h, _CAMERA* cam, const uint8_t* word);
W5API_EXPORT int32_t zf_afeInit(void* h, _CAMERA* cam);
W5API_EXPORT int32_t zf_SetCooling(void* h, int32_t on, float target);
W5API_EXPORT int32_t zf_GetTemperature(void* h, uint32_t* value);
W5API_EXPORT int32_t zf_GetTemperatureEx(void* h, float* housing, float* chip);
W5API_EXPORT int32_t zf_CalibrateTemperature(void* h, float a, float b);
W5API_EXPORT int32_t zf_CalibrateTemperature2P(void* h, float a, float b);
W5API_EXPORT int32_t zf_GetFactoryInfo(void* h, char* text1, char* text2, char* text3, char* text4,
                                       uint32_t* number);
W5API_EXPORT int32_t zf_ParseProfileFFS(void* h, char* text);
W5API_EXPORT int32_t zf_ProcessFrame(void* h, _CAMERA* cam);
W5API_EXPORT int32_t zf_RetrieveBitmapDn(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options,
                                         NOISE_PARAMS* noise);
W5API_EXPORT int32_t zf_GetRawPixel(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
W5API_EXPORT int32_t zf_GetRawPixelEx(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
// The four means of the window by Bayer phase in this process's current frame of the camera.
W5API_EXPORT int32_t zf_GetMeans(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 float* means);
W5API_EXPORT int32_t zb_GetTemperatureEx(void* h, float* housing, float* chip);
W5API_EXPORT int32_t zg_ParseProfileNFFS(void* h, char* text);
W5API_EXPORT int32_t com_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap,
                                           ZAGETBITMAPOPT* options);
W5API_EXPORT int32_t ze_ProcessFrame(void* h, _CAMERA* cam);
W5API_EXPORT int32_t za_IsFrameComplete(void* h, _CAMERA* cam);
W5API_EXPORT int32_t za_RetrieveFrame(void* h, _CAMERA* cam, ZAGETFRAME* frame);
W5API_EXPORT int32_t za_RetrieveFrameEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame);
W5API_EXPORT int32_t za_RetrieveFrameBayerEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame);
W5API_EXPORT int32_t za_RetrieveFramePlaneEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame, uint32_t plane);
W5API_EXPORT int32_t za_GetRawPixel(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
W5API_EXPORT int32_t za_GetRawPixelEx(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
// The four means of the window by Bayer phase in this process's current frame of the camera.
W5API_EXPORT int32_t za_GetMeans(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 float* means);
W5API_EXPORT int32_t za_ProcessFrame(void* h, _CAMERA* cam);
W5API_EXPORT int32_t za_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap,
                                          ZAGETBITMAPOPT* options);
W5API_EXPORT int32_t za_StartCameraStatus(void* h, _CAMERA* cam, int32_t start);
