#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Physics.h"
#include "platform/engine/UI.h"

namespace lumora {

class MarkerVideoData;
class VideoPlayerControl;

// The registry of one content object's video player controls, animators and audio sources.
// The content kinds and the capture features drive a content's media only through it.
class ContentMediaControl : public Component {
public:
    std::vector<Ref<VideoPlayerControl>> videoPlayerControls;
    std::vector<Ref<Animator>> animators;
    std::vector<Ref<AudioSource>> audioSources;
    Ref<Text> loadingText;
    std::vector<Ref<GameObject>> listOfChildren;
    Ref<Collider> contentCollider;
    bool autoPlayVid = true;
    bool autoPlayAnim = true;
    bool autoPlayAudio = true;

    // Appends every descendant of this object, depth first, to listOfChildren and fills each
    // registry list that is still empty from them. A second call appends the same objects
    // again; lists that already hold entries are kept as they are.
    void Initialize(const Ref<Text>& text);

    // Without video data every control plays the first video of the current marker's first
    // set. locationObj only names the caller in log lines.
    void PlayContent(const std::shared_ptr<MarkerVideoData>& videoData, const std::string& location,
                     GameObject* locationObj);
    void PauseContent();
    // Audio sources all play afterwards, also those that were stopped before the pause.
    void ResumeContent();
    void StopContent();
    void StopPlayingVids();
    void StopPlayingAnims();
    void StopPlayingAudio();

    std::string GetTypeName() const override { return "ContentMediaControl"; }

private:
    void CollectChildren(Transform& node);
};

} // namespace lumora
