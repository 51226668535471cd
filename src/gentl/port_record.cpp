/*
 * Builds the port records that the port calls answer from, fills in their identity, flags and
 * versions, and publishes the XML description as a local URL. NewModulePort builds on NewPort and
 * ServeXml, taking the description from the library's resources.
 */
#include "gentl/port_record.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "gentl/gentl_info.h"
#include "platform/pal.h"

namespace gentl {

PortRecord* NewPort(void* owner, const PortValues& values) {
    PortRecord* port = new (std::nothrow) PortRecord{};
    if (!port) return nullptr;
    // Kept as a plain pointer; FreePort does not release the owner.
    port->owner = owner;
    SetText(port->id, values.id);
    SetText(port->vendor, values.vendor);
    SetText(port->model, values.model);
    SetText(port->tlType, values.tlType);
    SetText(port->module, values.module);
    SetText(port->portName, values.module);
    SetText(port->version, "1.0");
    port->littleEndian = 1;
    port->accessRead = 1;
    port->accessWrite = 1;
    port->schemaMajor = 1;
    port->schemaMinor = 1;
    port->fileMajor = 1;
    port->fileMinor = 0;
    port->fileSubminor = 7;
    return port;
}

PortRecord* NewModulePort(void* owner, const PortValues& values, uint32_t objectId, const char* fileName) {
    PortRecord* port = NewPort(owner, values);
    if (!port) return nullptr;
    port->dataObject = static_cast<const char*>(LoadResource(Lib_Handle.module, objectId));
    // A missing resource is served as null with length 0, and ReadXml then declines it.
    ServeXml(*port, port->dataObject, port->dataObject ? SizeofResource(Lib_Handle.module, objectId) : 0, fileName);
    return port;
}

void ServeXml(PortRecord& port, const char* xml, uint32_t length, const char* fileName) {
    port.xml = xml;
    port.xmlLength = length;
    // The address in full, so that a 64-bit consumer reads at the address it was given.
    snprintf(port.url, sizeof port.url, "local:%s;%" PRIX64 ";%" PRIX32 "?SchemaVersion=1.1.0", fileName,
             uint64_t(reinterpret_cast<uintptr_t>(xml)), length);
}

void FreePort(PortRecord* port) {
    delete port;
}

} // namespace gentl
