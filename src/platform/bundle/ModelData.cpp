/*
 * Lookups and totals over a model's plain data: node paths and names, the triangle count, and the
 * list of meshes and textures to upload. Nothing here changes the data.
 */
#include "platform/bundle/ModelData.h"

namespace lumora {

std::size_t ModelData::TriangleCount() const {
    std::size_t count = 0;
    for (const ModelMesh& mesh : meshes) {
        for (const ModelPrimitive& p : mesh.primitives) {
            count += p.mesh ? p.mesh->triangleCount() : 0;
        }
    }
    return count;
}

// Walks up the parents, putting each name in front: for "Arm" under "Body" it goes "Arm", then
// "Body/Arm". A negative index gives an empty path.
std::string ModelData::PathOf(int node) const {
    std::string path;
    for (int at = node; at >= 0; at = nodes[static_cast<std::size_t>(at)].parent) {
        const std::string& name = nodes[static_cast<std::size_t>(at)].name;
        path = path.empty() ? name : name + "/" + path;
    }
    return path;
}

// Scans on after the first match, because a second one makes the name ambiguous and the answer -1.
int ModelData::FindNode(const std::string& name) const {
    int found = -1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == name) {
            if (found >= 0) {
                return -1;
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

std::vector<GpuUploads::Item> ModelData::UploadItems() const {
    // Meshes first: they are small, and a large texture then takes the rest of a frame's
    // upload time.
    std::vector<GpuUploads::Item> items;
    for (const ModelMesh& mesh : meshes) {
        for (const ModelPrimitive& p : mesh.primitives) {
            items.emplace_back(p.mesh);
        }
    }
    for (const auto& texture : textures) {
        items.emplace_back(std::static_pointer_cast<Texture>(texture));
    }
    return items;
}

} // namespace lumora
