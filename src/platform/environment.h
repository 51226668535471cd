// Where the library looks on the host. Both are fixed in production; tests move them
// (W5API_MODULE_DIR, W5API_SHM_NAMESPACE, read once at load; ignored in set-uid programs).
// W5API_TRACE_LEVEL sets the trace level at load, as "debug_level" does later.
#pragma once

#include <string>

// Reads the variables; the load constructor calls it before anything else.
void ReadEnvironment();

// The module directory, "/opt/VORNA/" by default; always ends with '/'.
const char* ModuleDirectory();

// The POSIX shared-memory path of one of the library's objects: "/" + namespace + name.
std::string SharedObjectPath(const char* name);
