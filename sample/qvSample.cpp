// qvSample: the shortest complete use of the high-level interface. It counts the cameras, opens
// the first one, sets its exposure, starts acquisition, receives ten images and closes the
// camera. Every failure is one "Error after" line; the camera is closed in every case (the
// close also stops the acquisition) and the program ends with 0.
#include <cstdio>

#include "w5api/qv.h"

int main() {
    QV_IMG image{};
    image.size = sizeof(QV_IMG); // every field of the record, on this platform's layout
    image.bp = NULL;
    image.bp_size = 0;
    HANDLE qvH = NULL;
    QV_RETURN stat = QV_OK;
    DWORD dwNumberOfDevices = 0;

    stat = qvGetNumberDevices(&dwNumberOfDevices);
    if (stat != QV_OK) {
        std::printf("Error after %s (%d)\n", "qvGetNumberDevices (no camera found)", int(stat));
    } else if (dwNumberOfDevices == 0) {
        std::printf("No camera found\n");
    } else if ((stat = qvOpenDevice(0, &qvH)) != QV_OK) {
        // qvH is now the "no device" handle, which the close below accepts.
        std::printf("Error after %s (%d)\n", "qvOpenDevice", int(stat));
    } else if ((stat = qvSetParamInt(qvH, "exposure", 10000)) != QV_OK) { // 10 ms
        std::printf("Error after %s (%d)\n", "qvSetParam (exposure set)", int(stat));
    } else if ((stat = qvStartAcquisition(qvH)) != QV_OK) {
        std::printf("Error after %s (%d)\n", "qvStartAcquisition", int(stat));
    } else {
        for (int images = 0; images < 10; images++) {
            stat = qvGetImage(qvH, 5000, &image);
            if (stat != QV_OK) {
                std::printf("Error after %s (%d)\n", "qvGetImage", int(stat));
                break;
            }
            std::printf("Image %d (%dx%d) received from camera\n", images, int(image.width), int(image.height));
        }
    }

    if (qvH != NULL) qvCloseDevice(qvH);
    std::printf("Done\n");
    return 0;
}
