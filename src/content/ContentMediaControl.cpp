/*
 * Drives the videos, animators and sounds of one content object as a group. Initialize walks the
 * descendants and fills the empty lists, so it has to run before the play calls unless the lists
 * were filled otherwise. Playing, pausing, resuming and stopping then go through those same three
 * lists, passing over entries whose object is gone. Pausing and stopping act differently on
 * animators: the first sets their speed to zero, which resuming undoes, and the second disables
 * them, which playing undoes.
 */
#include "content/ContentMediaControl.h"

#include "content/ContentKinds.h"

#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Takes at most one component from each object, in the objects' order. A single existing entry is
// enough to leave the list alone, so given and found entries are not mixed here.
template <class T>
void FillIfEmpty(std::vector<Ref<T>>& list, const std::vector<Ref<GameObject>>& objects) {
    if (!list.empty()) {
        return;
    }
    for (const Ref<GameObject>& object : objects) {
        if (object) {
            if (T* found = object->GetComponent<T>()) {
                list.emplace_back(found);
            }
        }
    }
}

} // namespace

// The walk must come first, since the three fills read listOfChildren. It leaves out this object
// itself, so a component on the root has to be registered by the caller.
void ContentMediaControl::Initialize(const Ref<Text>& text) {
    loadingText = text;
    CollectChildren(transform());
    FillIfEmpty(videoPlayerControls, listOfChildren);
    FillIfEmpty(animators, listOfChildren);
    FillIfEmpty(audioSources, listOfChildren);
}

// A child is added before its own children: a root holding A and B, with C under A, gives A, C, B.
void ContentMediaControl::CollectChildren(Transform& node) {
    for (Transform* child : node.children()) {
        listOfChildren.emplace_back(child->gameObject());
        CollectChildren(*child);
    }
}

// Given video data goes to each live control. Null data is looked up only when a live control
// needs it, so content without video surfaces never asks for a playlist.
void ContentMediaControl::PlayContent(const std::shared_ptr<MarkerVideoData>& videoData,
                                      const std::string& location, GameObject* locationObj) {
    const std::string caller =
        location + (locationObj ? " (" + locationObj->name() + ")" : std::string());
    std::shared_ptr<MarkerVideoData> video = videoData;
    for (const Ref<VideoPlayerControl>& entry : videoPlayerControls) {
        VideoPlayerControl* control = entry.TryGet();
        if (!control) {
            continue;
        }
        if (!video) {
            const auto& marker = UserData::CurrentMarkerData();
            const bool hasSets = marker && !marker->MarkerVideoSetDataList.empty();
            if (!hasSets) {
                // The missing playlist is an error for a kind that plays one and for an unknown
                // kind; a 3dmodel record stays quiet. Either way this control is skipped.
                const ContentKind* kind = ContentKinds::Of(marker);
                if (!kind || kind->playsPlaylist) {
                    DebugPanelManager::Error(
                        GetTypeName() +
                            " PlayContent() on videoData null > There's no markerVidSetDataList!!",
                        &gameObject());
                }
                continue;
            }
            const auto& firstSet = marker->MarkerVideoSetDataList.front();
            // The empty test has to come first, as front() on an empty list is undefined.
            if (firstSet.VideoDatas.empty() || !firstSet.VideoDatas.front()) {
                DebugPanelManager::Error(GetTypeName() +
                                             " PlayContent() the first video set has no video",
                                         &gameObject());
                continue;
            }
            // The first video serves this control and every later one of this call.
            video = firstSet.VideoDatas.front();
        }
        control->PlayVideoViaURL(video, caller, Ref<Text>{});
    }
    // Animators and sounds start even when the controls above were skipped for want of a video.
    for (const Ref<Animator>& animator : animators) {
        if (animator) {
            animator->setEnabled(true);
        }
    }
    for (const Ref<AudioSource>& source : audioSources) {
        if (source && source->clip) {
            source->Play();
        }
    }
}

// Animators stay enabled at speed zero, so they hold their pose instead of being switched off.
void ContentMediaControl::PauseContent() {
    for (const Ref<VideoPlayerControl>& control : videoPlayerControls) {
        if (control) {
            control->PausePlayer(GetTypeName() + " PauseContent()");
        }
    }
    for (const Ref<Animator>& animator : animators) {
        if (animator) {
            animator->speed = 0.0f;
        }
    }
    for (const Ref<AudioSource>& source : audioSources) {
        if (source) {
            source->Pause();
        }
    }
}

// Animators get speed 1, but one disabled by StopPlayingAnims stays disabled, as the enabled state
// is not touched here.
void ContentMediaControl::ResumeContent() {
    for (const Ref<VideoPlayerControl>& control : videoPlayerControls) {
        if (control) {
            control->ResumePlayer(GetTypeName() + " ResumeContent()");
        }
    }
    for (const Ref<Animator>& animator : animators) {
        if (animator) {
            animator->speed = 1.0f;
        }
    }
    for (const Ref<AudioSource>& source : audioSources) {
        if (source) {
            source->Play();
        }
    }
}

// Each media kind has its own public stop, so a caller can end one and leave the others running.
void ContentMediaControl::StopContent() {
    StopPlayingVids();
    StopPlayingAnims();
    StopPlayingAudio();
}

void ContentMediaControl::StopPlayingVids() {
    for (const Ref<VideoPlayerControl>& control : videoPlayerControls) {
        if (control) {
            control->StopPlayer(GetTypeName() + " StopContent()");
        }
    }
}

void ContentMediaControl::StopPlayingAnims() {
    for (const Ref<Animator>& animator : animators) {
        if (animator) {
            animator->setEnabled(false);
        }
    }
}

void ContentMediaControl::StopPlayingAudio() {
    for (const Ref<AudioSource>& source : audioSources) {
        if (source) {
            source->Stop();
        }
    }
}

} // namespace lumora
