/*
 * Builds the demo models in code as glTF scenes through GltfBuilder and turns each into the
 * entries of a bundle. A material is added before the mesh that takes its index, a parent node
 * before its children, and skins, clips and components after the nodes they refer to. The finished
 * GLB goes through Pack, which puts a manifest in front of it. Rotations travel as flat x, y, z, w
 * floats from Turn, and colours picked by eye pass through Linear. Components point at one another
 * by node name, so renaming a node means changing the declarations that mention it.
 */
#include "SampleModels.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "GltfBuilder.h"
#include "platform/bundle/BundleManifest.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Rendering.h"

namespace lumora::tools {
namespace {

// Pi radians: BenchBundle's sphere sweeps this far from pole to pole and twice this far round.
constexpr float kHalfTurn = 3.14159265f;

// x, y, z, w of a turn of `degrees` about an axis.
std::vector<float> Turn(float degrees, float ax, float ay, float az) {
    // A quaternion holds half the angle: 90 degrees about x gives {0.7071, 0, 0, 0.7071}, the
    // value of kStandUp. The axis is used as given, so it must have length 1 or the result is no
    // pure rotation; Gallery's (0.6, 0.8, 0) qualifies, as 0.36 + 0.64 = 1.
    const float h = glm::radians(degrees) / 2;
    return {ax * std::sin(h), ay * std::sin(h), az * std::sin(h), std::cos(h)};
}

// Takes +y to +z and -z to +y, so a model built upright along y with its front at -z rises along
// the scene's +z.
const float kStandUp[4] = {0.70710678f, 0.0f, 0.0f, 0.70710678f}; // +90 degrees about x
// Reverses x and z but keeps y, so a quad is turned round to the -z side, where the visor and the
// screens sit, without ending upside down.
const float kFaceBack[4] = {0.0f, 1.0f, 0.0f, 0.0f};              // 180 degrees about y

// The name serves as the asset's name and as the stem of its .glb, which keeps the manifest and
// the stored path in agreement. Files in `extra` enter the bundle without being listed as assets;
// a component refers to them by path, as the robot's hum shows.
std::vector<BundleWriter::Entry> Pack(const std::string& name, std::vector<std::uint8_t> glb,
                                      std::vector<BundleWriter::Entry> extra = {}) {
    BundleManifest manifest;
    manifest.assets.push_back({name, name + ".glb", {}});
    const std::string json = manifest.ToJson();
    std::vector<BundleWriter::Entry> entries{
        {BundleManifest::kPath, std::vector<std::uint8_t>(json.begin(), json.end())},
        {name + ".glb", std::move(glb)}};
    for (auto& e : extra) {
        entries.push_back(std::move(e));
    }
    return entries;
}

// A colour chosen as the display shows it, as glTF's factors hold it: linear.
float Linear(float display) {
    // The sRGB decoding curve: a straight piece near black and a power above it, meeting at about
    // 0.0031. A display value of 0.5 becomes (0.555 / 1.055)^2.4, about 0.214; putting 0.5 itself
    // into the factor would look much too light.
    return display <= 0.04045f ? display / 12.92f : std::pow((display + 0.055f) / 1.055f, 2.4f);
}

// A material of the colour r, g, b as the display shows it (alpha as it is).
GltfBuilder::MaterialDesc Colour(const std::string& name, float r, float g, float b,
                                 float a = 1.0f) {
    GltfBuilder::MaterialDesc m;
    m.name = name;
    m.color[0] = Linear(r);
    m.color[1] = Linear(g);
    m.color[2] = Linear(b);
    // Alpha is coverage, not light, so the display curve does not apply to it.
    m.color[3] = a;
    return m;
}

// The material's glow, r, g, b as the display shows it.
void Glow(GltfBuilder::MaterialDesc& m, float r, float g, float b) {
    m.emissive[0] = Linear(r);
    m.emissive[1] = Linear(g);
    m.emissive[2] = Linear(b);
}

std::vector<BundleWriter::Entry> Robot() {
    GltfBuilder b;
    // White, because the colour factor multiplies the picture and any other value would tint the
    // checks.
    GltfBuilder::MaterialDesc bodyDesc = Colour("Body", 1, 1, 1);
    bodyDesc.image = b.AddImage(CheckerPng(128, 128, 4, 0x2f6fd0ff, 0xe8eef8ff), "panels");
    const int body = b.AddMaterial(bodyDesc);
    const int head = b.AddMaterial(Colour("Head", 1.0f, 0.6f, 0.15f));
    const int limb = b.AddMaterial(Colour("Limb", 0.75f, 0.78f, 0.82f));
    // The alpha of 0.55 counts because of the BLEND mode set next; glTF's default OPAQUE mode
    // ignores alpha.
    GltfBuilder::MaterialDesc visorDesc = Colour("Visor", 0.2f, 0.85f, 1.0f, 0.55f);
    visorDesc.alphaMode = "BLEND";
    visorDesc.doubleSided = true;
    const int visor = b.AddMaterial(visorDesc);
    GltfBuilder::MaterialDesc glowDesc = Colour("Glow", 0.6f, 0.05f, 0.05f);
    Glow(glowDesc, 1.0f, 0.25f, 0.2f);
    const int glow = b.AddMaterial(glowDesc);
    GltfBuilder::MaterialDesc tailDesc = Colour("Tail", 0.3f, 0.9f, 0.4f);
    tailDesc.doubleSided = true;
    const int tail = b.AddMaterial(tailDesc);

    const int root = b.AddNode("Robot", -1, nullptr, kStandUp);
    // With boxes centred on their nodes, the body spans 0.17 to 0.51 in the root's y. The legs,
    // centred 0.26 below the body's middle and 0.18 tall, then reach from its underside down to
    // -0.01.
    const float bodyAt[3] = {0, 0.34f, 0};
    const int bodyNode = b.AddNode("Body", root, bodyAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Body", 0.36f, 0.34f, 0.22f, body)));
    const float headAt[3] = {0, 0.29f, 0};
    const int headNode = b.AddNode("Head", bodyNode, headAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Head", 0.26f, 0.2f, 0.2f, head)));
    // Half the head's depth is 0.1, so -0.102 puts the visor 0.002 in front of the face. In the
    // same plane the two surfaces would flicker against each other.
    const float visorAt[3] = {0, 0.01f, -0.102f};
    b.AddNode("Visor", headNode, visorAt, kFaceBack, nullptr,
              b.AddMesh(GltfBuilder::Quad("Visor", 0.2f, 0.08f, visor)));
    const float antennaAt[3] = {0, 0.16f, 0};
    const int antenna =
        b.AddNode("Antenna", headNode, antennaAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Antenna", 0.03f, 0.12f, 0.03f, limb)));
    const float tipAt[3] = {0, 0.08f, 0};
    const int tip = b.AddNode("AntennaTip", antenna, tipAt, nullptr, nullptr,
                              b.AddMesh(GltfBuilder::Box("Tip", 0.06f, 0.06f, 0.06f, glow)));
    int arms[2];
    for (int side = 0; side < 2; ++side) {
        const float at[3] = {side == 0 ? -0.23f : 0.23f, 0.14f, 0};
        // This node is a bare pivot at the shoulder: the clips turn it, and the mesh hangs 0.13
        // lower in a child node. With the mesh on the pivot itself, the arm would turn about its
        // middle instead of near its top.
        arms[side] = b.AddNode(side == 0 ? "ArmL" : "ArmR", bodyNode, at);
        const float meshAt[3] = {0, -0.13f, 0};
        b.AddNode(side == 0 ? "ArmLMesh" : "ArmRMesh", arms[side], meshAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Arm", 0.08f, 0.28f, 0.08f, limb)));
        // The legs carry their meshes directly, without a pivot, as no channel moves them.
        const float legAt[3] = {side == 0 ? -0.09f : 0.09f, -0.26f, 0};
        b.AddNode(side == 0 ? "LegL" : "LegR", bodyNode, legAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Leg", 0.1f, 0.18f, 0.1f, limb)));
    }

    // The tail: a strip along +y skinned to a chain of three joints, bent by the animation.
    const float tailAt[3] = {0.14f, -0.15f, 0.0f};
    // Turning +y by -120 degrees about z points the tail along (0.87, -0.5), out to +x and down.
    // The wag's first and last keys repeat this angle as a literal, so a change here has to be
    // made there too.
    const auto tailTurn = Turn(-120, 0, 0, 1);
    const int tailRoot = b.AddNode("TailRoot", bodyNode, tailAt, tailTurn.data());
    // Puts the joints at 0, 0.1 and 0.2 along a strip 0.3 long. The same 0.1 is written again in
    // the weight loop and in the inverse bind matrices, and the three have to agree.
    const float step[3] = {0, 0.1f, 0};
    const int tailMid = b.AddNode("TailMid", tailRoot, step);
    const int tailTip = b.AddNode("TailTip", tailMid, step);
    GltfBuilder::MeshDesc strip = GltfBuilder::Strip("Tail", 0.06f, 0.3f, 6, tail);
    for (const auto& v : strip.vertices) {
        const float f = v.y / 0.1f; // 0..3 along the chain
        // The strip's end gives f = 3 while the last joint is number 2, so the index is capped to
        // stay inside the skin's joint list. Halfway between two joints, at y = 0.15, f is 1.5:
        // joints 1 and 2 share the vertex equally.
        const int j0 = std::min(2, static_cast<int>(f));
        const float w1 = std::clamp(f - static_cast<float>(j0), 0.0f, 1.0f);
        const int j1 = std::min(2, j0 + 1);
        strip.joints.insert(strip.joints.end(),
                            {static_cast<std::uint16_t>(j0), static_cast<std::uint16_t>(j1), 0, 0});
        strip.weights.insert(strip.weights.end(), {1.0f - w1, j1 == j0 ? 0.0f : w1, 0, 0});
    }
    // The strip is modelled in the tail root's space at rest: each joint's inverse bind
    // matrix is the inverse of its rest transform in that space, composed with the root's
    // transform in the scene so that the rest pose leaves the strip where it is.
    const glm::mat4 standUp =
        glm::mat4_cast(glm::quat(kStandUp[3], kStandUp[0], kStandUp[1], kStandUp[2]));
    // The product follows the node chain Robot, Body, TailRoot, each translation standing left of
    // its node's rotation as glTF applies them. A node inserted into that chain needs its factor
    // here. The glm constructor takes w first, hence index 3 ahead of 0, 1 and 2.
    const glm::mat4 rootRest =
        standUp * glm::translate(glm::mat4(1.0f), glm::vec3(bodyAt[0], bodyAt[1], bodyAt[2])) *
        glm::translate(glm::mat4(1.0f), glm::vec3(tailAt[0], tailAt[1], tailAt[2])) *
        glm::mat4_cast(glm::quat(tailTurn[3], tailTurn[0], tailTurn[1], tailTurn[2]));
    // Must run after the weight loop, which reads v.y as the distance along the strip; from here
    // on it is a scene coordinate. The matrix has no scale, so its 3x3 part is enough for the
    // normals and leaves their length alone.
    for (auto& v : strip.vertices) {
        const glm::vec4 p = rootRest * glm::vec4(v.x, v.y, v.z, 1.0f);
        const glm::vec3 n = glm::mat3(rootRest) * glm::vec3(v.nx, v.ny, v.nz);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.nx = n.x;
        v.ny = n.y;
        v.nz = n.z;
    }
    std::vector<float> ibm;
    for (int j = 0; j < 3; ++j) {
        // At rest the later joints are shifted but not turned against their parents, so joint j is
        // rootRest moved by 0.1 * j along the strip.
        const glm::mat4 joint =
            rootRest *
            glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.1f * static_cast<float>(j), 0));
        const glm::mat4 inv = glm::inverse(joint);
        // glm keeps matrices column by column, as glTF stores them, so the 16 floats are copied
        // without transposing; three joints give 48.
        ibm.insert(ibm.end(), glm::value_ptr(inv), glm::value_ptr(inv) + 16);
    }
    // glTF places a skinned mesh by its joints and ignores the transform of its own node. Hanging
    // under the turned root therefore does not stand the strip up a second time, although its
    // vertices already include that turn.
    const int tailSkin = b.AddNode("TailSkin", root, nullptr, nullptr, nullptr, b.AddMesh(strip));
    // This order gives meaning to the vertex indices 0, 1, 2 and to the sequence of matrices in
    // `ibm`; reordering one means reordering the others.
    b.SetSkin(tailSkin, {tailRoot, tailMid, tailTip}, ibm);

    // Idle: the head looks round (linear), the arms swing (cubic spline), the antenna tip
    // blinks (step), the tail wags (linear).
    auto rot = [](std::initializer_list<std::vector<float>> keys) {
        std::vector<float> out;
        for (const auto& k : keys) {
            out.insert(out.end(), k.begin(), k.end());
        }
        return out;
    };
    // The last key repeats the first, so the head does not jump when the clip starts again.
    b.AddChannel("Idle", headNode, "rotation", "LINEAR", {0, 1, 2, 3, 4},
                 rot({Turn(0, 0, 1, 0), Turn(30, 0, 1, 0), Turn(0, 0, 1, 0), Turn(-30, 0, 1, 0),
                      Turn(0, 0, 1, 0)}));
    for (int side = 0; side < 2; ++side) {
        // Opposite signs make the arms swing against each other: at 0 s one is at +20 degrees and
        // the other at -20, and at 1 s they have changed places.
        const float sign = side == 0 ? 1.0f : -1.0f;
        std::vector<float> cubic;
        const std::vector<float> zero{0, 0, 0, 0};
        // A cubic-spline key is in-tangent, value, out-tangent, in that order, so three keys make
        // 3 * 3 * 4 = 36 floats. Zero tangents bring the arm to rest at every key, which eases the
        // swing at its ends.
        for (const float deg : {20.0f * sign, -20.0f * sign, 20.0f * sign}) {
            const auto v = Turn(deg, 1, 0, 0);
            cubic.insert(cubic.end(), zero.begin(), zero.end()); // in-tangent
            cubic.insert(cubic.end(), v.begin(), v.end());
            cubic.insert(cubic.end(), zero.begin(), zero.end()); // out-tangent
        }
        b.AddChannel("Idle", arms[side], "rotation", "CUBICSPLINE", {0, 1, 2}, cubic);
    }
    // STEP holds a key's three scale factors until the next time: size 1 from 0 s, 1.6 from 0.5 s,
    // 1 from 1 s, 1.6 from 1.5 s, with nothing in between.
    b.AddChannel("Idle", tip, "scale", "STEP", {0, 0.5f, 1.0f, 1.5f, 2.0f},
                 {1, 1, 1, 1.6f, 1.6f, 1.6f, 1, 1, 1, 1.6f, 1.6f, 1.6f, 1, 1, 1});
    // The root lifts by 35 degrees, from -120 to -85, and the middle joint adds 35 of its own in
    // the next channel. As its child it inherits the first turn, so the outer tail has turned by
    // 70 degrees at 0.5 s.
    b.AddChannel("Idle", tailRoot, "rotation", "LINEAR", {0, 0.5f, 1.0f},
                 rot({Turn(-120, 0, 0, 1), Turn(-85, 0, 0, 1), Turn(-120, 0, 0, 1)}));
    b.AddChannel("Idle", tailMid, "rotation", "LINEAR", {0, 0.5f, 1.0f},
                 rot({Turn(0, 0, 0, 1), Turn(35, 0, 0, 1), Turn(0, 0, 0, 1)}));
    // Moves the +x arm alone. At 150 degrees about z the hanging arm's -y direction becomes (0.5,
    // 0.87), raised and somewhat outward; at 110 degrees it has dropped to (0.94, 0.34).
    b.AddChannel("Wave", arms[1], "rotation", "LINEAR", {0, 0.4f, 0.8f},
                 rot({Turn(150, 0, 0, 1), Turn(110, 0, 0, 1), Turn(150, 0, 0, 1)}));

    // AnimID starts at 0, the value tied to the default clip. The body's ChangeAnimButton declares
    // 1, the value tied to Wave, so the numbers here and there have to change together.
    b.AddComponents(
        root, JsonValue::array({{{"kind", "Animator"},
                                 {"defaultClip", "Idle"},
                                 {"parameters", {{"AnimID", 0}}},
                                 {"transitions",
                                  {{{"parameter", "AnimID"}, {"equals", 1}, {"clip", "Wave"}},
                                   {{"parameter", "AnimID"}, {"equals", 0}, {"clip", "Idle"}}}}}}));
    // ChangeAnimatorFloat names the node with the Animator, Robot, and ChangeAnimButton names the
    // node with the ChangeAnimatorFloat, which is this one. The clip's path must equal the one
    // given to Pack below, or it points at a file the bundle does not hold.
    b.AddComponents(
        bodyNode,
        JsonValue::array(
            {{{"kind", "AudioSource"}, {"clip", "sounds/hum.wav"}, {"loop", true}},
             {{"kind", "BoxCollider"}},
             {{"kind", "ChangeAnimatorFloat"}, {"animator", "Robot"}},
             {{"kind", "ChangeAnimButton"}, {"changeAnimatorFloat", "Body"}, {"animID", 1}}}));
    return Pack("robot", b.WriteGlb(), {{"sounds/hum.wav", ToneWav(2.0f, 180.0f)}});
}

std::vector<BundleWriter::Entry> Kiosk() {
    GltfBuilder b;
    const int metal = b.AddMaterial(Colour("Metal", 0.55f, 0.58f, 0.62f));
    const int frame = b.AddMaterial(Colour("Frame", 0.12f, 0.12f, 0.16f));
    GltfBuilder::MaterialDesc screenDesc = Colour("Screen", 1, 1, 1);
    // Unlit keeps the scene's lights from shading the video.
    screenDesc.unlit = true;
    const int screen = b.AddMaterial(screenDesc);
    GltfBuilder::MaterialDesc signDesc = Colour("Sign", 0.5f, 0.4f, 0.0f);
    Glow(signDesc, 0.9f, 0.7f, 0.1f);
    const int sign = b.AddMaterial(signDesc);

    const int root = b.AddNode("Kiosk", -1, nullptr, kStandUp);
    // With centred boxes the base spans 0 to 0.04, the stand 0.04 to 0.3 and the frame starts at
    // 0.26, so the stand runs 0.04 into the frame and no gap shows.
    const float baseAt[3] = {0, 0.02f, 0};
    b.AddNode("Base", root, baseAt, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Box("Base", 0.4f, 0.04f, 0.25f, metal)));
    const float standAt[3] = {0, 0.17f, 0};
    b.AddNode("Stand", root, standAt, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Box("Stand", 0.08f, 0.26f, 0.08f, metal)));
    const float frameAt[3] = {0, 0.5f, 0};
    const int frameNode =
        b.AddNode("Frame", root, frameAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Frame", 0.78f, 0.48f, 0.05f, frame)));
    const float screenAt[3] = {0, 0, -0.027f};
    const int screenNode = b.AddNode("Screen", frameNode, screenAt, kFaceBack, nullptr,
                                     b.AddMesh(GltfBuilder::Quad("Screen", 0.7f, 0.4f, screen)));
    // Measured from the frame's centre, whose top edge is at 0.24. The sign's underside at 0.34 -
    // 0.04 = 0.3 leaves it 0.06 clear of the frame while it turns.
    const float signAt[3] = {0, 0.34f, 0};
    const int signNode = b.AddNode("Sign", frameNode, signAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Sign", 0.3f, 0.08f, 0.08f, sign)));
    std::vector<float> spin;
    // Interpolation between two turns takes the shorter way, so a single step from 0 to 360
    // degrees would not move at all. Quarter steps fix the direction, and the last key, {0, 0, 0,
    // -1}, is the same orientation as the first, which closes the loop.
    for (int k = 0; k <= 4; ++k) {
        const auto q = Turn(90.0f * static_cast<float>(k), 0, 1, 0);
        spin.insert(spin.end(), q.begin(), q.end());
    }
    b.AddChannel("Spin", signNode, "rotation", "LINEAR", {0, 1, 2, 3, 4}, spin);
    b.AddComponents(screenNode, JsonValue::array({{{"kind", "VideoPlayerControl"}},
                                                  {{"kind", "VideoToRendererHandler"},
                                                   {"renderers", {"Screen"}}}}));
    b.AddComponents(root, JsonValue::array({{{"kind", "MultiVideoChoiceController"},
                                             {"startVideoSetName", "alpha"},
                                             {"startVideoID", 31}}}));
    b.AddComponents(signNode, JsonValue::array({{{"kind", "BoxCollider"}},
                                                {{"kind", "ClickToWeb"},
                                                 {"url", "https://example.org/kiosk"}}}));
    (void)kHalfTurn;
    return Pack("kiosk", b.WriteGlb());
}

std::vector<BundleWriter::Entry> Booth() {
    GltfBuilder b;
    const int frame = b.AddMaterial(Colour("Frame", 0.15f, 0.15f, 0.2f));
    GltfBuilder::MaterialDesc screenDesc = Colour("Screen", 1, 1, 1);
    screenDesc.unlit = true;
    const int screen = b.AddMaterial(screenDesc);
    const int link = b.AddMaterial(Colour("Link", 0.15f, 0.45f, 0.95f));
    const int next = b.AddMaterial(Colour("Next", 0.2f, 0.8f, 0.3f));
    const int hide = b.AddMaterial(Colour("Hide", 0.9f, 0.2f, 0.2f));
    GltfBuilder::MaterialDesc bannerDesc = Colour("Banner", 0.5f, 0.4f, 0.0f);
    Glow(bannerDesc, 0.95f, 0.75f, 0.1f);
    const int banner = b.AddMaterial(bannerDesc);

    // Upright over the picture's upper middle, the row of tappable parts below the screen and
    // the picture's lower corners left free for its printed buttons.
    const int root = b.AddNode("Booth", -1, nullptr, kStandUp);
    // The frame spans -0.025 to 0.345 in height. The tappable parts end at -0.08 + 0.04 = -0.04
    // and the banner begins at 0.41 - 0.04 = 0.37, so neither touches it.
    const float frameAt[3] = {0, 0.16f, 0};
    const int frameNode =
        b.AddNode("Frame", root, frameAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Frame", 0.62f, 0.37f, 0.04f, frame)));
    const float screenAt[3] = {0, 0, -0.022f};
    // The quad has the shape of a 16:9 picture, 0.56 / 0.315 = 1.78, and leaves a rim of about
    // 0.03 of the frame visible.
    const int screenNode = b.AddNode("Screen", frameNode, screenAt, kFaceBack, nullptr,
                                     b.AddMesh(GltfBuilder::Quad("Screen", 0.56f, 0.315f, screen)));
    const float bannerAt[3] = {0, 0.41f, 0};
    const int bannerNode =
        b.AddNode("Banner", root, bannerAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Banner", 0.36f, 0.08f, 0.06f, banner)));
    std::vector<float> spin;
    for (int k = 0; k <= 4; ++k) {
        const auto q = Turn(90.0f * static_cast<float>(k), 0, 1, 0);
        spin.insert(spin.end(), q.begin(), q.end());
    }
    b.AddChannel("Spin", bannerNode, "rotation", "LINEAR", {0, 1, 2, 3, 4}, spin);
    // Centres 0.22 apart and widths of 0.14 leave 0.08 between neighbours. Half the depth of 0.06
    // is 0.03, so the parts' backs lie at z = 0 and their fronts at -0.06, ahead of the frame's
    // front at -0.02.
    const float linkAt[3] = {-0.22f, -0.08f, -0.03f};
    const int linkNode = b.AddNode("LinkButton", root, linkAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Link", 0.14f, 0.08f, 0.06f, link)));
    const float nextAt[3] = {0, -0.08f, -0.03f};
    const int nextNode = b.AddNode("NextButton", root, nextAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Next", 0.14f, 0.08f, 0.06f, next)));
    const float hideAt[3] = {0.22f, -0.08f, -0.03f};
    const int hideNode = b.AddNode("HideButton", root, hideAt, nullptr, nullptr,
                                   b.AddMesh(GltfBuilder::Box("Hide", 0.14f, 0.08f, 0.06f, hide)));

    b.AddComponents(screenNode, JsonValue::array({{{"kind", "VideoPlayerControl"}},
                                                  {{"kind", "VideoToRendererHandler"},
                                                   {"renderers", {"Screen"}}}}));
    // The set starts at video 51; the next button declares 52 and the frame's first action 53, so
    // the set named "clips" needs these three ids.
    b.AddComponents(root, JsonValue::array({{{"kind", "MultiVideoChoiceController"},
                                             {"startVideoSetName", "clips"},
                                             {"startVideoID", 51}}}));
    // The link's collider is fitted to its mesh; the other two declare theirs.
    b.AddComponents(linkNode, JsonValue::array({{{"kind", "ClickToWeb"},
                                                 {"url", "https://example.org/booth"}}}));
    // The player is given by the name of its node, Screen, and the frame's two actions below use
    // the same name.
    b.AddComponents(nextNode, JsonValue::array({{{"kind", "BoxCollider"}},
                                                {{"kind", "ClickToPlayVideo"},
                                                 {"videoSetName", "clips"},
                                                 {"videoID", 52},
                                                 {"videoPlayerControl", "Screen"}}}));
    b.AddComponents(
        hideNode, JsonValue::array({{{"kind", "BoxCollider"}},
                                    {{"kind", "ClickToDisableObj"}, {"disableObj", {"Banner"}}}}));
    // The printed buttons' actions: Play (id 1) plays a named clip, Random (id 2) draws one.
    b.AddComponents(frameNode, JsonValue::array({{{"kind", "SubToPlayVideo"},
                                                  {"buttonID", 1},
                                                  {"videoPlaylistName", "clips"},
                                                  {"videoID", 53},
                                                  {"videoPlayerControl", "Screen"}},
                                                 {{"kind", "SubToRandomVideo"},
                                                  {"buttonID", 2},
                                                  {"videoPlaylistName", "mix"},
                                                  {"videoPlayerControl", "Screen"}}}));
    return Pack("booth", b.WriteGlb());
}

} // namespace

// What a file's own materials, colours, samplers and animations look like, each in a corner:
// a check repeated three times across its quad, a vertex-coloured triangle, a disc cut out of
// its square by its alpha (MASK), a box spinning and a skinned strip swaying by the file's own
// animation (no declared animator: the first clip plays by itself).
std::vector<BundleWriter::Entry> Gallery() {
    GltfBuilder b;
    const int root = b.AddNode("Gallery", -1, nullptr, kStandUp);

    GltfBuilder::MaterialDesc checkDesc;
    checkDesc.name = "Check";
    checkDesc.unlit = true;
    checkDesc.doubleSided = true;
    checkDesc.image = b.AddImage(CheckerPng(64, 64, 2, 0xd03020ff, 0xf0e0c0ff), "check");
    checkDesc.sampler = b.AddSampler(10497, 10497, 9987, 9729); // repeat, trilinear
    GltfBuilder::MeshDesc check = GltfBuilder::Quad("Check", 0.4f, 0.4f, b.AddMaterial(checkDesc));
    // Coordinates beyond 1 bring the sampler's repeat mode into play: three tiles each way. A
    // clamping sampler would smear the picture's edge over the rest.
    for (auto& v : check.vertices) {
        v.u *= 3.0f;
        v.v *= 3.0f;
    }
    const float checkAt[3] = {-0.25f, 0.22f, 0.0f};
    b.AddNode("Check", root, checkAt, nullptr, nullptr, b.AddMesh(check));

    GltfBuilder::MaterialDesc plain;
    plain.name = "VertexColours";
    plain.unlit = true;
    plain.doubleSided = true;
    GltfBuilder::MeshDesc triangle;
    triangle.name = "Colours";
    triangle.material = b.AddMaterial(plain);
    // A row is position, normal, u, v. The normals point to -z, the model's front, and u and v
    // stay 0 as the material has no picture.
    triangle.vertices = {{-0.2f, -0.18f, 0, 0, 0, -1, 0, 0},
                         {0.2f, -0.18f, 0, 0, 0, -1, 0, 0},
                         {0.0f, 0.2f, 0, 0, 0, -1, 0, 0}};
    triangle.indices = {0, 1, 2};
    // Four components are red, green, blue and alpha per vertex, so three vertices take the 12
    // floats below: red lower left, green lower right, blue on top.
    triangle.colorComponents = 4;
    triangle.colorType = 5121; // normalized bytes
    triangle.colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    const float colourAt[3] = {0.25f, 0.22f, 0.0f};
    b.AddNode("Colours", root, colourAt, nullptr, nullptr, b.AddMesh(triangle));

    Texture2D disc(64, 64, TextureFormat::RGBA32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Pixels 0 to 63 have their middle at 31.5, so the offsets run evenly from -31.5 to
            // 31.5 and the disc sits centred, with 1.5 pixels to spare around its radius of 30.
            const float dx = static_cast<float>(x) - 31.5f;
            const float dy = static_cast<float>(y) - 31.5f;
            const bool inside = dx * dx + dy * dy < 30.0f * 30.0f;
            // Outside the disc alpha is 40 / 255, about 0.16, below the cutoff of 0.5, so those
            // pixels are dropped. The colour is the same on both sides, so filtering across the
            // rim brings in no foreign tint.
            disc.SetPixel32(x, y,
                            Color32{40, 160, 230, static_cast<std::uint8_t>(inside ? 255 : 40)});
        }
    }
    GltfBuilder::MaterialDesc maskDesc;
    maskDesc.name = "Disc";
    maskDesc.unlit = true;
    maskDesc.doubleSided = true;
    maskDesc.alphaMode = "MASK";
    maskDesc.alphaCutoff = 0.5f;
    maskDesc.image = b.AddImage(ImageCodec::EncodeToPNG(disc), "disc");
    // Clamps to the edge and filters linearly, so the rim does not pick up pixels from the
    // opposite side.
    maskDesc.sampler = b.AddSampler(33071, 33071, 9729, 9729);
    const float discAt[3] = {-0.25f, -0.22f, 0.0f};
    b.AddNode("Disc", root, discAt, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Quad("Disc", 0.3f, 0.3f, b.AddMaterial(maskDesc))));

    const float boxAt[3] = {0.25f, -0.22f, -0.1f};
    const int box =
        b.AddNode("Box", root, boxAt, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Box", 0.2f, 0.2f, 0.2f,
                                             b.AddMaterial(Colour("Box", 0.95f, 0.75f, 0.2f)))));
    std::vector<float> spin;
    // Steps of 120 degrees stay below the half turn at which the shorter way would flip the
    // direction.
    for (const float degrees : {0.0f, 120.0f, 240.0f, 360.0f}) {
        const auto q = Turn(degrees, 0.6f, 0.8f, 0.0f);
        spin.insert(spin.end(), q.begin(), q.end());
    }
    b.AddChannel("Show", box, "rotation", "LINEAR", {0, 1, 2, 3}, spin);

    // The strip: two rows on a lower and an upper joint; the upper sways.
    GltfBuilder::MaterialDesc stripDesc = Colour("Strip", 0.3f, 0.85f, 0.4f);
    stripDesc.doubleSided = true;
    GltfBuilder::MeshDesc strip =
        GltfBuilder::Strip("Strip", 0.06f, 0.36f, 4, b.AddMaterial(stripDesc));
    for (std::size_t v = 0; v < strip.vertices.size(); ++v) {
        // The blend is centred on the upper joint at 0.18: up to y = 0.09 the lower joint has full
        // weight, at 0.18 both have half, and from 0.27 the upper one has it all.
        const float w = std::clamp((strip.vertices[v].y - 0.09f) / 0.18f, 0.0f, 1.0f);
        strip.joints.insert(strip.joints.end(), {0, 1, 0, 0});
        strip.weights.insert(strip.weights.end(), {1.0f - w, w, 0, 0});
    }
    const float stripAt[3] = {0.0f, -0.4f, -0.05f};
    // The joints hang under this node, and through them its position reaches the strip; the
    // strip's own node has no say in where the skin is drawn.
    const int holder = b.AddNode("StripHolder", root, stripAt);
    const int stripNode = b.AddNode("Strip", holder, nullptr, nullptr, nullptr, b.AddMesh(strip));
    const int lower = b.AddNode("Lower", holder);
    const float up[3] = {0, 0.18f, 0};
    const int upper = b.AddNode("Upper", lower, up);
    // The matrices are relative to the holder and written by columns, so the shift stands in the
    // last four numbers. The lower joint rests at the holder's origin and needs none; the upper
    // undoes its 0.18.
    b.SetSkin(stripNode, {lower, upper}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,      0, 1, //
                                          1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.18f, 0, 1});
    std::vector<float> sway;
    for (const float degrees : {-50.0f, 50.0f, -50.0f, 50.0f}) {
        const auto q = Turn(degrees, 0, 0, 1);
        sway.insert(sway.end(), q.begin(), q.end());
    }
    // Shares the name "Show" and the 0 to 3 s range with the box's channel, so one clip moves
    // both.
    b.AddChannel("Show", upper, "rotation", "LINEAR", {0, 1, 2, 3}, sway);
    return Pack("gallery", b.WriteGlb());
}

// Has to match the names SampleBundle accepts. The bench model is left out, as it is made by
// BenchBundle from sizes rather than by name.
std::vector<std::string> SampleNames() {
    return {"robot", "kiosk", "booth", "gallery"};
}

std::vector<BundleWriter::Entry> SampleBundle(const std::string& name) {
    if (name == "robot") {
        return Robot();
    }
    if (name == "kiosk") {
        return Kiosk();
    }
    if (name == "booth") {
        return Booth();
    }
    if (name == "gallery") {
        return Gallery();
    }
    throw std::invalid_argument("no sample model named " + name);
}

std::vector<BundleWriter::Entry> BenchBundle(int triangles, int textureSize) {
    GltfBuilder b;
    // Pictures of noise do not compress: they give the bundle its size. The base colour at the
    // full size, the normal, metallic-roughness and occlusion maps at half.
    std::mt19937 random(7);
    // The calls share one generator with a fixed seed, so the pictures differ from one another yet
    // repeat from run to run, provided the calls keep their order and sizes.
    auto noise = [&](int size, const std::string& name) {
        Texture2D picture(size, size, TextureFormat::RGBA32);
        for (auto& byte : picture.pixels()) {
            byte = static_cast<std::uint8_t>(random() & 0xff);
        }
        // Every fourth byte from index 3 is alpha; setting it to 255 keeps the noise from making
        // the picture see-through.
        for (std::size_t i = 3; i < picture.pixels().size(); i += 4) {
            picture.pixels()[i] = 255;
        }
        return b.AddImage(ImageCodec::EncodeToPNG(picture), name);
    };
    GltfBuilder::MaterialDesc desc = Colour("Skin", 1, 1, 1);
    desc.image = noise(textureSize, "noise");
    // A size of 2600 gives 1300; small sizes stop at 16.
    const int half = std::max(16, textureSize / 2);
    desc.normalImage = noise(half, "normal");
    desc.metallicRoughnessImage = noise(half, "metallic_roughness");
    desc.occlusionImage = noise(half, "occlusion");
    const int material = b.AddMaterial(desc);
    // A sphere of rows x columns quads, skinned to two joints: its lower half on the spinning
    // hips, its upper half blending over to a top joint that sways.
    const int columns = std::max(8, static_cast<int>(std::sqrt(triangles / 2.0)));
    // For 50000 triangles, sqrt(25000) gives 158 columns and 50000 / 316 gives 158 rows, 49928
    // triangles in all. The lower limits mean that even a request for 0 yields 8 * 4 * 2 = 64.
    const int rows = std::max(4, triangles / (2 * columns));
    GltfBuilder::MeshDesc mesh;
    mesh.name = "Sphere";
    mesh.material = material;
    for (int r = 0; r <= rows; ++r) {
        const float phi = kHalfTurn * static_cast<float>(r) / static_cast<float>(rows);
        // Runs one past the last column: the seam's vertices exist twice, with u = 0 and u = 1, or
        // the last strip would squeeze the whole picture in backwards.
        for (int c = 0; c <= columns; ++c) {
            const float theta = 2 * kHalfTurn * static_cast<float>(c) / static_cast<float>(columns);
            const float x = std::sin(phi) * std::cos(theta);
            const float y = std::cos(phi);
            const float z = std::sin(phi) * std::sin(theta);
            // On a unit sphere the position is also the normal, so x, y, z are used twice: scaled
            // to radius 0.3 and raised by 0.35, then as they are.
            mesh.vertices.push_back({0.3f * x, 0.3f * y + 0.35f, 0.3f * z, x, y, z,
                                     static_cast<float>(c) / static_cast<float>(columns),
                                     static_cast<float>(r) / static_cast<float>(rows)});
            // Works on the unit height, from -1 to 1: no weight on the top joint up to -0.5, half
            // at the equator, full from 0.5.
            const float top = std::clamp(y + 0.5f, 0.0f, 1.0f);
            mesh.joints.insert(mesh.joints.end(), {0, 1, 0, 0});
            mesh.weights.insert(mesh.weights.end(), {1.0f - top, top, 0, 0});
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // A row holds columns + 1 vertices, so d lies directly below a: with 158 columns, row
            // 1 starts at 159 and row 2 at 318. Next to the poles one of the two triangles
            // collapses, as its corners on the pole coincide.
            const auto a = static_cast<std::uint32_t>(r * (columns + 1) + c);
            const auto d = a + static_cast<std::uint32_t>(columns + 1);
            mesh.indices.insert(mesh.indices.end(), {a, d, a + 1, a + 1, d, d + 1});
        }
    }
    const int root = b.AddNode("Bench", -1, nullptr, kStandUp);
    const int ball = b.AddNode("Ball", root, nullptr, nullptr, nullptr, b.AddMesh(mesh));
    const float hipsAt[3] = {0, 0.35f, 0};
    const int hips = b.AddNode("Hips", root, hipsAt);
    const float topAt[3] = {0, 0.15f, 0};
    const int top = b.AddNode("Top", hips, topAt);
    // The shifts undo the joints' rest heights under the root: 0.35 for the hips, the sphere's
    // centre, and 0.35 + 0.15 = 0.5 for the top. Moving either node means changing them here.
    b.SetSkin(ball, {hips, top}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.35f, 0, 1, //
                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f,  0, 1});
    std::vector<float> spin;
    std::vector<float> sway;
    for (int k = 0; k <= 4; ++k) {
        const auto q = Turn(90.0f * static_cast<float>(k), 0, 1, 0);
        spin.insert(spin.end(), q.begin(), q.end());
        // Odd keys lean to +20 degrees and even ones to -20, so with five keys the sway ends where
        // it began.
        const auto s = Turn(k % 2 ? 20.0f : -20.0f, 0, 0, 1);
        sway.insert(sway.end(), s.begin(), s.end());
    }
    b.AddChannel("Spin", hips, "rotation", "LINEAR", {0, 1, 2, 3, 4}, spin);
    // As a child of the hips, the top joint carries their spin as well, so the axis of its sway
    // goes round with the body.
    b.AddChannel("Spin", top, "rotation", "LINEAR", {0, 1, 2, 3, 4}, sway);
    return Pack("bench", b.WriteGlb());
}

} // namespace lumora::tools
