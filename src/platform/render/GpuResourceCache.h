#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <epoxy/gl.h>

#include "platform/engine/Rendering.h"
#include "platform/render/GpuWorker.h"
#include "platform/render/RenderTarget.h"

namespace lumora {

struct RenderStats;

// A mesh's vertex array on the GPU: position, normal and uv interleaved, indexed triangles.
struct GpuMesh {
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ebo = 0;
    GLuint skin = 0;     // joints and weights of a skinned mesh, 0 for rigid ones
    GLuint colors = 0;   // vertex colours (RGBA floats, location 5), 0 for none
    GLuint uv2 = 0;      // the second texture coordinates (location 6), 0 for none
    GLuint tangents = 0; // tangents and bitangent signs (location 7), 0 for none
    GLsizei indexCount = 0;
};

// What a YCbCr picture's luma plane (the texture TextureFor gives for it) needs beside it to be
// drawn in colour: its colour-difference plane (Cb in red, Cr in green), the map from a luma
// texture coordinate to its (scale x, y, then offset x, y: odd sizes and bottom-up rows keep it
// aligned with luma), and the affine map to RGB as a column-major 4x4 matrix.
struct YCbCrPlanes {
    GLuint chroma = 0;
    float chromaUV[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    float toRgb[16] = {};
};

// The GPU copies of the engine's textures, meshes and render textures (internal to the
// renderer). Each copy is keyed by its engine object and made or refreshed when the object is
// drawn: a texture when its version changes (in place when its size and format stay, so video
// frames allocate nothing), a mesh when its vertex or index count changes or it is a new object,
// a render texture's framebuffer when its size changes. A mesh also when its version changes. Sweep
// frees the copies whose objects are gone. Needs the renderer's context current.
class GpuResourceCache {
public:
    explicit GpuResourceCache(RenderStats& stats);
    GpuResourceCache(const GpuResourceCache&) = delete;
    GpuResourceCache& operator=(const GpuResourceCache&) = delete;

    // `worker`: where large new pictures go up (see UploadTexturePart); none for the main thread.
    void Init(GpuWorker* worker = nullptr);
    // Frees every copy and the white texture.
    void Release();

    // A 1x1 white texture: what a missing or empty texture draws as.
    GLuint white() const { return white_; }
    // 1x1 textures that leave a map's term as if it had none: a flat normal (0, 0, 1), and
    // black (no emission). White serves metallic-roughness (the factors alone) and occlusion.
    GLuint flatNormal() const { return flatNormal_; }
    GLuint black() const { return black_; }
    // The texture's GPU copy, uploaded if it changed; a render texture's colour buffer once a
    // camera has drawn into it; white for none.
    GLuint TextureFor(const std::shared_ptr<Texture>& texture);
    // Sends the texture's pixels up a band of rows at a time, going on from where the last call
    // stopped, until `deadline` has passed (at least one band a call); true once the whole
    // picture is on the GPU. A large picture so spreads over frames instead of holding one;
    // TextureFor sends whatever is left when it is drawn first. A picture of kWorkerBytes or more
    // that needs new storage goes up whole on the worker instead (reserving the storage is what
    // takes long, and it cannot be split), and this is true once that has passed its fence.
    // For maps a material can be drawn without for a frame or two (normal, metallic-roughness,
    // occlusion, emission): the texture's GPU copy when it is all there, else `neutral`, never
    // waiting for the worker. A picture that goes up on the worker is handed to it here if it
    // was not yet; a smaller one is sent whole, as TextureFor does.
    GLuint ResidentTextureFor(const std::shared_ptr<Texture>& texture, GLuint neutral);
    bool UploadTexturePart(const std::shared_ptr<Texture>& texture,
                           std::chrono::steady_clock::time_point deadline);
    // For a YCbCr picture already given by TextureFor or sent by UploadTexturePart: its other
    // planes and colour conversion; null for any other texture.
    const YCbCrPlanes* YCbCrFor(const std::shared_ptr<Texture>& texture) const;
    static constexpr std::size_t kWorkerBytes = 4u << 20;
    // Whether the texture is on its way up on the worker (handed over, its fence not passed).
    bool OnWorker(const std::shared_ptr<Texture>& texture) const {
        const auto it = textures_.find(texture.get());
        return it != textures_.end() && it->second.pending != nullptr;
    }
    // Whether the texture's GPU copy holds its picture's current version whole (a picture
    // whose upload on the worker has passed its fence is taken over here); sends nothing.
    bool IsResident(const std::shared_ptr<Texture>& texture);
    // Null for no mesh, an empty one, or one with a triangle index outside its vertices (logged).
    const GpuMesh* MeshFor(const std::shared_ptr<Mesh>& mesh);
    // Whether the mesh's GPU copy is made from its current vertices; sends nothing.
    bool HasMesh(const std::shared_ptr<Mesh>& mesh) const;
    // The framebuffer a camera draws the render texture's pixels into; null, logged, when it
    // cannot be made.
    const RenderTarget* TargetFor(const std::shared_ptr<RenderTexture>& texture);

    // Frees the GPU copies whose engine objects are gone.
    void Sweep();

    std::size_t textureCount() const { return textures_.size(); }
    std::size_t meshCount() const { return meshes_.size(); }
    std::size_t renderTextureCount() const { return renderTextures_.size(); }

private:
    struct TextureEntry {
        std::weak_ptr<Texture> owner;
        GLuint id = 0;
        int width = 0;
        int height = 0;
        TextureFormat format = TextureFormat::RGBA32;
        std::uint64_t version = 0;
        int rowsUploaded = 0;      // of the picture at `version`, from the bottom
        bool refresh = false;      // new pixels in the same storage (an update, not an allocation)
        bool mipmapsMade = false;  // of the picture at `version`, when its filter asks for them
        int sampling = -1;         // the wrap and filters set on `id`, -1 for none yet
        bool fixedStorage = false; // `id` was made on the worker, its size fixed
        // A texture being made on the worker: its name once the job has run, and the picture's
        // version it holds.
        std::shared_ptr<GpuWorker::Job> pending;
        std::shared_ptr<GLuint> pendingId;
        std::uint64_t pendingVersion = 0;
        // A YCbCr picture's colour-difference plane (its luma plane is `id`), and its layout.
        YCbCrPlanes planes;
        YCbCrLayout layout;
        bool layoutKnown = false;
        void Release();
    };
    struct MeshEntry {
        std::weak_ptr<Mesh> owner;
        GpuMesh gpu;
        std::size_t vertexCount = 0;
        std::size_t triangleCount = 0;
        std::uint64_t version = 0;
        bool valid = false;
        void Release();
    };
    struct RenderTextureEntry {
        std::weak_ptr<RenderTexture> owner;
        RenderTarget target;
        void Release() { target.Release(); }
    };

    // The entry of a drawable picture, its GPU texture made (and sized, rows not yet sent) when
    // its shape changed; nullptr for a texture without pixels.
    TextureEntry* PrepareTexture(const std::shared_ptr<Texture>& texture,
                                 const Texture2D** picture);
    // Hands a new picture to the worker; false when there is none.
    bool UploadOnWorker(TextureEntry& entry, const std::shared_ptr<Texture>& texture,
                        const Texture2D& picture);
    // Takes over the worker's texture once its job has passed (or, with `wait`, waits for it);
    // false while it has not.
    bool Adopt(TextureEntry& entry, bool wait);
    bool StillOnWorker(const std::shared_ptr<Texture>& texture);
    // The picture's rows from the entry's uploaded ones up to `to` into the bound texture,
    // three-byte pixels widened.
    // Once the last row is up, mipmaps are made when the texture's filter reads them.
    void SendRows(TextureEntry& entry, const Texture2D& picture, int to);
    // A YCbCr picture's two planes, whole, into the entry's textures.
    void SendPlanes(TextureEntry& entry, const Texture2D& picture);
    // The texture's wrap and filters on the bound texture, when they changed.
    void ApplySampling(TextureEntry& entry, const Texture& texture);

    // Frees and forgets the entries whose owners are gone, or all of them.
    template <class Entries> static void Drop(Entries& entries, bool onlyExpired);

    RenderStats& stats_;
    GpuWorker* worker_ = nullptr;
    GLuint white_ = 0;
    GLuint flatNormal_ = 0;
    GLuint black_ = 0;
    std::map<const Texture*, TextureEntry> textures_;
    std::map<const Mesh*, MeshEntry> meshes_;
    std::map<const RenderTexture*, RenderTextureEntry> renderTextures_;
    std::vector<std::uint8_t> staging_; // RGB pictures widened to RGBA for upload
};

} // namespace lumora
