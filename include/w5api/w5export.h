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

#ifdef __cplusplus
// A call exported under its C++ name that callers linked against its plain name still reach:
// a second exported symbol, `name`, that forwards to it.
#define W5API_PLAIN_NAME(result, name, parameters, arguments)                                                \
    W5API_EXPORT result name##_PlainName parameters __asm__(#name);                                          \
    result name##_PlainName parameters {                                                                     \
        return name arguments;                                                                               \
    }
#endif
