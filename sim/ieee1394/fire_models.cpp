// The cameras whose register space is more than plain memory, by model code.
#include "ieee1394/fire_bus.h"
#include "ieee1394/zb_camera.h"
#include "ieee1394/zj_camera.h"

namespace w5sim {

FireRegisterModel CameraModelFor(const FireCameraConfig& config) {
    if (config.modelCode == "F1ZB") return ZbCamera().model();
    if (config.modelCode == "F1ZJ") return ZjCamera().model();
    return {};
}

} // namespace w5sim
