// The families' side of what the sensor layer below them needs: the temperature slot and the
// field ring of a camera.
#pragma once

struct SensorFamilyHooks;

void FillSensorFamilyHooks(SensorFamilyHooks& hooks);
