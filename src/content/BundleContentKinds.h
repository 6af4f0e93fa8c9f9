#pragma once

namespace lumora {

// Registers the content components a bundle's nodes may declare (docs/bundles.md): the video
// surface (VideoPlayerControl, VideoToRendererHandler), MultiVideoChoiceController, the tap
// actions (ClickTo*, ChangeAnimButton, ToRandomMenuControl, ChangeAnimatorFloat,
// TouchToDisable, TargetEnable) and the virtual-button actions (SubTo*) are attached as
// themselves, their links to other nodes' components made once the whole model is attached; a
// tap action's node without a collider gets a box fitted to its mesh. Called once at start-up,
// before any bundle loads; calling it again changes nothing.
void RegisterBundleContentKinds();

} // namespace lumora
