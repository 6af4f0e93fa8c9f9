#pragma once

namespace lumora {

// Registers the content components a bundle's nodes may declare (docs/bundles.md): the video
// surface (VideoPlayerControl, VideoToRendererHandler) and MultiVideoChoiceController are
// attached as themselves; the click-to actions, the virtual-button actions (SubTo*),
// ToRandomMenuControl, ChangeAnimatorFloat, TouchToDisable and TargetEnable are checked and kept
// on their objects as BundleDeclaration records with their fields. Called once at start-up,
// before any bundle loads; calling it again changes nothing.
void RegisterBundleContentKinds();

} // namespace lumora
