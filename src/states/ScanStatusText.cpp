/*
 * Builds one line of status text from the app's shared state and writes it to a label.
 * CurrentStatus() is a ladder of tests in which the first match returns, so the order of the tests
 * is the priority of the messages: button notice, QR reading, content lock, failure, loading,
 * showing, end of the camera's video, and last the scanning hints. CurrentFailure() looks only at
 * the latest failure of the current marker. LateUpdate() chooses between the two by failuresOnly,
 * and nothing is kept from one call to the next.
 */
#include "states/ScanStatusText.h"

#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "context/LanguageTable.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "states/ActionNoticeText.h"
#include "states/LocalizedText.h"
#include "states/QRState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/SceneControl.h"
#include "ui/ActionNotice.h"
#include "ui/ContentFailure.h"

namespace lumora {

namespace {

// Gives the sentence for a failure kind in the user's language, or an empty string for None, which
// CurrentFailure() relies on to leave its label blank. A new kind needs its own case, or it falls
// out of the switch to the empty string.
std::string FailureText(ContentFailure::Kind kind) {
    using Kind = ContentFailure::Kind;
    switch (kind) {
    case Kind::NoAnswer:
        return LocalizedText::Pick("The content service did not answer", "บริการเนื้อหาไม่ตอบสนอง");
    case Kind::NoRecord:
        return LocalizedText::Pick("This marker has no content yet", "มาร์กเกอร์นี้ยังไม่มีเนื้อหา");
    case Kind::UnusableRecord:
        return LocalizedText::Pick("This marker's content cannot be shown",
                                   "ไม่สามารถแสดงเนื้อหาของมาร์กเกอร์นี้ได้");
    case Kind::DownloadFailed:
        return LocalizedText::Pick("The content could not be downloaded", "ดาวน์โหลดเนื้อหาไม่สำเร็จ");
    case Kind::VideoFailed:
        return LocalizedText::Pick("The video could not be played", "ไม่สามารถเล่นวิดีโอได้");
    case Kind::BundleFailed:
        return LocalizedText::Pick("The 3D model could not be loaded", "ไม่สามารถโหลดโมเดล 3 มิติได้");
    case Kind::None:
        break;
    }
    return {};
}

// Stops at the first trackable with a found status; with no trackables the answer is false.
bool AnyTargetFound() {
    for (const TrackedTarget* trackable : TrackerManager::Instance().Trackables()) {
        if (IsFoundStatus(trackable->CurrentStatus())) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string ScanStatusText::CurrentStatus() {
    const auto& marker = UserData::CurrentMarkerData();
    // An empty name stands for "no current marker" in the tests below.
    const std::string name = marker ? marker->MarkerName : std::string();
    // What a button just did comes first, for its few seconds.
    if (const std::string notice = ActionNotice::Shown(); !notice.empty()) {
        return LanguageTable::Translate(notice);
    }
    if (QRState::IsReadingQR) {
        return LocalizedText::Pick("Hold a QR code in front of the camera", "ถือคิวอาร์โค้ดไว้หน้ากล้อง");
    }
    if (LockContentHandler::isLockNow) {
        return LocalizedText::Pick("Content locked to the screen", "ล็อกเนื้อหาไว้บนหน้าจอแล้ว");
    }
    const MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    bool processing = processor && processor->IsProcessing();
    const ContentSpawner* spawner = SceneControl::CurrentSpawner();
    // Live content alone is not enough: without a marker name there would be nothing to put after
    // "Showing".
    bool showing = spawner && IsLiveContent(spawner->CurrentLoaded().TryGet()) && !name.empty();
    // A failure shows for a while, and keeps saying so while a picture is in view; the hint
    // comes back once none is.
    ContentFailure::Kind failure = ContentFailure::Shown();
    // Ties the latest failure to the marker that is current now, so a failure of marker A is not
    // prolonged once marker B is current. The name test keeps an empty failure marker from
    // matching an absent marker.
    const bool failedHere = !name.empty() &&
                            ContentFailure::Latest() != ContentFailure::Kind::None &&
                            ContentFailure::marker() == name;
    // Reached with a failure whose display time is over. For example, after DownloadFailed on the
    // current marker, Shown() gives None while Latest() still gives DownloadFailed: with a target
    // found the failure is put back, and with none both flags are cleared so that the code falls
    // through to the scanning hints.
    if (failure == ContentFailure::Kind::None && failedHere) {
        if (AnyTargetFound()) {
            failure = ContentFailure::Latest();
        } else {
            processing = false;
            showing = false;
        }
    }
    if (failure != ContentFailure::Kind::None) {
        return FailureText(failure);
    }
    if (processing) {
        return name.empty()
                   ? LocalizedText::Pick("Loading the marker's content…",
                                         "กำลังโหลดเนื้อหาของมาร์กเกอร์…")
                   : LocalizedText::Pick("Loading " + name + "…", "กำลังโหลด " + name + "…");
    }
    if (showing) {
        return LocalizedText::Pick("Showing " + name, "กำลังแสดง " + name);
    }
    // A video file used as the camera has played to its end: nothing more comes into view.
    if (TrackerManager::Instance().cameraEnded()) {
        return LocalizedText::Pick("The camera's video file has ended", "ไฟล์วิดีโอของกล้องเล่นจบแล้ว");
    }
    // While scanning: what to do, and why a picture in view is not found yet.
    switch (TrackerManager::Instance().scanHint()) {
    case TrackerManager::ScanHint::TooSmall:
        return LocalizedText::Pick("A picture is in view but too small: move closer",
                                   "เห็นภาพแต่เล็กเกินไป ขยับเข้าไปใกล้อีก");
    case TrackerManager::ScanHint::Blurred:
        return LocalizedText::Pick("A picture is in view but blurred: hold the camera still",
                                   "เห็นภาพแต่ไม่ชัด ถือกล้องให้นิ่ง");
    case TrackerManager::ScanHint::None:
        break;
    }
    return LocalizedText::Pick("Point the camera at a printed marker", "ส่องกล้องไปที่มาร์กเกอร์ที่พิมพ์ไว้");
}

void ScanStatusText::Awake() {
    if (!label) {
        label = GetComponent<Text>();
    }
}

// Unlike CurrentStatus(), this ignores how long the failure has been shown: the reason stays for
// as long as it belongs to the current marker. No marker, or a failure recorded for another one,
// gives an empty line.
std::string ScanStatusText::CurrentFailure() {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker || ContentFailure::marker() != marker->MarkerName) {
        return {};
    }
    return FailureText(ContentFailure::Latest());
}

void ScanStatusText::LateUpdate() {
    ActionNoticeText::SayOpenerOutcomes();
    ActionNoticeText::MainStatusLineShown();
    // The two notice calls above run even without a label; only the text needs one.
    if (label) {
        label->text = failuresOnly ? CurrentFailure() : CurrentStatus();
    }
}

} // namespace lumora
