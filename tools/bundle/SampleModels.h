#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bundle/BundleWriter.h"

namespace lumora::tools {

// The sample content's models, made here from code: each is the list of files of its bundle
// (the model, its sound, the manifest) for BundleWriter.
//   robot: a textured, lit robot with a skinned tail, an alpha-blended visor, an emissive
//          antenna, the clips "Idle" and "Wave" (linear, step and cubic-spline keys), a hum
//          and a collider.
//   kiosk: a stand whose screen plays the marker's video, a spinning emissive sign.
//   booth: a screen playing the marker's clips, a spinning banner and three tappable parts (a
//          link, the next clip, hiding the banner), and the actions of its picture's two
//          printed buttons (a named clip, a random one).
//   gallery: a file's own materials as drawn: a repeated check, vertex colours, a disc cut out
//          by its alpha, and a box and a skinned strip moved by the file's own animation.
// All stand up from the printed picture towards the viewer.
std::vector<BundleWriter::Entry> SampleBundle(const std::string& name);
// A model of about `triangles` triangles skinned to two joints that spin and sway, with four
// pictures (base colour `textureSize` square, normal, metallic-roughness, occlusion at half).
std::vector<BundleWriter::Entry> BenchBundle(int triangles, int textureSize);
std::vector<std::string> SampleNames();

} // namespace lumora::tools
