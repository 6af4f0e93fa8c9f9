/*
 * LateUpdate compares the marker and language last shown with the current ones and calls Refresh
 * when either differs. Refresh rewrites the texts but restarts the thumbnail only for a new
 * marker. While the picture is missing, LateUpdate counts frames down to the next
 * TryLoadThumbnail, until one succeeds or the attempts run out.
 */
#include "states/MarkerInfoView.h"

#include "cache/FileManagement.h"
#include "content/ContentKinds.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "states/LocalizedText.h"

namespace lumora {
namespace {

// A thumbnail still downloading is looked for twice a second, for at most half a minute.
constexpr int kThumbnailRetryFrames = 30;
constexpr int kThumbnailAttempts = 60;

} // namespace

std::string MarkerInfoView::TypeName(const std::string& markerType) {
    if (const ContentKind* kind = ContentKinds::Find(markerType)) {
        return LocalizedText::Pick(kind->englishName, kind->thaiName);
    }
    // A type without an entry is shown as it is stored.
    return markerType;
}

void MarkerInfoView::OnEnable() {
    // Forgetting the marker makes Refresh treat it as new, which gives the thumbnail a fresh set
    // of attempts.
    shown_.reset();
    language_.reset();
    Refresh();
}

void MarkerInfoView::LateUpdate() {
    if (shown_ != UserData::CurrentMarkerData() || language_ != LocalizedText::CurrentLanguage()) {
        Refresh();
    } else if (shown_ && !thumbnailLoaded_ && attempts_ < kThumbnailAttempts &&
               --framesToRetry_ <= 0) {
        TryLoadThumbnail();
    }
}

void MarkerInfoView::Refresh() {
    // Has to be worked out before shown_ is overwritten. Pointers are compared, so a change inside
    // the same marker object goes unnoticed.
    const bool markerChanged = shown_ != UserData::CurrentMarkerData();
    shown_ = UserData::CurrentMarkerData();
    language_ = LocalizedText::CurrentLanguage();
    if (infoGroup) {
        infoGroup->SetActive(shown_ != nullptr);
    }
    if (emptyGroup) {
        emptyGroup->SetActive(shown_ == nullptr);
    }
    if (!shown_) {
        return;
    }
    if (nameText) {
        nameText->text = shown_->MarkerName;
    }
    if (typeText) {
        typeText->text = TypeName(shown_->MarkerType);
    }
    if (modeText) {
        modeText->text =
            shown_->MarkerMode == "online"
                ? LocalizedText::Pick("Recognised by the cloud service", "จดจำผ่านบริการคลาวด์")
                : LocalizedText::Pick("Packaged marker, code " + shown_->OfflineCode,
                                      "มาร์กเกอร์ในแอป รหัส " + shown_->OfflineCode);
    }
    if (markerChanged) {
        thumbnailLoaded_ = false;
        attempts_ = 0;
        if (thumbnail) {
            thumbnail->texture.reset();
            thumbnail->gameObject().SetActive(false);
        }
        TryLoadThumbnail();
    }
}

void MarkerInfoView::TryLoadThumbnail() {
    // Counted before the early returns, so a failed attempt uses up its turn as well.
    framesToRetry_ = kThumbnailRetryFrames;
    ++attempts_;
    if (!shown_ || shown_->ThumbnailPath.empty() || !thumbnail) {
        return;
    }
    auto picture = FileManagement::LoadImage(shown_->ThumbnailPath);
    // An empty picture is refused, as its height divides below: 400 by 300 gives about 1.33.
    if (!picture || picture->width() == 0 || picture->height() == 0) {
        return;
    }
    thumbnailLoaded_ = true;
    thumbnail->texture = picture;
    thumbnail->gameObject().SetActive(true);
    if (thumbnailFitter) {
        thumbnailFitter->aspectRatio =
            static_cast<float>(picture->width()) / static_cast<float>(picture->height());
    }
}

} // namespace lumora
