/*
 * Looks up a camera's model code in the catalogue and folds the sensor found there into a class.
 * SensorClassOf only fetches the code from the setup record, so both functions share one lookup.
 */
#include "qv/sensor_class.h"

#include <cstring>

#include "device/qv_device_setup.h"
#include "model_catalogue.h"
#include "qv/qv_state.h"

SensorClass SensorClassOf(const QV_DEVICE_SETUP* setup) {
    uint32_t code = 0;
    std::memcpy(&code, setup->model_code, sizeof code);
    return SensorClassOfCode(setup->family, code);
}

SensorClass SensorClassOfCode(int32_t family, uint32_t code) {
    if (family != FAMILY_ZG) return SensorClass::None;
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes) {
        // A row with the same code on another bus does not end the search; the first USB 3.0 row
        // decides.
        if (row.code != code || row.bus != w5data::Bus::Usb30) continue;
        switch (row.sensor) {
        case w5data::Sensor::CMV2000:
        case w5data::Sensor::CMV4000:
        case w5data::Sensor::CMV300:
            return SensorClass::Cmv;
        case w5data::Sensor::VITA1300:
            return SensorClass::Vita;
        case w5data::Sensor::EV76C560:
            return SensorClass::Ev76c560;
        case w5data::Sensor::EV76C570:
            return SensorClass::Ev76c570;
        default:
            return SensorClass::None;
        }
    }
    return SensorClass::None;
}
