/*
 * Draws the scene's meshes for one camera at a time with OpenGL. A draw clears the target, gathers
 * the visible renderers into opaque and transparent lists, then issues them through a shared
 * per-item routine that picks a shader variant from the material, the mesh and the light, and sets
 * its uniforms, textures and winding. GPU copies of meshes and textures come from the resource
 * cache, while built programs are kept here by variant key. Warming sends one triangle down the
 * same per-item path into a tiny target, so that programs and uploads are ready before a real
 * frame needs them. The renderer's context must be current throughout, and state set for a pass is
 * put back at its end because later passes rely on it.
 */
#include "platform/render/MeshPass.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/engine/Runtime.h"
#include "platform/render/GpuResourceCache.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/Renderer.h"

namespace lumora {

namespace {
// The mesh a renderer draws: its filter's, or, with blend shapes weighted, the renderer's copy
// with them applied (remade when the weights change).
std::shared_ptr<Mesh> BlendedMesh(MeshRenderer& renderer, const std::shared_ptr<Mesh>& mesh) {
    auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(&renderer);
    if (!skinned || !mesh || mesh->blendShapes.empty()) {
        return mesh;
    }
    const std::vector<float>& weights = skinned->blendShapeWeights;
    // An empty weight list also counts as all zero, so past this point there is at least one
    // weight and the original mesh is shared whenever nothing is blended.
    if (std::all_of(weights.begin(), weights.end(), [](float w) { return w == 0.0f; })) {
        return mesh;
    }
    // The copy is kept on the renderer, so its GPU copy is found again each frame. Clearing the
    // remembered weights makes the comparison below fail for a new copy, which is what gets it
    // blended the first time.
    if (!skinned->blendedMesh || skinned->blendedMesh->vertices.size() != mesh->vertices.size()) {
        skinned->blendedMesh = std::make_shared<Mesh>(*mesh);
        skinned->blendedMesh->blendShapes.clear();
        skinned->blendedWeights.clear();
    }
    Mesh& out = *skinned->blendedMesh;
    // Each change starts again from the unblended mesh, so deltas never pile up: a weight going
    // from 0.5 to 0.75 gives base + 0.75 * delta, not base + 1.25 * delta. Shapes without a
    // weight, and vertices without a delta, keep their base values.
    if (skinned->blendedWeights != weights) {
        out.vertices = mesh->vertices;
        out.normals = mesh->normals;
        out.tangents = mesh->tangents;
        for (std::size_t s = 0; s < mesh->blendShapes.size() && s < weights.size(); ++s) {
            const Mesh::BlendShape& shape = mesh->blendShapes[s];
            const float w = weights[s];
            for (std::size_t v = 0; v < out.vertices.size() && v < shape.deltaVertices.size();
                 ++v) {
                out.vertices[v] += w * shape.deltaVertices[v];
            }
            for (std::size_t v = 0; v < out.normals.size() && v < shape.deltaNormals.size(); ++v) {
                out.normals[v] += w * shape.deltaNormals[v];
            }
            for (std::size_t v = 0; v < out.tangents.size() && v < shape.deltaTangents.size();
                 ++v) {
                // The fourth component is the bitangent sign, not a direction, so it gets no delta
                // here and is left out of the normalising below.
                out.tangents[v] += Vector4(w * shape.deltaTangents[v], 0.0f);
            }
        }
        for (Vector3& n : out.normals) {
            const float length = glm::length(n);
            // A zero-length normal is left as it is, since dividing by its length would give NaNs.
            n = length > 0.0f ? n / length : n;
        }
        for (Vector4& t : out.tangents) {
            const float length = glm::length(Vector3(t));
            t = length > 0.0f ? Vector4(Vector3(t) / length, t.w) : t;
        }
        skinned->blendedWeights = weights;
        // The resource cache uploads a mesh again when its version changes; the vertex count stays
        // the same here, so without this the old shape would stay on the GPU.
        ++out.version;
    }
    return skinned->blendedMesh;
}

// The coordinates of a material's map in `slot`: uv * scale, turned by the float
// slot + "Rotation" radians, plus the offset; read from the set slot + "UVSet" (0 or 1; 0 for
// a mesh without a second set).
void SetMapCoordinates(const MeshProgram& program, MeshProgram::Map map, const Material& material,
                       const std::string& slot, bool hasSecondSet) {
    // A negative uniform location means the program does not use this map, so the caller can go
    // through all the maps without checking the variant.
    if (program.mapUV[map] < 0) {
        return;
    }
    const Vector2 scale = material.GetTextureScale(slot);
    const Vector2 offset = material.GetTextureOffset(slot);
    const float angle = material.GetFloat(slot + "Rotation");
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    // glm takes the values column by column, so the offset is the third column and scaling comes
    // before turning. With scale (2, 1), a quarter turn and no offset, uv (0.25, 0) becomes (0.5,
    // 0) and then (0, 0.5).
    const glm::mat3 uv(cs * scale.x, sn * scale.x, 0.0f, -sn * scale.y, cs * scale.y, 0.0f,
                       offset.x, offset.y, 1.0f);
    glUniformMatrix3fv(program.mapUV[map], 1, GL_FALSE, &uv[0][0]);
    const bool second = hasSecondSet && material.GetFloat(slot + "UVSet") == 1.0f;
    glUniform1f(program.mapSet[map], second ? 1.0f : 0.0f);
}

// An sRGB-encoded colour channel as a linear one.
float SrgbToLinear(float c) {
    // The curve is a straight line near black and a power above it. For example, 0.5 becomes
    // (0.555 / 1.055)^2.4, about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// One directional light for the lit materials: the first enabled one, else none (a light at
// the camera, uHasLight 0).
const Light* SceneLight() {
    for (const Light* candidate : FindComponentsOfType<Light>()) {
        if (candidate->enabled() && candidate->type == LightType::Directional) {
            return candidate;
        }
    }
    return nullptr;
}

// A material's alpha test: "_Cutoff" when set, else none (-1).
float CutoffOf(const Material& material) {
    return material.HasFloat("_Cutoff") ? material.GetFloat("_Cutoff") : -1.0f;
}
} // namespace

// Chooses the program mode, blending and alpha test from the shader name, then from "_Mode". The
// order of the tests matters: exact names come first, and "Transparent" is looked for before the
// "Unlit" prefix, so "Unlit/Transparent" blends instead of ending up opaque.
MaterialStyle ClassifyMaterial(const Material& material) {
    const std::string& s = material.shader;
    if (s == shaders::kVideoAlphaPackedLR) {
        return {MeshProgram::kPackedAlpha, true};
    }
    if (s == shaders::kUnlitTexture || s == shaders::kUnlitColor) {
        return {MeshProgram::kUnlit, false, CutoffOf(material)};
    }
    if (s.find("Transparent") != std::string::npos || s == "Sprites/Default" || s == "UI/Default") {
        // rfind with position 0 can only match at the start, which makes it a prefix test.
        const bool unlit =
            s.rfind("Unlit", 0) == 0 || s.rfind("Sprites", 0) == 0 || s.rfind("UI", 0) == 0;
        return {unlit ? MeshProgram::kUnlit : MeshProgram::kLit, true};
    }
    if (s.rfind("Unlit", 0) == 0) {
        return {MeshProgram::kUnlit, false, CutoffOf(material)};
    }
    const float mode = material.GetFloat("_Mode");
    // Mode 1 is the alpha-tested one and takes "_Cutoff"; 2 and above blend; anything else is
    // opaque and ignores a "_Cutoff" that is set. The -1 turns the test off, because DrawItem asks
    // for the cutoff variant only from 0 upwards.
    return {MeshProgram::kLit, mode >= 2.0f, mode == 1.0f ? CutoffOf(material) : -1.0f};
}

// Builds the projection in one of three ways. The AR camera with usable intrinsics gets one fitted
// to the camera picture as it is turned and mirrored on the screen; other cameras get an
// orthographic or a perspective one from their own settings. A height of 0 falls back to an aspect
// of 1 instead of dividing by zero.
Matrix4x4 CameraProjection(const Camera& camera, int w, int h, const ARViewFrame& ar) {
    const float n = camera.nearClipPlane;
    const float f = camera.farClipPlane;
    const auto& k = ar.intrinsics;
    if (&camera == ar.camera && k && k->width > 0 && k->height > 0) {
        return ProjectionFromIntrinsics(*k,
                                        PictureToScreen(k->width, k->height, ar.background.rotation,
                                                        ar.background.mirrored, w, h),
                                        w, h, n, f);
    }
    const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    if (camera.orthographic) {
        // The orthographic size is half the visible height: with 5 and an aspect of 2, x from -10
        // to 10 and y from -5 to 5 fill the view.
        const float s = camera.orthographicSize;
        Matrix4x4 projection(0.0f);
        projection[0][0] = 1.0f / (s * aspect);
        projection[1][1] = 1.0f / s;
        // View space looks along +z, so the depth scale is positive. With near 1 and far 11 the
        // terms are 0.2 and -1.2, which sends z = 1 to -1 and z = 11 to 1.
        projection[2][2] = 2.0f / (f - n);
        projection[3][2] = -(f + n) / (f - n);
        projection[3][3] = 1.0f;
        return projection;
    }
    return PerspectiveProjection(camera.fieldOfView, aspect, n, f);
}

namespace {
// Inverts the camera's position and rotation only. The transform's scale is left out, so a scaled
// camera object does not stretch the picture.
Matrix4x4 ViewOf(const Camera& camera) {
    const Transform& ct = camera.transform();
    return glm::inverse(glm::translate(Matrix4x4(1.0f), ct.position()) *
                        glm::mat4_cast(ct.rotation()));
}
} // namespace

// Gives the same product that Draw applies to world positions, so points projected with it land
// where the meshes are drawn, provided the size and AR frame are the same.
Matrix4x4 CameraViewProjection(const Camera& camera, int width, int height, const ARViewFrame& ar) {
    return CameraProjection(camera, width, height, ar) * ViewOf(camera);
}

MeshPass::MeshPass(GpuResourceCache& resources, RenderStats& stats)
    : resources_(resources), stats_(stats) {}

// Building the plainest variant up front shows whether shaders can be built at all; the other
// variants are built when first drawn or warmed.
bool MeshPass::Init() {
    return ProgramFor(MeshProgram::Variant{}) != nullptr;
}

void MeshPass::Release() {
    for (auto& [key, program] : programs_) {
        program.Release();
    }
    programs_.clear();
    warmTarget_.Release();
}

// Builds a variant on first request and keeps the result even when it failed (id 0). A broken
// variant is therefore tried and counted once and returns null from then on, instead of being
// compiled again for each draw.
const MeshProgram* MeshPass::ProgramFor(const MeshProgram::Variant& variant) {
    const int key = variant.Key();
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        it = programs_.emplace(key, MeshProgram::Build(variant)).first;
        ++stats_.meshPrograms;
    }
    return it->second.id ? &it->second : nullptr;
}

void MeshPass::Clear(const Camera& camera, bool toScreen, bool firstOnScreen) {
    // The first camera on the screen clears depth alone, whatever its clear flags, so colour
    // already in the target stays behind its meshes.
    if (toScreen && firstOnScreen) {
        glClear(GL_DEPTH_BUFFER_BIT);
        return;
    }
    const Color bg = camera.backgroundColor;
    // A skybox camera is cleared to its background colour, like a solid one. On the screen alpha
    // is forced to 1; a render texture keeps the colour's own alpha. Flags outside these two
    // branches clear nothing.
    if (camera.clearFlags == CameraClearFlags::SolidColor ||
        camera.clearFlags == CameraClearFlags::Skybox) {
        glClearColor(bg.r, bg.g, bg.b, toScreen ? 1.0f : bg.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (camera.clearFlags == CameraClearFlags::Depth) {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
}

// Clears, collects and sorts the items, then draws opaque ones before transparent ones. The clear
// comes first and happens even when there is nothing to draw.
void MeshPass::Draw(Camera& camera, bool toScreen, bool firstOnScreen, int width, int height,
                    const ARViewFrame& ar) {
    Clear(camera, toScreen, firstOnScreen);
    const Matrix4x4 projection = CameraProjection(camera, width, height, ar);
    if (&camera == ar.camera) {
        // Taps and projected points follow the AR view as drawn, fitted to the picture or not.
        const auto& k = ar.intrinsics;
        if (k && k->width > 0 && k->height > 0) {
            camera.SetProjectionMatrix(projection);
        } else {
            camera.ResetProjectionMatrix();
        }
    }
    const Matrix4x4 view = ViewOf(camera);

    const Light* light = SceneLight();

    std::vector<Item> opaque;
    std::vector<Item> transparent;
    for (MeshRenderer* renderer : FindComponentsOfType<MeshRenderer>()) {
        if (!renderer->enabled() || !renderer->material()) {
            continue;
        }
        const GameObject& object = renderer->gameObject();
        // Masking with 31 keeps the shift within the mask's 32 bits, so layer 33 would test bit 1.
        if ((camera.cullingMask & (1 << (object.layer & 31))) == 0) {
            continue;
        }
        auto* filter = object.GetComponent<MeshFilter>();
        const GpuMesh* mesh =
            filter ? resources_.MeshFor(BlendedMesh(*renderer, filter->mesh)) : nullptr;
        if (!mesh) {
            continue;
        }
        const auto* skin = dynamic_cast<const SkinnedMeshRenderer*>(renderer);
        // Skinning needs joints and weights on the GPU, one bind pose per bone, and no more bones
        // than the shader's joint array holds. DrawItem indexes bones and bind poses together and
        // relies on this check.
        if (skin && (!mesh->skin || skin->bones.empty() ||
                     filter->mesh->bindposes.size() != skin->bones.size() ||
                     skin->bones.size() > static_cast<std::size_t>(MeshProgram::kMaxJoints))) {
            skin = nullptr; // not a usable skin: drawn rigid
        }
        // Skinned vertices land in world space through their joints.
        const Matrix4x4 model = skin ? Matrix4x4(1.0f) : renderer->transform().localToWorldMatrix();
        // The point that stands for the whole object when sorting by depth. A skinned mesh follows
        // its root bone, because its own transform may stay behind while the bones move.
        const Vector3 anchor = skin && skin->rootBone
                                   ? skin->rootBone->position()
                                   : Vector3(renderer->transform().localToWorldMatrix()[3]);
        const Vector4 viewPos = view * Vector4(anchor, 1.0f);
        const MaterialStyle style = ClassifyMaterial(*renderer->material());
        Item item{renderer->material().get(),
                  renderer,
                  mesh,
                  model,
                  viewPos.z,
                  style,
                  skin,
                  skin != nullptr,
                  mesh->indexCount};
        (style.transparent ? transparent : opaque).push_back(item);
    }
    // Sorting order decides first, then distance: depth grows away from the camera, so an item at
    // 9 is drawn before one at 4 and the nearer one blends over it. The stable sort keeps ties in
    // the order they were found, so they do not swap between frames.
    std::stable_sort(transparent.begin(), transparent.end(), [](const Item& a, const Item& b) {
        if (a.renderer->sortingOrder != b.renderer->sortingOrder) {
            return a.renderer->sortingOrder < b.renderer->sortingOrder;
        }
        return a.depth > b.depth;
    });
    if (opaque.empty() && transparent.empty()) {
        return;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE0);
    PassState pass = StateFor(light, view);
    pass.projection = projection;
    pass.orthographic = camera.orthographic;
    // Front faces wind clockwise on the screen unless the projection or the object mirrors.
    pass.projectionSign = projection[0][0] * projection[1][1] - projection[0][1] * projection[1][0];
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    for (const Item& item : opaque) {
        DrawItem(pass, item);
    }
    glEnable(GL_BLEND);
    // Alpha uses its own factors so that coverage adds up in the target: 0.5 over 0.5 gives 0.5 +
    // 0.5 * 0.5 = 0.75, where the colour factors would give 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Transparent items are still tested against the opaque depth but write none, so one does not
    // hide another drawn after it.
    glDepthMask(GL_FALSE);
    for (const Item& item : transparent) {
        DrawItem(pass, item);
    }
    // glClear leaves depth untouched while the depth mask is off, so the next camera's Clear
    // depends on this being on again.
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glBindVertexArray(0);
}

// Works out what is the same for every item of a pass. Light and ambient colours are kept both as
// set and converted to linear, because programs of both kinds can occur in one pass.
MeshPass::PassState MeshPass::StateFor(const Light* light, const Matrix4x4& view) {
    PassState pass;
    pass.view = view;
    pass.hasLight = light != nullptr;
    if (light) {
        // A light shines along its own +z, so the direction is negated to point towards it, then
        // turned into view space without the view's translation.
        pass.towardLight =
            glm::normalize(glm::mat3(view) * -(light->transform().rotation() * Vector3(0, 0, 1)));
        const Color lc = light->color;
        pass.lightColour = {lc.r * light->intensity, lc.g * light->intensity,
                            lc.b * light->intensity};
        // The conversion comes before the intensity, which scales linear light; converting the
        // product would bend the intensity through the curve as well.
        pass.linearLight =
            Vector3(SrgbToLinear(lc.r), SrgbToLinear(lc.g), SrgbToLinear(lc.b)) * light->intensity;
    }
    const Color ambient = RenderSettings::ambientLight;
    pass.ambient = {ambient.r, ambient.g, ambient.b};
    pass.linearAmbient = {SrgbToLinear(ambient.r), SrgbToLinear(ambient.g),
                          SrgbToLinear(ambient.b)};
    return pass;
}

GLuint MeshPass::MapTexture(const std::shared_ptr<Texture>& map, GLuint neutral) {
    if (warmStandIn_ && map && !resources_.IsResident(map)) {
        return warmStandIn_;
    }
    return resources_.ResidentTextureFor(map, neutral);
}

// Draws one item for both Draw and Warm. Texture unit 0 must be active on entry, and each block
// that switches units goes back to it, because the base texture is bound to whichever unit is
// active at the end.
void MeshPass::DrawItem(PassState& pass, const Item& item) {
    const Material& material = *item.material;
    MeshProgram::Variant variant;
    variant.mode = item.style.mode;
    variant.skinned = item.skinned;
    variant.cutoff = item.style.cutoff >= 0.0f;
    variant.hasLight = pass.hasLight;
    variant.vertexColor = item.mesh->colors != 0;
    // A material's emission and occlusion maps ("_EmissionMap", "_OcclusionMap").
    const auto emissionMap = material.GetTexture("_EmissionMap");
    const auto occlusionMap = material.GetTexture("_OcclusionMap");
    variant.emissionMap = emissionMap != nullptr;
    variant.occlusionMap = occlusionMap != nullptr;
    // The metallic-roughness model for materials that say how metallic they are
    // ("_Metallic", "_Roughness"), with their maps ("_MetallicRoughnessMap", "_NormalMap";
    // a normal map only on a mesh with tangents).
    const bool pbr = variant.mode == MeshProgram::kLit && material.HasFloat("_Metallic");
    const auto metalRoughMap = pbr ? material.GetTexture("_MetallicRoughnessMap") : nullptr;
    const auto normalMap = pbr && item.mesh->tangents ? material.GetTexture("_NormalMap") : nullptr;
    variant.metallicRoughness = pbr;
    variant.metalRoughMap = metalRoughMap != nullptr;
    variant.normalMap = normalMap != nullptr;
    // The base colour's texture; a video picture's planes are made colour as they are drawn.
    const bool colourOnly = material.shader == shaders::kUnlitColor;
    // The base texture has to be fetched before its planes are asked for: YCbCrFor only knows
    // pictures that TextureFor has already given or that were uploaded in parts.
    const GLuint baseTexture =
        colourOnly ? resources_.white() : resources_.TextureFor(material.mainTexture());
    const YCbCrPlanes* planes = colourOnly ? nullptr : resources_.YCbCrFor(material.mainTexture());
    variant.ycbcr = planes != nullptr;
    variant.linearColor = material.GetFloat("_LinearColor") == 1.0f;
    const MeshProgram* program = ProgramFor(variant);
    // A variant that could not be built skips the item; pass.current is then left alone, which is
    // how Warm notices the failure.
    if (!program) {
        return;
    }
    // Uniform values belong to the program object, so those that hold for the whole pass are sent
    // only when the program changes. The ones further down depend on the item and are sent for
    // each draw.
    if (program != pass.current) {
        pass.current = program;
        glUseProgram(program->id);
        glUniform3f(program->lightDir, pass.towardLight.x, pass.towardLight.y, pass.towardLight.z);
        // The scene's light and ambient colours are set as the display shows them.
        const bool linear = program->variant.linearColor;
        const Vector3 lc = linear ? pass.linearLight : pass.lightColour;
        const Vector3 am = linear ? pass.linearAmbient : pass.ambient;
        glUniform3f(program->lightColor, lc.x, lc.y, lc.z);
        glUniform3f(program->ambient, am.x, am.y, am.z);
    }
    const Matrix4x4 mv = pass.view * item.model;
    glUniformMatrix4fv(program->mvp, 1, GL_FALSE, &(pass.projection * mv)[0][0]);
    if (program->normalView >= 0) {
        // The inverse transpose keeps normals perpendicular under uneven scaling: a model
        // stretched by 2 along x has its normals scaled by 0.5 there.
        const glm::mat3 normal = glm::transpose(glm::inverse(glm::mat3(mv)));
        glUniformMatrix3fv(program->normalView, 1, GL_FALSE, &normal[0][0]);
    }
    const Color c = material.color;
    glUniform4f(program->color, c.r, c.g, c.b, c.a);
    const bool secondSet = item.mesh->uv2 != 0;
    SetMapCoordinates(*program, MeshProgram::kBaseMap, material, "_MainTex", secondSet);
    SetMapCoordinates(*program, MeshProgram::kEmissionMap, material, "_EmissionMap", secondSet);
    SetMapCoordinates(*program, MeshProgram::kOcclusionMap, material, "_OcclusionMap", secondSet);
    SetMapCoordinates(*program, MeshProgram::kMetalRoughMap, material, "_MetallicRoughnessMap",
                      secondSet);
    SetMapCoordinates(*program, MeshProgram::kNormalMap, material, "_NormalMap", secondSet);
    if (program->variant.metallicRoughness) {
        glUniformMatrix4fv(program->modelView, 1, GL_FALSE, &mv[0][0]);
        glUniform1f(program->orthographic, pass.orthographic ? 1.0f : 0.0f);
        glUniform1f(program->metallic, material.GetFloat("_Metallic"));
        glUniform1f(program->roughness,
                    material.HasFloat("_Roughness") ? material.GetFloat("_Roughness") : 1.0f);
        if (program->variant.metalRoughMap) {
            glActiveTexture(GL_TEXTURE3);
            glBindTexture(GL_TEXTURE_2D, MapTexture(metalRoughMap, resources_.white()));
        }
        if (program->variant.normalMap) {
            glActiveTexture(GL_TEXTURE4);
            glBindTexture(GL_TEXTURE_2D, MapTexture(normalMap, resources_.flatNormal()));
            glUniform1f(program->normalScale, material.HasFloat("_NormalScale")
                                                  ? material.GetFloat("_NormalScale")
                                                  : 1.0f);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    if (program->emission >= 0) {
        const Color e = material.GetColor("_EmissionColor");
        glUniform3f(program->emission, e.r, e.g, e.b);
    }
    // Sent without a check: it is -1 for items without an alpha test, and OpenGL ignores a uniform
    // whose location is -1.
    glUniform1f(program->cutoff, item.style.cutoff);
    // The requested variant notes these maps for unlit materials too, so the mode is tested before
    // they are fetched and bound.
    if (program->variant.mode == MeshProgram::kLit &&
        (program->variant.emissionMap || program->variant.occlusionMap)) {
        if (program->variant.emissionMap) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, MapTexture(emissionMap, resources_.black()));
        }
        if (program->variant.occlusionMap) {
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_2D, MapTexture(occlusionMap, resources_.white()));
            glUniform1f(program->occlusionStrength, material.HasFloat("_OcclusionStrength")
                                                        ? material.GetFloat("_OcclusionStrength")
                                                        : 1.0f);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    if (item.skinned) {
        // Each joint starts as identity, which a bone that no longer exists keeps. Warm has no
        // bones and sends a single identity joint.
        pass.joints.assign(item.skin ? item.skin->bones.size() : 1, Matrix4x4(1.0f));
        if (item.skin) {
            const auto& bindposes =
                item.renderer->gameObject().GetComponent<MeshFilter>()->mesh->bindposes;
            for (std::size_t i = 0; i < pass.joints.size(); ++i) {
                if (const Transform* bone = item.skin->bones[i].TryGet()) {
                    // The bind pose takes a vertex from mesh space into the bone's space, and the
                    // bone's matrix takes it on to the world. This is why a skinned item's model
                    // matrix is identity.
                    pass.joints[i] = bone->localToWorldMatrix() * bindposes[i];
                }
            }
        }
        glUniformMatrix4fv(program->joints, static_cast<GLsizei>(pass.joints.size()), GL_FALSE,
                           &pass.joints[0][0][0]);
    }
    // The front faces' winding also tells the lit programs which side they see.
    const float mirror = glm::determinant(glm::mat3(item.model)) * pass.projectionSign;
    glFrontFace(mirror >= 0.0f ? GL_CW : GL_CCW);
    // "_Cull" absent or below 1 draws both sides, from 1 up to 2 hides front faces, and 2 or more
    // hides back faces.
    if (material.HasFloat("_Cull") && material.GetFloat("_Cull") >= 1.0f) {
        glEnable(GL_CULL_FACE);
        glCullFace(material.GetFloat("_Cull") >= 2.0f ? GL_BACK : GL_FRONT);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (planes) {
        glUniformMatrix4fv(program->ycbcr, 1, GL_FALSE, planes->toRgb);
        glUniform4fv(program->chromaUV, 1, planes->chromaUV);
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, planes->chroma);
        glActiveTexture(GL_TEXTURE0);
    }
    glBindTexture(GL_TEXTURE_2D, baseTexture);
    glBindVertexArray(item.mesh->vao);
    glDrawElements(GL_TRIANGLES, item.indexCount, GL_UNSIGNED_INT, nullptr);
    // Warm's items have no renderer, so warming does not show up in the frame's draw count.
    if (item.renderer) {
        ++stats_.drawCalls;
    }
}

// Draws at most one triangle of the mesh with its material into an 8x8 target, so the program is
// built and the textures are requested ahead of use. Returns false when the mesh or target cannot
// be had or the program does not build. It leaves framebuffer 0 bound and the viewport at the
// small size, so the caller has to set its own before drawing on.
bool MeshPass::Warm(const MeshWarmup& warmup, bool asResident) {
    if (!warmup.mesh || !warmup.material) {
        return false;
    }
    const GpuMesh* mesh = resources_.MeshFor(warmup.mesh);
    if (!mesh || !warmTarget_.Ensure(8, 8, false)) {
        return false;
    }
    const Light* light = SceneLight();
    const MaterialStyle style = ClassifyMaterial(*warmup.material);
    const bool skinned = warmup.skinned && mesh->skin != 0;
    Item item{warmup.material.get(),
              nullptr,
              mesh,
              Matrix4x4(1.0f),
              0.0f,
              style,
              nullptr,
              skinned,
              std::min<GLsizei>(3, mesh->indexCount)};
    glBindFramebuffer(GL_FRAMEBUFFER, warmTarget_.fbo);
    glViewport(0, 0, warmTarget_.width, warmTarget_.height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE0);
    // The same blend and depth-write state as Draw uses for this kind of material, so the driver
    // prepares for the combination that will really be drawn.
    if (style.transparent) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    } else {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    PassState pass = StateFor(light, Matrix4x4(1.0f));
    // As the maps will be: a picture of the base colour's kind in place of those not yet up
    // (the driver's state differs between a one-pixel neutral map and a full picture with its
    // mipmaps).
    warmStandIn_ = asResident ? resources_.TextureFor(warmup.material->mainTexture()) : 0;
    DrawItem(pass, item);
    // Must be cleared straight after the draw, or later frames would show the base picture in
    // place of maps that are still loading.
    warmStandIn_ = 0;
    const bool built = pass.current != nullptr;
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return built;
}

} // namespace lumora
