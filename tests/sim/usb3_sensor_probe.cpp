// Opens the USB 3.0 camera of the serial number given through the library and runs its sensor's
// enable sequence: the program simcam runs to show that the model code picks the sensor.
#include <cstdio>
#include <cstdlib>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "sensors/usb30/sal.h"
#include "w5api/za.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HANDLE handle = W5_NO_DEVICE;
    if (zaInitialize(nullptr, DWORD(std::strtoul(argv[1], nullptr, 10)), &handle) != ZA_OK) return 1;
    DeviceHandle* h = ToDevice(handle);
    h->camera->pixelClockMHz = 40; // as the camera's profile sets it
    const int32_t enabled = SAL_ZG_W5API_EnableSensor(h, h->camera);
    std::printf("sensor type %u enable %d\n", unsigned(h->sal.sensorType), int(enabled));
    return zaUninitialize(handle) == ZA_OK ? 0 : 1;
}
