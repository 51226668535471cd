// Export macro of the library: everything is hidden unless marked W5API_EXPORT.
#pragma once

#define W5API_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define W5API_EXTERN_C extern "C"
#else
#define W5API_EXTERN_C
#endif

// An exported call with a plain C name.
#define W5API W5API_EXTERN_C W5API_EXPORT
