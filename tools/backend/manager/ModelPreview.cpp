#include "ModelPreview.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "GltfBuilder.h"
#include "platform/engine/Rendering.h"

namespace lumora::tools {
namespace {

using Json = nlohmann::ordered_json;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::vector<std::uint8_t> ModelTopView(const ModelData& model, double extent[2]) {
    std::vector<glm::mat4> world(model.nodes.size(), glm::mat4(1.0f));
    std::vector<bool> done(model.nodes.size(), false);
    std::function<void(int, const glm::mat4&)> place = [&](int index, const glm::mat4& parent) {
        if (index < 0 || index >= static_cast<int>(model.nodes.size()) || done[index]) {
            return;
        }
        done[index] = true;
        const ModelNode& node = model.nodes[index];
        world[index] = glm::scale(
            glm::translate(parent, node.position) * glm::mat4_cast(node.rotation), node.scale);
        for (int child : node.children) {
            place(child, world[index]);
        }
    };
    for (int root : model.roots) {
        place(root, glm::mat4(1.0f));
    }
    struct Face {
        glm::vec3 a, b, c;
        cv::Scalar colour;
        float height;
    };
    std::vector<Face> faces;
    glm::vec3 low(1e30f);
    glm::vec3 high(-1e30f);
    constexpr std::size_t kMaxFaces = 400000;
    for (std::size_t n = 0; n < model.nodes.size() && faces.size() < kMaxFaces; ++n) {
        const int meshIndex = model.nodes[n].mesh;
        if (meshIndex < 0 || meshIndex >= static_cast<int>(model.meshes.size())) {
            continue;
        }
        for (const ModelPrimitive& primitive : model.meshes[meshIndex].primitives) {
            if (!primitive.mesh) {
                continue;
            }
            Color colour = Color::white();
            if (primitive.material >= 0 &&
                primitive.material < static_cast<int>(model.materials.size())) {
                const ModelMaterial& material = model.materials[primitive.material];
                colour = material.baseColor;
                const int texture = material.baseColorTexture;
                if (texture >= 0 && texture < static_cast<int>(model.textures.size()) &&
                    model.textures[texture] && model.textures[texture]->width() > 0) {
                    // The picture's mean colour stands for the picture.
                    const Texture2D& picture = *model.textures[texture];
                    double sum[3] = {0, 0, 0};
                    int count = 0;
                    for (int y = 0; y < picture.height(); y += 7) {
                        for (int x = 0; x < picture.width(); x += 7) {
                            const Color32 c = picture.GetPixel32(x, y);
                            sum[0] += c.r;
                            sum[1] += c.g;
                            sum[2] += c.b;
                            ++count;
                        }
                    }
                    if (count > 0) {
                        colour.r *= static_cast<float>(sum[0] / count / 255.0);
                        colour.g *= static_cast<float>(sum[1] / count / 255.0);
                        colour.b *= static_cast<float>(sum[2] / count / 255.0);
                    }
                }
            }
            const Mesh& mesh = *primitive.mesh;
            for (std::size_t t = 0; t + 2 < mesh.triangles.size() && faces.size() < kMaxFaces;
                 t += 3) {
                glm::vec3 corner[3];
                bool valid = true;
                for (int k = 0; k < 3; ++k) {
                    const int v = mesh.triangles[t + k];
                    if (v < 0 || v >= static_cast<int>(mesh.vertices.size())) {
                        valid = false;
                        break;
                    }
                    corner[k] = glm::vec3(world[n] * glm::vec4(mesh.vertices[v], 1.0f));
                }
                if (!valid) {
                    continue;
                }
                const glm::vec3 normal = glm::cross(corner[1] - corner[0], corner[2] - corner[0]);
                const float length = glm::length(normal);
                const float light = length > 0 ? 0.35f + 0.65f * std::abs(normal.y) / length : 0.5f;
                for (const glm::vec3& c : corner) {
                    low = glm::min(low, c);
                    high = glm::max(high, c);
                }
                faces.push_back({corner[0], corner[1], corner[2],
                                 cv::Scalar(255 * colour.b * light, 255 * colour.g * light,
                                            255 * colour.r * light, 255),
                                 std::max({corner[0].y, corner[1].y, corner[2].y})});
            }
        }
    }
    extent[0] = extent[1] = 0.0;
    if (faces.empty()) {
        return {};
    }
    const float width = std::max(high.x - low.x, 1e-6f);
    const float depth = std::max(high.z - low.z, 1e-6f);
    extent[0] = width;
    extent[1] = depth;
    const float pixels = 512.0f / std::max(width, depth);
    cv::Mat picture(std::max(1, static_cast<int>(depth * pixels)),
                    std::max(1, static_cast<int>(width * pixels)), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    std::sort(faces.begin(), faces.end(),
              [](const Face& a, const Face& b) { return a.height < b.height; });
    for (const Face& face : faces) {
        // Across the picture is +x; up the picture is +z, up the print.
        cv::Point points[3];
        const glm::vec3* corners[3] = {&face.a, &face.b, &face.c};
        for (int k = 0; k < 3; ++k) {
            points[k] = {static_cast<int>((corners[k]->x - low.x) * pixels),
                         static_cast<int>((high.z - corners[k]->z) * pixels)};
        }
        cv::fillConvexPoly(picture, points, 3, face.colour, cv::LINE_AA);
    }
    std::vector<std::uint8_t> png;
    cv::imencode(".png", picture, png);
    return png;
}

std::pair<Json, Json> DescribeModel(const ModelData& model) {
    Json warnings = Json::array();
    std::size_t biggest = 0;
    for (const auto& texture : model.textures) {
        if (texture) {
            biggest = std::max<std::size_t>(
                biggest, static_cast<std::size_t>(std::max(texture->width(), texture->height())));
        }
    }
    Json components = Json::array();
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        for (const ComponentDeclaration& d : model.nodes[i].components) {
            components.push_back(d.kind + " on " + model.PathOf(static_cast<int>(i)));
        }
    }
    Json animations = Json::array();
    for (const ModelAnimation& a : model.animations) {
        animations.push_back(a.name);
    }
    Json uses{{"nodes", model.nodes.size()},        {"meshes", model.meshes.size()},
              {"triangles", model.TriangleCount()}, {"materials", model.materials.size()},
              {"textures", model.textures.size()},  {"largest_texture", biggest},
              {"skins", model.skins.size()},        {"animations", animations},
              {"sounds", model.sounds.size()},      {"components", components}};
    if (model.meshes.empty()) {
        warnings.push_back("The model has no mesh: the viewer shows nothing of it");
    }
    if (model.TriangleCount() > 200000) {
        warnings.push_back("More than 200,000 triangles: slow on a phone");
    }
    if (biggest > 2048) {
        warnings.push_back("A texture is larger than 2048 pixels: it costs a phone much memory");
    }
    return {uses, warnings};
}

bool IsWebAddress(const std::string& url) {
    return (StartsWith(url, "https://") || StartsWith(url, "http://")) && url.size() > 10 &&
           url.size() <= 500 && std::none_of(url.begin(), url.end(), [](char c) {
               return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
           });
}

std::string WebCardGlb(const std::string& url) {
    cv::Mat card(576, 1024, CV_8UC3, cv::Scalar(178, 96, 24)); // BGR: a deep blue
    cv::rectangle(card, {12, 12}, {1011, 563}, cv::Scalar(255, 255, 255), 6);
    auto centred = [&card](const std::string& text, int y, double scale, int thickness) {
        int baseline = 0;
        double fit = scale;
        cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
        if (size.width > 940) {
            fit = scale * 940 / size.width;
            size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
        }
        cv::putText(card, text, {(card.cols - size.width) / 2, y}, cv::FONT_HERSHEY_SIMPLEX, fit,
                    cv::Scalar(255, 255, 255), thickness, cv::LINE_AA);
    };
    centred("Tap to open", 250, 3.2, 7);
    std::string shown;
    for (unsigned char c : url) {
        shown += c < 0x7f ? static_cast<char>(c) : '?';
    }
    centred(shown.size() > 60 ? shown.substr(0, 57) + "..." : shown, 390, 1.4, 3);
    // Lying on the print, the quad's picture is seen turned half round from the viewer's side.
    cv::rotate(card, card, cv::ROTATE_180);
    std::vector<std::uint8_t> png;
    cv::imencode(".png", card, png);
    GltfBuilder b;
    GltfBuilder::MaterialSpec material;
    material.name = "Card";
    material.image = b.AddImage(png, "card");
    material.unlit = true;
    const int mesh = b.AddMesh(GltfBuilder::Quad("Card", 1.0f, 0.5625f, b.AddMaterial(material)));
    // The quad faces +Z; turned a quarter about x it lies on the print, facing up.
    const float lift[3] = {0.0f, 0.005f, 0.0f};
    const float flat[4] = {-0.70710678f, 0.0f, 0.0f, 0.70710678f};
    const int node = b.AddNode("Link", -1, lift, flat, nullptr, mesh);
    b.AddComponents(node, JsonValue::array({{{"kind", "BoxCollider"},
                                             {"size", JsonValue::array({1.0, 0.5625, 0.02})}},
                                            {{"kind", "ClickToWeb"}, {"url", url}}}));
    const std::vector<std::uint8_t> glb = b.WriteGlb();
    return std::string(glb.begin(), glb.end());
}

} // namespace lumora::tools
