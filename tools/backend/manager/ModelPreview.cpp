/*
 * Makes pictures of a model, a summary of what it uses, and small ready-made models as GLB bytes.
 * ModelTopView paints the triangles itself with OpenCV, while RenderModelView sets up a Runtime,
 * puts a copy of the model in its scene and reads frames back from a headless renderer. The menu
 * and web cards take another path: their labels are drawn as PNG pictures, handed to a GltfBuilder
 * as images, and their taps are described as component JSON on the nodes. Those components refer
 * to the video screen by its node name, so the name and the references must change together.
 */
#include "ModelPreview.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "GltfBuilder.h"
#include "platform/bundle/ModelAsset.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Runtime.h"
#include "platform/render/Renderer.h"

namespace lumora::tools {
namespace {

using Json = nlohmann::ordered_json;

// With a start position of 0, rfind can match only at the very beginning, so the rest of a long
// text is not searched. A text shorter than the prefix gives false.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// Works in three steps: the node tree is flattened to world matrices, the triangles are collected
// in world space with their shade, and then they are painted from the lowest to the highest. There
// is no depth buffer, so two triangles that cross are ordered as wholes, by their highest corners.
std::vector<std::uint8_t> ModelTopView(const ModelData& model, double extent[2]) {
    // A node that no root leads to keeps this identity matrix; its mesh is still collected below,
    // at the mesh's own coordinates.
    std::vector<glm::mat4> world(model.nodes.size(), glm::mat4(1.0f));
    std::vector<bool> done(model.nodes.size(), false);
    // Walks down from a root, giving each child the matrix of its parent. Indices out of range are
    // ignored, and a node reached twice keeps its first placement.
    std::function<void(int, const glm::mat4&)> place = [&](int index, const glm::mat4& parent) {
        if (index < 0 || index >= static_cast<int>(model.nodes.size()) || done[index]) {
            return;
        }
        // Marked before the children are visited: a child list that leads back to this node then
        // ends instead of recursing without limit.
        done[index] = true;
        const ModelNode& node = model.nodes[index];
        // Read from right to left: a vertex is scaled, then rotated, then moved, then taken
        // through the parent's matrix.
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
    // The box starts inside out, so that the first corner sets both of its ends.
    glm::vec3 low(1e30f);
    glm::vec3 high(-1e30f);
    // Bounds the memory and the sorting time for a huge model. The triangles past the limit are
    // left out of the picture and also out of the extent.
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
                    // A seventh of the columns and rows is enough for a mean: a 512 x 512 picture
                    // gives 74 x 74 samples.
                    for (int y = 0; y < picture.height(); y += 7) {
                        for (int x = 0; x < picture.width(); x += 7) {
                            const Color32 c = picture.GetPixel32(x, y);
                            sum[0] += c.r;
                            sum[1] += c.g;
                            sum[2] += c.b;
                            ++count;
                        }
                    }
                    // The mean tints the material's own colour rather than replacing it: a red
                    // factor of 0.5 with a mean red of 204 gives 0.5 * 204 / 255 = 0.4.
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
                // A triangle with a corner index outside the vertices is dropped before it can
                // widen the box.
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
                // The cross product is not normalised, so its length is divided out below; a
                // triangle without area has length 0 and must not be divided by it.
                const glm::vec3 normal = glm::cross(corner[1] - corner[0], corner[2] - corner[0]);
                const float length = glm::length(normal);
                // A level triangle gets 0.35 + 0.65 = 1.0 and an upright one 0.35. The absolute
                // value makes the winding of the triangle irrelevant, so a face turned downwards
                // is as bright as one turned upwards.
                const float light = length > 0 ? 0.35f + 0.65f * std::abs(normal.y) / length : 0.5f;
                for (const glm::vec3& c : corner) {
                    low = glm::min(low, c);
                    high = glm::max(high, c);
                }
                // The colour is stored blue first, as OpenCV expects, with a full alpha so that
                // the painted triangle stands out from the transparent ground.
                faces.push_back({corner[0], corner[1], corner[2],
                                 cv::Scalar(255 * colour.b * light, 255 * colour.g * light,
                                            255 * colour.r * light, 255),
                                 std::max({corner[0].y, corner[1].y, corner[2].y})});
            }
        }
    }
    // Set before the early return, so that the caller reads zeros and not old values when there is
    // nothing to draw.
    extent[0] = extent[1] = 0.0;
    if (faces.empty()) {
        return {};
    }
    // A model that is flat along one axis would otherwise give a size of zero and a division by it
    // below.
    const float width = std::max(high.x - low.x, 1e-6f);
    const float depth = std::max(high.z - low.z, 1e-6f);
    extent[0] = width;
    extent[1] = depth;
    // The longer side becomes 512 pixels and both axes share the scale: a model 2 wide and 1 deep
    // gets 256 pixels a unit and a picture of 512 x 256.
    const float pixels = 512.0f / std::max(width, depth);
    // A very thin model would round down to no rows or columns, which leaves no picture to encode;
    // one pixel is the least.
    cv::Mat picture(std::max(1, static_cast<int>(depth * pixels)),
                    std::max(1, static_cast<int>(width * pixels)), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    std::sort(faces.begin(), faces.end(),
              [](const Face& a, const Face& b) { return a.height < b.height; });
    for (const Face& face : faces) {
        // Across the picture is +x; up the picture is +z, up the print.
        cv::Point points[3];
        const glm::vec3* corners[3] = {&face.a, &face.b, &face.c};
        for (int k = 0; k < 3; ++k) {
            // Picture rows count downwards, so z is measured from its highest value while x is
            // measured from its lowest.
            points[k] = {static_cast<int>((corners[k]->x - low.x) * pixels),
                         static_cast<int>((high.z - corners[k]->z) * pixels)};
        }
        cv::fillConvexPoly(picture, points, 3, face.colour, cv::LINE_AA);
    }
    std::vector<std::uint8_t> png;
    cv::imencode(".png", picture, png);
    return png;
}

// The order matters here: the scene is built first, then measured along the camera's axes, and
// only then are the screen size, the clip planes and the camera's position chosen from the
// measurements. The same scene is drawn twice to recover transparency.
RenderedModel RenderModelView(const ModelData& model, const std::string& scratch,
                              double turnDegrees) {
    RenderedModel out;
    std::string error;
    auto renderer = Renderer::CreateHeadless(&error);
    if (!renderer || !renderer->ok()) {
        out.error = "no OpenGL to draw the model with (" + error + ")";
        return out;
    }
    // The clock and the renderer are declared outside the block that holds the runtime, so both
    // outlive it.
    VirtualClock clock;
    {
        Runtime runtime(clock, RuntimeOptions{scratch + "/data", scratch + "/cache"});
        // The viewer's light of the models, and a camera looking down at the print from its
        // lower edge, kViewTilt from straight above.
        GameObject& sun = GameObject::Create("DirectionalLight");
        sun.transform().setLocalEulerAngles({35.0f, -30.0f, 0.0f});
        sun.AddComponent<Light>().intensity = 0.85f;
        GameObject& eye = GameObject::Create("PreviewCamera");
        eye.tag = "MainCamera";
        // A pitch of 90 degrees looks straight down; with a tilt of 35 the camera is pitched by
        // 55.
        eye.transform().setLocalEulerAngles({static_cast<float>(90.0 - kViewTilt), 0.0f, 0.0f});
        auto& camera = eye.AddComponent<Camera>();
        camera.orthographic = true;
        // The asset gets its own copy of the model data, so nothing the scene does reaches the
        // caller's model.
        auto asset = std::make_shared<ModelAsset>("model", std::make_shared<ModelData>(model));
        GameObject& instance = asset->Instantiate();
        instance.transform().setLocalEulerAngles({0.0f, static_cast<float>(turnDegrees), 0.0f});
        // The axes depend only on the camera's rotation, so they can be read while it still stands
        // at its starting place.
        const glm::vec3 right = eye.transform().right();
        const glm::vec3 up = eye.transform().up();
        const glm::vec3 forward = eye.transform().forward();
        glm::vec3 low(1e30f);
        glm::vec3 high(-1e30f);
        for (MeshFilter* filter : instance.GetComponentsInChildren<MeshFilter>()) {
            if (!filter->mesh) {
                continue;
            }
            const glm::mat4 world = filter->transform().localToWorldMatrix();
            for (const glm::vec3& v : filter->mesh->vertices) {
                const glm::vec3 p(world * glm::vec4(v, 1.0f));
                // The vertex in camera axes: across, up the picture and away from the eye.
                // Measuring here instead of in world axes makes the picture fit what is really
                // seen after the tilt and the turn.
                const glm::vec3 seen(glm::dot(p, right), glm::dot(p, up), glm::dot(p, forward));
                low = glm::min(low, seen);
                high = glm::max(high, seen);
            }
        }
        // Still inside out when no vertex was found, as 1e30 <= -1e30 is false.
        if (!(low.x <= high.x)) {
            out.error = "the model has nothing to draw";
        } else {
            // A little room around the model, and never a picture of no height.
            glm::vec3 size = glm::max(high - low, glm::vec3(1e-4f));
            const float room = 0.03f * std::max(size.x, size.y);
            low -= glm::vec3(room, room, 0.0f);
            high += glm::vec3(room, room, 0.0f);
            size = high - low;
            // The longer side gets 640 pixels. A view of 2 x 1 units has room 0.06 on each side,
            // so it measures 2.12 x 1.12 and becomes 640 x 339 pixels. The clamp catches a
            // rounding up to 641 and keeps a very thin view at 16 pixels.
            const float pixels = 640.0f / std::max(size.x, size.y);
            const int width = std::clamp(static_cast<int>(std::ceil(size.x * pixels)), 16, 640);
            const int height = std::clamp(static_cast<int>(std::ceil(size.y * pixels)), 16, 640);
            Screen::SetSize(width, height);
            // An orthographic size is half the height of the view; the width follows from the
            // screen's aspect.
            camera.orthographicSize = 0.5f * size.y;
            camera.nearClipPlane = 0.01f;
            // The camera stands 1 unit before the nearest point, so the farthest lies at size.z +
            // 1 and this leaves one more unit behind it.
            camera.farClipPlane = size.z + 2.0f;
            const glm::vec3 centre = 0.5f * (low + high);
            // Turns the centre from camera axes back into a world position, which works because
            // the three axes are at right angles and of unit length.
            eye.transform().setPosition(centre.x * right + centre.y * up +
                                        (low.z - 1.0f) * forward);
            renderer->Attach(runtime);
            // Drawn on black and on white: what differs is the ground showing through.
            std::vector<std::uint8_t> frames[2];
            int w = 0;
            int h = 0;
            bool read = true;
            for (int pass = 0; pass < 2 && read; ++pass) {
                // The background is the only setting changed between the two passes.
                camera.backgroundColor = pass == 0 ? Color::black() : Color::white();
                // Ticks until the uploads to the GPU are done, with at least two frames a pass.
                // The limit of 30 keeps an upload that does not finish from holding the loop for
                // ever.
                for (int frame = 0; frame < 30; ++frame) {
                    clock.Advance(1.0 / 60.0);
                    runtime.Tick(1.0 / 60.0);
                    if (GpuUploads::Pending() == 0 && frame >= 1) {
                        break;
                    }
                }
                read = renderer->ReadFrameTopDown(frames[pass], w, h);
            }
            // Let go of while the runtime still exists, whether or not the frames could be read.
            renderer->Detach();
            if (!read || w != width || h != height) {
                out.error = "the model's picture cannot be read back";
            } else {
                Texture2D picture(w, h, TextureFormat::RGBA32);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
                        const std::uint8_t* black = &frames[0][at];
                        const std::uint8_t* white = &frames[1][at];
                        // Where the model covers a share a, black shows c * a and white c * a +
                        // 255 * (1 - a), so the difference is the uncovered share. Black (128, 0,
                        // 0) and white (255, 127, 127) differ by 127 on average, which gives an
                        // alpha of 128.
                        const int through =
                            (white[0] - black[0] + white[1] - black[1] + white[2] - black[2]) / 3;
                        const int alpha = std::clamp(255 - through, 0, 255);
                        // The frame on black holds the colour already multiplied by alpha;
                        // dividing gives it back, here 128 * 255 / 128 = 255. A clear pixel is
                        // written as 0, which avoids dividing by zero.
                        auto channel = [&](int k) {
                            return static_cast<std::uint8_t>(
                                alpha == 0 ? 0 : std::min(255, black[k] * 255 / alpha));
                        };
                        // Texture rows go bottom to top.
                        picture.SetPixel32(x, h - 1 - y,
                                           Color32{channel(0), channel(1), channel(2),
                                                   static_cast<std::uint8_t>(alpha)});
                    }
                }
                out.png = ImageCodec::EncodeToPNG(picture);
                out.width = size.x;
                out.height = size.y;
                // The world origin is at 0, 0 in camera axes, so its distance from the left edge
                // is -low.x and from the top edge high.y. With low.x = -1 and a width of 4 the
                // fraction is 0.25. A model that lies away from its origin gives values outside 0
                // to 1.
                out.anchorX = -low.x / size.x;
                out.anchorY = high.y / size.y;
            }
        }
    }
    return out;
}

// Returns the uses first and the warnings second. The warnings rest on the mesh list, the triangle
// count and the longest texture side; the limits themselves do not warn, so exactly 200,000
// triangles pass.
std::pair<Json, Json> DescribeModel(const ModelData& model) {
    Json warnings = Json::array();
    std::size_t biggest = 0;
    for (const auto& texture : model.textures) {
        if (texture) {
            // The longer side counts, so a texture of 4096 x 16 is reported as 4096. Textures that
            // are null are skipped here but are still part of the count of textures.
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
               // Without the cast, a byte above 0x7f would be negative where char is signed and
               // would be refused as a control character.
               return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
           });
}

namespace {

// A card's picture: white text centred on a deep blue ground, in a white frame; turned half
// round, as a quad lying on the print is seen from the viewer's side.
std::vector<std::uint8_t> CardPicture(int width, int height, const std::vector<std::string>& lines,
                                      const std::vector<double>& scales) {
    cv::Mat card(height, width, CV_8UC3, cv::Scalar(178, 96, 24)); // BGR: a deep blue
    // The frame's line grows with the card but stays at least 3 pixels, and it is set in by twice
    // its thickness.
    const int frame = std::max(3, height / 48);
    cv::rectangle(card, {frame * 2, frame * 2}, {width - 1 - frame * 2, height - 1 - frame * 2},
                  cv::Scalar(255, 255, 255), frame);
    const int rows = static_cast<int>(lines.size());
    // Each line needs a scale at the same index in scales.
    for (int i = 0; i < rows; ++i) {
        const int thickness = std::max(2, static_cast<int>(scales[i] * 2.2));
        int baseline = 0;
        double fit = scales[i];
        cv::Size size =
            cv::getTextSize(lines[i], cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
        if (size.width > width * 0.9) {
            // Text width grows about in step with the font scale, so one correction is enough: on
            // a card of 512 pixels a line of 600 is brought to 460.8, which takes a scale of 3.6
            // to about 2.76.
            fit = fit * width * 0.9 / size.width;
            size = cv::getTextSize(lines[i], cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
        }
        // The card is cut into equal bands and the text goes to the middle of its band: two lines
        // on 200 pixels are centred at 50 and 150. Half the text's height is added because putText
        // takes the baseline.
        const int y = height * (2 * i + 1) / (2 * rows) + size.height / 2;
        cv::putText(card, lines[i], {(width - size.width) / 2, y}, cv::FONT_HERSHEY_SIMPLEX, fit,
                    cv::Scalar(255, 255, 255), thickness, cv::LINE_AA);
    }
    cv::rotate(card, card, cv::ROTATE_180);
    std::vector<std::uint8_t> png;
    cv::imencode(".png", card, png);
    return png;
}

// The quad faces +Z; turned a quarter about x it lies on the print, facing up.
const float kFlat[4] = {-0.70710678f, 0.0f, 0.0f, 0.70710678f};

} // namespace

bool IsMenuTitle(const std::string& title) {
    // The length is counted in bytes. Bytes above 0x7f fail the range test whether char is signed
    // or not, so accented letters are refused.
    return !title.empty() && title.size() <= 24 &&
           std::all_of(title.begin(), title.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Adds the screen first, then gathers a title and a click action for each card, and lays the cards
// out once their number is known. With no entries and no random card the screen stands alone.
std::string VideoMenuGlb(const std::vector<MenuEntry>& entries, const std::string& setName,
                         bool randomCard) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc screenDesc;
    screenDesc.name = "Screen";
    screenDesc.unlit = true;
    const int screenMesh =
        b.AddMesh(GltfBuilder::Quad("Screen", 1.0f, 0.5625f, b.AddMaterial(screenDesc)));
    // glTF's x runs the other way from the print's: positions across are written negated.
    const float screenAt[3] = {0.0f, 0.004f, 0.12f};
    // Lying on the print and turned half round about its normal: the video's pictures come
    // bottom row first, so the flat quad alone would show them upside down.
    const float screenTurn[4] = {0.0f, 0.70710678f, 0.70710678f, 0.0f};
    const int screen = b.AddNode("Screen", -1, screenAt, screenTurn, nullptr, screenMesh);
    // "Screen" here and in the cards' actions is the name given to the node above.
    b.AddComponents(screen, JsonValue::array({{{"kind", "VideoPlayerControl"}},
                                              {{"kind", "VideoToRendererHandler"},
                                               {"renderers", JsonValue::array({"Screen"})}}}));
    std::vector<std::pair<std::string, JsonValue>> cards;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        cards.emplace_back(entries[i].title,
                           JsonValue::array({{{"kind", "ClickToPlayVideo"},
                                              {"videoSetName", setName},
                                              {"videoID", entries[i].videoId},
                                              {"videoPlayerControl", "Screen"}}}));
    }
    // Appended last, which the naming of the nodes below relies on.
    if (randomCard) {
        cards.emplace_back("Pick one at random",
                           JsonValue::array({{{"kind", "ClickToRandomVideo"},
                                              {"videoSetName", setName},
                                              {"videoPlayerControl", "Screen"}}}));
    }
    constexpr int kPerRow = 4;
    constexpr float kGap = 0.02f;
    constexpr float kCardHeight = 0.13f;
    const int count = static_cast<int>(cards.size());
    for (int i = 0; i < count; ++i) {
        const int row = i / kPerRow;
        // A row that is not full shares the whole width among its cards: with five cards the first
        // row has four and the second one card as wide as the print.
        const int inRow = std::min(kPerRow, count - row * kPerRow);
        const float width =
            (1.0f - kGap * static_cast<float>(inRow - 1)) / static_cast<float>(inRow);
        // Centre of the card from the middle of the print. Four cards are (1 - 0.06) / 4 = 0.235
        // wide, with centres at -0.3825, -0.1275, 0.1275 and 0.3825.
        const float across = -0.5f + width / 2 + static_cast<float>(i % kPerRow) * (width + kGap);
        const int pixels = 512;
        // The picture has the proportions of the quad, so that its text is not stretched: a card
        // 0.235 wide is 283 pixels tall, one of full width 66.
        const int tall = std::max(32, static_cast<int>(pixels * kCardHeight / width));
        GltfBuilder::MaterialDesc desc;
        desc.name = "Card" + std::to_string(i + 1);
        desc.unlit = true;
        desc.image = b.AddImage(CardPicture(pixels, tall, {cards[i].first}, {3.6}), desc.name);
        const int mesh =
            b.AddMesh(GltfBuilder::Quad(desc.name, width, kCardHeight, b.AddMaterial(desc)));
        // Starts at the screen's lower edge, 0.12 - 0.28125 = -0.16125, and goes down a gap and
        // half a card to -0.24625. Each further row lies 0.15 lower.
        const float at[3] = {-across, 0.005f,
                             0.12f - 0.28125f - kGap - kCardHeight / 2 -
                                 static_cast<float>(row) * (kCardHeight + kGap)};
        const bool random = randomCard && i == count - 1;
        const int node = b.AddNode(random ? "RandomChoice" : "Choice" + std::to_string(i + 1), -1,
                                   at, kFlat, nullptr, mesh);
        // The collider and the action go into one list because AddComponents replaces what the
        // node had before. The collider is sized in the quad's own axes, so its 0.02 is the
        // thickness across the card.
        JsonValue components = JsonValue::array(
            {{{"kind", "BoxCollider"}, {"size", JsonValue::array({width, kCardHeight, 0.02})}}});
        for (const auto& c : cards[i].second) {
            components.push_back(c);
        }
        b.AddComponents(node, components);
    }
    const std::vector<std::uint8_t> glb = b.WriteGlb();
    // Built from a range and not from a pointer, as GLB bytes contain zeros.
    return std::string(glb.begin(), glb.end());
}

std::string WebCardGlb(const std::string& url) {
    // 1024 x 576 has the same 16:9 proportions as the quad of 1 x 0.5625 that carries it.
    cv::Mat card(576, 1024, CV_8UC3, cv::Scalar(178, 96, 24)); // BGR: a deep blue
    cv::rectangle(card, {12, 12}, {1011, 563}, cv::Scalar(255, 255, 255), 6);
    // Writes one line centred across the card with its baseline at y, shrinking it when it would
    // be wider than 940 pixels and so run into the frame.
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
    // Replaced byte by byte for the label, so a character of two UTF-8 bytes shows as two question
    // marks. The link itself keeps the address unchanged.
    for (unsigned char c : url) {
        shown += c < 0x7f ? static_cast<char>(c) : '?';
    }
    // A long address is cut to 57 characters and three dots, 60 in all, before the fitting by
    // width.
    centred(shown.size() > 60 ? shown.substr(0, 57) + "..." : shown, 390, 1.4, 3);
    // Lying on the print, the quad's picture is seen turned half round from the viewer's side.
    cv::rotate(card, card, cv::ROTATE_180);
    std::vector<std::uint8_t> png;
    cv::imencode(".png", card, png);
    GltfBuilder b;
    GltfBuilder::MaterialDesc material;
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
