/*
 * Finds the camera by testing whether the current tracker driver also implements IARCameraFrames.
 */
#include "platform/ar/CameraDevice.h"

#include "platform/ar/TrackerManager.h"

namespace lumora {

IARCameraFrames* CameraDevice::Instance() {
    return dynamic_cast<IARCameraFrames*>(TrackerManager::Instance().driver().get());
}

} // namespace lumora
