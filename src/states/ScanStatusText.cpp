#include "states/ScanStatusText.h"

#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "states/LocalizedText.h"
#include "states/QRState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/SceneControl.h"

namespace lumora {

std::string ScanStatusText::CurrentStatus() {
    const auto& marker = UserData::CurrentMarkerData();
    const std::string name = marker ? marker->MarkerName : std::string();
    if (QRState::IsReadingQR) {
        return LocalizedText::Pick("Hold a QR code in front of the camera", "ถือคิวอาร์โค้ดไว้หน้ากล้อง");
    }
    if (LockContentHandler::isLockNow) {
        return LocalizedText::Pick("Content locked to the screen", "ล็อกเนื้อหาไว้บนหน้าจอแล้ว");
    }
    if (const MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
        processor && processor->IsProcessing()) {
        return name.empty()
                   ? LocalizedText::Pick("Loading the marker's content…",
                                         "กำลังโหลดเนื้อหาของมาร์กเกอร์…")
                   : LocalizedText::Pick("Loading " + name + "…", "กำลังโหลด " + name + "…");
    }
    if (const ContentSpawner* spawner = SceneControl::CurrentSpawner();
        spawner && IsLiveContent(spawner->CurrentLoaded().TryGet()) && !name.empty()) {
        return LocalizedText::Pick("Showing " + name, "กำลังแสดง " + name);
    }
    return LocalizedText::Pick("Point the camera at a printed marker", "ส่องกล้องไปที่มาร์กเกอร์ที่พิมพ์ไว้");
}

void ScanStatusText::Awake() {
    if (!label) {
        label = GetComponent<Text>();
    }
}

void ScanStatusText::LateUpdate() {
    if (label) {
        label->text = CurrentStatus();
    }
}

} // namespace lumora
