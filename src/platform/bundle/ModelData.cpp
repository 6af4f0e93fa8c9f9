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

std::vector<GpuUploads::Item> ModelData::UploadItems(bool secondary) const {
    // A texture is primary when a material draws it as its base colour, or when no material
    // uses it at all (it may be drawn in any way).
    std::vector<bool> primary(textures.size(), false);
    std::vector<bool> used(textures.size(), false);
    auto mark = [&](int texture, bool asBase) {
        if (texture >= 0 && static_cast<std::size_t>(texture) < textures.size()) {
            used[static_cast<std::size_t>(texture)] = true;
            if (asBase) {
                primary[static_cast<std::size_t>(texture)] = true;
            }
        }
    };
    for (const ModelMaterial& m : materials) {
        mark(m.baseColorTexture, true);
        mark(m.baseColorMap.texture, true);
        for (const ModelTextureRef* ref :
             {&m.metallicRoughnessMap, &m.normalMap, &m.occlusionMap, &m.emissiveMap}) {
            mark(ref->texture, false);
        }
    }
    // Meshes first: they are small, and a large texture then takes the rest of a frame's
    // upload time.
    std::vector<GpuUploads::Item> items;
    if (!secondary) {
        for (const ModelMesh& mesh : meshes) {
            for (const ModelPrimitive& p : mesh.primitives) {
                items.emplace_back(p.mesh);
            }
        }
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if ((primary[i] || !used[i]) != secondary) {
            items.emplace_back(std::static_pointer_cast<Texture>(textures[i]));
        }
    }
    return items;
}

} // namespace lumora
