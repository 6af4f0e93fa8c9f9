#pragma once

#include "platform/engine/Scene.h"

namespace lumora {
class ContentSpawner;
}

namespace lumora::app {

// The content templates of the four kinds, as an editor would hold them. Each carries its
// kind's component, a loading display and a media registry; the video kinds carry a video
// plane with its player (the alpha kind two surfaces playing the same video).
Template LoadVideoTemplate();
Template LoadVideoAlphaTemplate();
Template LoadModelTemplate();
Template LoadVideoModelTemplate();

// The scene's content spawner holding the four templates.
ContentSpawner& MakeContentSpawner();

} // namespace lumora::app
