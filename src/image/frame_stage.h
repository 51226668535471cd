// Frame-stage converters: the current frame of a camera into its intermediate image (CW).
// Field-header layout: MR16BGRA64, MR16BW16, CR16BGRA64; za layout: M16BGRA64, M16BW16, C16BGRA64.
// Every conversion owns its scratch; conversions of different cameras may run at the same time.
// `impl` selects the SSE2 kernels, the scalar reference, the AVX2 or the AVX-512 kernels (same
// results); the colour converters have AVX2 and AVX-512 forms, the others take both as Sse2; a
// converter with no AVX-512 form takes Avx512 as Avx2; a form the processor lacks falls back to
// the next narrower one.
#pragma once

#include "image/pixel_records.h"

enum class Impl { Sse2, Scalar, Avx2, Avx512 };

// Whether `impl` asks for AVX2 kernels or wider ones.
inline bool WantsAvx2(Impl impl) {
    return impl == Impl::Avx2 || impl == Impl::Avx512;
}

// Whether the processor has AVX-512 F and BW.
bool Avx512Usable();

// The fastest kernels the processor probe of the load allows.
Impl FastestImpl();

inline constexpr int kStatusRefused = 11; // parameters the kernels cannot serve
inline constexpr int kStatusNoMemory = 15;

// 1 after converting, 0 for a null frame, 11 when refused, 15 without memory (cw then null).
int MR16BGRA64(CW*& cw, tFLW* frame, tCCT& p, Impl impl = Impl::Sse2);
int MR16BW16(CW*& cw, tFLW* frame, tCCT& p, Impl impl = Impl::Sse2);
// 0 after converting or for a null frame, 11 when refused, 15 without memory (cw then null).
int CR16BGRA64(CW*& cw, tFLW* frame, tCCT& p, int nextLine, Impl impl = FastestImpl());

// 1 after converting, 0 for a null frame, a refusal or no memory (cw then null).
int M16BGRA64(CW*& cw, tFLWza* frame, tCCT& p, Impl impl = Impl::Sse2);
int M16BW16(CW*& cw, tFLWza* frame, tCCT& p, Impl impl = Impl::Sse2);
// 1.0 after converting, 0.0 for a null frame, a refusal or no memory.
float C16BGRA64(CW*& cw, tFLWza* frame, tCCT& p, Impl impl = FastestImpl());

// Releases a camera's intermediate.
void FreeCW(CW*& cw);
