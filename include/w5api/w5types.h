// Basic types shared by the public headers of the library.
#pragma once

#include <stdint.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;

// The handle value that stands for "no device".
#define W5_NO_DEVICE ((HANDLE)(intptr_t)-1)
