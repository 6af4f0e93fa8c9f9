/*
 * Turns a read ModelData into text lines and warnings. ModelSummary::Of walks the model's lists in
 * a fixed order: materials, textures, animations, the choice of what plays, skins, extensions. The
 * helpers before it put enum values and lengths into words. Warnings found while listing the
 * materials come first, and the model's own are appended after them.
 */
#include "platform/bundle/ModelSummary.h"

#include <cstdio>

namespace lumora {
namespace {

const char* WrapName(TextureWrapMode mode) {
    switch (mode) {
    case TextureWrapMode::Repeat:
        return "repeat";
    case TextureWrapMode::Mirror:
        return "mirrored repeat";
    default:
        return "clamp";
    }
}

const char* FilterName(TextureFilter filter) {
    switch (filter) {
    case TextureFilter::Nearest:
        return "nearest";
    case TextureFilter::Linear:
        return "linear";
    case TextureFilter::NearestMipmapNearest:
        return "nearest, mipmaps nearest";
    case TextureFilter::LinearMipmapNearest:
        return "linear, mipmaps nearest";
    case TextureFilter::NearestMipmapLinear:
        return "nearest, mipmaps blended";
    default:
        return "linear, mipmaps blended";
    }
}

const char* AlphaName(ModelAlphaMode mode) {
    switch (mode) {
    case ModelAlphaMode::Mask:
        return "MASK";
    case ModelAlphaMode::Blend:
        return "BLEND";
    default:
        return "OPAQUE";
    }
}

// Two decimals, so 1.5 becomes "1.50 s"; snprintf cuts a longer text to the buffer instead of
// running past it.
std::string Seconds(float s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(s));
    return text;
}

} // namespace

ModelSummary ModelSummary::Of(const ModelData& data) {
    ModelSummary out;
    for (const ModelMaterial& m : data.materials) {
        std::string line = "material " + m.name + ": " + AlphaName(m.alphaMode);
        if (m.alphaMode == ModelAlphaMode::Mask) {
            char cutoff[32];
            std::snprintf(cutoff, sizeof cutoff, " (cut-off %.2f)",
                          static_cast<double>(m.alphaCutoff));
            line += cutoff;
        }
        line += m.doubleSided ? ", double-sided" : "";
        line += m.unlit ? ", unlit" : "";
        std::vector<std::string> maps;
        // Adds one texture use to `maps` and, where the drawing will differ from the file, one
        // warning. An index below 0 means the material has no such map, so nothing is added.
        // `shown` is tested first: an unlit material's normal map on TEXCOORD_2 gets the not-shown
        // warning alone.
        auto map = [&](const char* name, const ModelTextureRef& ref, bool shown) {
            if (ref.texture < 0) {
                return;
            }
            maps.push_back(std::string(name) + " texture " + std::to_string(ref.texture));
            if (ref.texCoord != 0) {
                maps.back() += " (TEXCOORD_" + std::to_string(ref.texCoord) + ")";
            }
            if (!shown) {
                out.warnings.push_back("material " + m.name + ": its " + name +
                                       " texture is not shown (an unlit material draws its "
                                       "base colour only)");
            } else if (ref.texCoord > 1) {
                out.warnings.push_back("material " + m.name + ": its " + name +
                                       " texture reads TEXCOORD_" + std::to_string(ref.texCoord) +
                                       "; the viewer reads TEXCOORD_0 and TEXCOORD_1, and "
                                       "draws it with TEXCOORD_0");
            }
        };
        map("base colour", m.baseColorMap, true);
        map("metallic-roughness", m.metallicRoughnessMap, !m.unlit);
        map("normal", m.normalMap, !m.unlit);
        map("occlusion", m.occlusionMap, !m.unlit);
        map("emissive", m.emissiveMap, !m.unlit);
        for (const std::string& s : maps) {
            line += ", " + s;
        }
        out.lines.push_back(line);
    }
    for (std::size_t i = 0; i < data.textures.size(); ++i) {
        const Texture2D& t = *data.textures[i];
        // Without pixels there is no size or filter to list. The index is still printed, so the
        // numbers keep matching those in the material lines.
        if (t.pixels().empty()) {
            out.lines.push_back("texture " + std::to_string(i) + " " + t.name +
                                ": not decoded (not drawn)");
            continue;
        }
        out.lines.push_back("texture " + std::to_string(i) + " " + t.name + ": " +
                            std::to_string(t.width()) + " x " + std::to_string(t.height()) +
                            ", wrap " + WrapName(t.wrapModeU) + " / " + WrapName(t.wrapModeV) +
                            ", " + FilterName(t.minFilter) + " when small, " +
                            FilterName(t.magFilter) + " when large");
    }
    for (const ModelAnimation& a : data.animations) {
        out.lines.push_back("animation " + a.name + ": " + Seconds(a.length) + ", " +
                            std::to_string(a.channels.size()) + " channels");
    }
    // playAnimation has three states: unset plays the first animation, a name plays that one, and
    // an empty string plays none. For the clips Idle and Run, unset lists "plays Idle, looping".
    const bool none = data.playAnimation && data.playAnimation->empty();
    bool declared = false;
    for (const ModelNode& node : data.nodes) {
        for (const ComponentDeclaration& d : node.components) {
            declared = declared || d.kind == "Animator";
        }
    }
    // An Animator declared on any node takes precedence over playAnimation, and its line appears
    // even when the model has no animations. With neither, nothing is listed. front() is reached
    // only when the list is not empty.
    if (declared) {
        out.lines.push_back("its declared Animator chooses the animations");
    } else if (!data.animations.empty()) {
        out.lines.push_back(
            none ? std::string("plays no animation (the record or the bundle says so)")
                 : "plays " +
                       (data.playAnimation ? *data.playAnimation : data.animations.front().name) +
                       ", looping");
    }
    for (const ModelSkin& s : data.skins) {
        out.lines.push_back("skin " + s.name + ": " + std::to_string(s.joints.size()) + " joints");
    }
    for (const std::string& e : data.extensions) {
        out.lines.push_back("extension " + e);
    }
    out.warnings.insert(out.warnings.end(), data.warnings.begin(), data.warnings.end());
    return out;
}

} // namespace lumora
