/*
 * Gives the sensor layer functions that reach a camera's family through the runtime on its link.
 * Without a link or runtime, the temperature read answers not supported, the event reset does
 * nothing and the input levels read 0.
 */
#include "families/sensor_hooks.h"

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "platform/pal.h"
#include "w5api/w5status.h"

namespace {

FamilyRuntime* RuntimeOf(DeviceHandle* h) {
    return h->link != nullptr ? h->link->runtime : nullptr;
}

int32_t ReadTemperature(DeviceHandle* h, float* first, float* second) {
    FamilyRuntime* runtime = RuntimeOf(h);
    if (runtime == nullptr || runtime->family.GetTemperatureEx == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return runtime->family.GetTemperatureEx(h, first, second);
}

void ResetNewModeEvent(DeviceHandle* h) {
    FamilyRuntime* runtime = RuntimeOf(h);
    if (runtime != nullptr && runtime->field.newMode != nullptr) ResetEvent(runtime->field.newMode);
}

uint32_t NewestInputLevels(DeviceHandle* h) {
    // A runtime is found only through a link, so the dereference has one.
    return RuntimeOf(h) != nullptr ? CurrentInputLevels(*h->link) : 0;
}

} // namespace

void FillSensorFamilyHooks(SensorFamilyHooks& hooks) {
    // Matched by position: keep the member order.
    hooks = {ReadTemperature, ResetNewModeEvent, NewestInputLevels};
}
