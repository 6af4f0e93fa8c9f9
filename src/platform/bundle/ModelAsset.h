#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bundle/ModelData.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Scene.h"

namespace lumora {

// A model asset of a loaded bundle: its data, ready to be made into scene objects as often as
// needed. Each instance is a tree under one root object named after the asset: glTF nodes as
// objects with their transforms, meshes as MeshFilter + MeshRenderer (SkinnedMeshRenderer
// where skinned; one child per primitive when a mesh has several), the animations as the clips
// of an Animator (on the model's root unless a node declares one), and the declared components
// attached once every object exists. The objects share the asset's meshes, textures and
// materials, and keep them when the bundle is unloaded. Main thread only.
class ModelAsset {
public:
    ModelAsset(std::string name, std::shared_ptr<const ModelData> data);

    const std::string& name() const { return name_; }
    const ModelData& data() const { return *data_; }
    // A template that builds one instance, for Instantiate.
    Template prefab();
    GameObject& Instantiate(Transform* parent = nullptr);
    // What its instances will draw, one per distinct way of drawing (material, skinned or not,
    // the mesh's vertex streams), for the renderer to warm before the first instance is shown.
    std::vector<std::shared_ptr<const MeshWarmup>> Warmups();

private:
    const std::vector<std::shared_ptr<Material>>& Materials();

    std::string name_;
    std::shared_ptr<const ModelData> data_;
    std::vector<std::shared_ptr<Material>> materials_; // made on first use; last is the default
};

} // namespace lumora
