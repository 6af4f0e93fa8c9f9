/*
 * Keeps the GPU side of pictures, meshes and render textures, one entry per object, found by the
 * object's address and dropped by Sweep once its owner is gone. A texture is asked for through
 * TextureFor, ResidentTextureFor or UploadTexturePart; PrepareTexture brings the entry's storage,
 * version and sampling up to date, then SendRows fills the rows still owed. Large pictures of a
 * new shape take another path: UploadOnWorker posts a job and Adopt takes over its texture when
 * the job is done. Init has to run first, and the GL calls made here need the renderer's context
 * current. PrepareTexture leaves the entry's texture bound, and SendRows relies on that.
 */
#include "platform/render/GpuResourceCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/engine/Debug.h"
#include "platform/render/Renderer.h"
#include "platform/render/Shaders.h"

namespace lumora {
namespace {
// Bound for the joint numbers MeshFor writes into the skin buffer; it follows the mesh program's
// own constant so that the two cannot drift apart.
constexpr int MeshProgramJointLimit() {
    return MeshProgram::kMaxJoints;
}

// Three-byte pixels widened to four: drivers convert RGB uploads slowly (the software rasteriser
// at a third of the speed), and video frames come every frame.
void Widen(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
    // Reads count * 3 bytes and writes count * 4, so dst has to be a separate buffer of that size.
    // Alpha becomes 255, fully opaque.
    for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

GLint WrapOf(TextureWrapMode mode) {
    switch (mode) {
    case TextureWrapMode::Repeat:
        return GL_REPEAT;
    case TextureWrapMode::Mirror:
        return GL_MIRRORED_REPEAT;
    // Any other mode clamps to the edge, so a mode added to the enum compiles without a case here
    // and is drawn clamped.
    default:
        return GL_CLAMP_TO_EDGE;
    }
}

// Covers the minifying filters, mipmap modes included. SetSampling handles magnification apart,
// because GL accepts just GL_NEAREST and GL_LINEAR there.
GLint FilterOf(TextureFilter filter) {
    switch (filter) {
    case TextureFilter::Nearest:
        return GL_NEAREST;
    case TextureFilter::NearestMipmapNearest:
        return GL_NEAREST_MIPMAP_NEAREST;
    case TextureFilter::LinearMipmapNearest:
        return GL_LINEAR_MIPMAP_NEAREST;
    case TextureFilter::NearestMipmapLinear:
        return GL_NEAREST_MIPMAP_LINEAR;
    case TextureFilter::LinearMipmapLinear:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return GL_LINEAR;
    }
}

// The next smaller level of an RGBA picture: each pixel the mean of the 2x2 it covers (the
// last row or column repeated where a side is odd).
void Halve(const std::uint8_t* src, int width, int height, std::uint8_t* dst) {
    const int w = std::max(1, width / 2);
    const int h = std::max(1, height / 2);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < h; ++y) {
        // a and b are the two source rows under output row y. The min keeps b inside a picture one
        // row high, where both point at row 0 and the mean is taken over that row twice.
        const std::uint8_t* a =
            src + static_cast<std::size_t>(std::min(2 * y, height - 1)) * rowBytes;
        const std::uint8_t* b =
            src + static_cast<std::size_t>(std::min(2 * y + 1, height - 1)) * rowBytes;
        std::uint8_t* out = dst + static_cast<std::size_t>(y) * w * 4;
        if (width >= 2) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // One output pixel covers two source pixels of four bytes, hence the step of
                    // 8; i + 4 is the same channel of the right-hand neighbour.
                    const int i = x * 8 + c;
                    // Adding 2 before the shift rounds to nearest instead of down: 0, 0, 1 and 1
                    // sum to 2, and (2 + 2) >> 2 gives 1. The sum is made in int, so four bytes of
                    // 255 do not overflow.
                    out[x * 4 + c] =
                        static_cast<std::uint8_t>((a[i] + a[i + 4] + b[i] + b[i + 4] + 2) >> 2);
                }
            }
        } else {
            // One pixel wide: there is no right-hand neighbour to read, so the mean is of the two
            // rows alone.
            for (int c = 0; c < 4; ++c) {
                out[c] = static_cast<std::uint8_t>((a[c] + b[c] + 1) >> 1);
            }
        }
    }
}

// How many levels a full mipmap chain of width x height has.
int LevelCount(int width, int height) {
    // The longer side decides, halved with rounding down until it reaches 1. A 640x480 picture
    // goes 640, 320, 160, 80, 40, 20, 10, 5, 2, 1, which makes 10 levels.
    int levels = 1;
    for (int size = std::max(width, height); size > 1; size /= 2) {
        ++levels;
    }
    return levels;
}

// The texture's wrap and filters on the bound texture; a filter that reads mipmaps only once
// they are made (`mipmapsMade`), bilinear until then.
void SetSampling(const Texture& texture, bool mipmapsMade) {
    // With a mipmap filter and an incomplete chain GL treats the texture as incomplete and does
    // not sample its pixels, so GL_LINEAR stands in until the smaller levels exist.
    const bool mipmaps = texture.usesMipmaps() && mipmapsMade;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmaps || !texture.usesMipmaps() ? FilterOf(texture.minFilter) : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    texture.magFilter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapOf(texture.wrapModeU));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapOf(texture.wrapModeV));
}

// What SetSampling set, to see when a texture's settings change.
int SamplingKey(const Texture& texture, bool mipmapsMade) {
    // Packs the settings into separate bit fields: the wrap modes in bits 0-1 and 2-3, the filters
    // in bits 4-6 and 7-9, mipmapsMade in bit 10. Wrap values have to stay below 4 and filter
    // values below 8, or fields would overlap. Keys are then never negative, which leaves -1 free
    // to mean "not set yet".
    return static_cast<int>(texture.wrapModeU) | static_cast<int>(texture.wrapModeV) << 2 |
           static_cast<int>(texture.minFilter) << 4 | static_cast<int>(texture.magFilter) << 7 |
           (mipmapsMade ? 1 << 10 : 0);
}
} // namespace

// The job on the upload thread writes the texture's name into pendingId, so the name can be
// deleted only after the wait; deleting earlier would pass 0 and leak the texture made later.
// While a job is pending, id is 0, and GL ignores zero names.
void GpuResourceCache::TextureEntry::Release() {
    if (pending) {
        pending->Wait();
        glDeleteTextures(1, pendingId.get());
        pending.reset();
    }
    glDeleteTextures(1, &id);
    glDeleteTextures(1, &planes.chroma);
    planes.chroma = 0;
}

// Deletes the names without clearing them, which is enough because Drop erases the entry straight
// afterwards. The array object goes together with the buffers it refers to.
void GpuResourceCache::MeshEntry::Release() {
    glDeleteVertexArrays(1, &gpu.vao);
    glDeleteBuffers(1, &gpu.vbo);
    glDeleteBuffers(1, &gpu.ebo);
    if (gpu.skin) {
        glDeleteBuffers(1, &gpu.skin);
    }
    for (const GLuint buffer : {gpu.colors, gpu.uv2, gpu.tangents}) {
        if (buffer) {
            glDeleteBuffers(1, &buffer);
        }
    }
}

GpuResourceCache::GpuResourceCache(RenderStats& stats) : stats_(stats) {}

// Makes the three 1x1 textures used in place of a missing one. In the second, 128, 128, 255
// decodes through c * 2 - 1 to about (0, 0, 1), a normal pointing straight out of the surface. A
// null worker is allowed: StillOnWorker then sends nothing to it, and uploads happen on the
// calling thread.
void GpuResourceCache::Init(GpuWorker* worker) {
    worker_ = worker;
    const std::uint8_t pixels[3][4] = {{255, 255, 255, 255}, {128, 128, 255, 255}, {0, 0, 0, 255}};
    GLuint* ids[3] = {&white_, &flatNormal_, &black_};
    for (int i = 0; i < 3; ++i) {
        glGenTextures(1, ids[i]);
        glBindTexture(GL_TEXTURE_2D, *ids[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
}

// Drops live entries too, whatever their owners. A texture still on the worker is waited for in
// its entry's Release, so the worker must still be able to finish its jobs at this point.
void GpuResourceCache::Release() {
    Drop(textures_, false);
    Drop(meshes_, false);
    Drop(renderTextures_, false);
    for (GLuint* id : {&white_, &flatNormal_, &black_}) {
        glDeleteTextures(1, id);
        *id = 0;
    }
}

// Releases the GPU objects before erasing the entry that holds their names, and continues from the
// iterator erase returns, since the erased one is no longer valid.
template <class Entries> void GpuResourceCache::Drop(Entries& entries, bool onlyExpired) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (!onlyExpired || it->second.owner.expired()) {
            it->second.Release();
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Frees what belongs to objects that no longer exist. It may block for a moment when such a
// texture is still being uploaded, because its Release waits for the job.
void GpuResourceCache::Sweep() {
    Drop(textures_, true);
    Drop(meshes_, true);
    Drop(renderTextures_, true);
}

// The complete, blocking way to a texture: it waits for a pending worker job and sends all rows
// still owed before returning, so the result can be drawn at once. Null or empty pictures give the
// white texture.
GLuint GpuResourceCache::TextureFor(const std::shared_ptr<Texture>& texture) {
    if (!texture) {
        return white_;
    }
    // A render texture's pixels live in the target TargetFor made for it, so its colour buffer is
    // returned directly, with nothing to upload.
    if (const auto* rt = dynamic_cast<const RenderTexture*>(texture.get())) {
        if (const auto it = renderTextures_.find(rt);
            it != renderTextures_.end() && !it->second.owner.expired()) {
            return it->second.target.color;
        }
    }
    const Texture2D* picture = nullptr;
    TextureEntry* entry = PrepareTexture(texture, &picture);
    if (!entry) {
        return white_;
    }
    if (entry->rowsUploaded < picture->height()) {
        SendRows(*entry, *picture, picture->height());
    }
    return entry->id;
}

// A large picture goes up on the upload thread: true while it is on its way there (just sent,
// or sent earlier and not finished), false once it is resident or goes up here.
bool GpuResourceCache::StillOnWorker(const std::shared_ptr<Texture>& texture) {
    // Textures that are not a Texture2D, or have no pixels, are left to the caller's ordinary
    // path.
    const auto* tex2d = dynamic_cast<const Texture2D*>(texture.get());
    // Video pictures' planes are small beside RGBA and go up every frame on this thread.
    if (!worker_ || !tex2d || tex2d->pixels().empty() || tex2d->format() == TextureFormat::YCbCr) {
        return false;
    }
    const auto it = textures_.find(texture.get());
    // A finished job is adopted here and counts as resident. If the picture has changed since the
    // job was posted, PrepareTexture sees the different version and sends the rows again.
    if (it != textures_.end() && it->second.pending) {
        return !Adopt(it->second, false);
    }
    // Just a new texture or a new shape goes to the worker. New pixels in the same shape reuse the
    // existing storage and are sent on this thread.
    const bool reshaped =
        it == textures_.end() || !it->second.id || it->second.width != tex2d->width() ||
        it->second.height != tex2d->height() || it->second.format != tex2d->format();
    // The size is counted at four bytes a pixel whatever the source format, since RGB is widened
    // before the upload: 1024 x 1024 counts as 4 MB even when its source holds 3.
    if (!reshaped ||
        static_cast<std::size_t>(tex2d->width()) * tex2d->height() * 4 < kWorkerBytes) {
        return false;
    }
    TextureEntry& entry = textures_[texture.get()];
    entry.owner = texture;
    // When the worker takes no job this is false, and the caller goes on to upload the picture
    // itself through the same entry.
    return UploadOnWorker(entry, texture, *tex2d);
}

// The variant that does not wait for the worker: `neutral` is returned until the picture has
// arrived. Smaller pictures still go up whole within this call.
GLuint GpuResourceCache::ResidentTextureFor(const std::shared_ptr<Texture>& texture,
                                            GLuint neutral) {
    if (StillOnWorker(texture)) {
        return neutral;
    }
    return TextureFor(texture);
}

// Sends a picture piece by piece across calls, with entry.rowsUploaded remembering where to go on.
// Returns true once nothing is left to send, which includes textures that have nothing to upload.
// A new picture version resets the count in PrepareTexture, so sending starts over.
bool GpuResourceCache::UploadTexturePart(const std::shared_ptr<Texture>& texture,
                                         std::chrono::steady_clock::time_point deadline) {
    if (StillOnWorker(texture)) {
        return false;
    }
    const Texture2D* picture = nullptr;
    TextureEntry* entry = PrepareTexture(texture, &picture);
    if (!entry) {
        return true; // nothing to send
    }
    // Bands of about a megabyte.
    const int band = std::max(1, (1 << 20) / (picture->width() * 4));
    while (entry->rowsUploaded < picture->height()) {
        SendRows(*entry, *picture, std::min(picture->height(), entry->rowsUploaded + band));
        // The deadline is tested after sending, so each call makes progress even when the time is
        // already up. YCbCr pictures ignore the band and go up whole in one pass.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    return entry->rowsUploaded == picture->height();
}

// Tells whether drawing the texture now would need no upload. It sends nothing, but takes over a
// finished worker job on the way.
bool GpuResourceCache::IsResident(const std::shared_ptr<Texture>& texture) {
    const auto* tex2d = dynamic_cast<const Texture2D*>(texture.get());
    if (!tex2d) {
        return false;
    }
    const auto it = textures_.find(texture.get());
    if (it == textures_.end()) {
        return false;
    }
    TextureEntry& entry = it->second;
    if (entry.pending && !Adopt(entry, false)) {
        return false;
    }
    // Rows alone do not settle it: a count left from an older version or shape would also look
    // complete, so those are compared as well.
    return entry.id && entry.version == tex2d->version() && entry.width == tex2d->width() &&
           entry.height == tex2d->height() && entry.format == tex2d->format() &&
           entry.rowsUploaded == tex2d->height();
}

bool GpuResourceCache::UploadOnWorker(TextureEntry& entry, const std::shared_ptr<Texture>& texture,
                                      const Texture2D& picture) {
    // Shared between the job, which writes the name, and the entry, which reads it after the job
    // is done.
    auto id = std::make_shared<GLuint>(0);
    // The upload thread shares the driver's lock on textures with the frame loop (whose camera
    // and video pictures go up every frame): every call that holds it there is kept short.
    // The storage of every level is reserved in one call, which reserves without holding it;
    // the pixels then go up a band at a time, and the smaller levels are made here on the
    // processor (the driver would hold the lock, and draw on the rasteriser the frame needs,
    // for the whole chain).
    const bool storage =
        epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage");
    // The job reads the pixels in place through the `picture` reference; the captured `texture`
    // pointer keeps that object alive until the job is over, even if its other owners let go.
    auto job = worker_->Post([id, texture, &picture, storage] {
        const std::size_t pixels = static_cast<std::size_t>(picture.width()) * picture.height();
        std::vector<std::uint8_t> widened;
        const std::uint8_t* data = picture.pixels().data();
        if (picture.format() == TextureFormat::RGB24) {
            widened.resize(pixels * 4);
            Widen(data, pixels, widened.data());
            data = widened.data();
        }
        const int levels =
            picture.usesMipmaps() ? LevelCount(picture.width(), picture.height()) : 1;
        glGenTextures(1, id.get());
        glBindTexture(GL_TEXTURE_2D, *id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Tells GL where the chain ends. Without it a single-level texture would be expected to
        // have smaller levels by a mipmap filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        if (storage) {
            glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, picture.width(), picture.height());
        }
        std::vector<std::uint8_t> level;
        std::vector<std::uint8_t> next;
        int w = picture.width();
        int h = picture.height();
        for (int l = 0; l < levels; ++l) {
            if (l > 0) {
                // Halve reads from data while writing to next, so the two must be different
                // buffers. After the swap, data points into level and the older buffer is reused
                // for the following step. A 5x3 picture goes to 2x1 and then 1x1, the three levels
                // LevelCount gives.
                next.resize(static_cast<std::size_t>(std::max(1, w / 2)) * std::max(1, h / 2) * 4);
                Halve(data, w, h, next.data());
                level.swap(next);
                data = level.data();
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
            }
            // Without reserved storage, this call both allocates the level and fills it, so the
            // level goes up in one piece.
            if (!storage) {
                glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
                continue;
            }
            const int band = std::max(1, (1 << 20) / (w * 4));
            for (int y = 0; y < h; y += band) {
                glTexSubImage2D(GL_TEXTURE_2D, l, 0, y, w, std::min(band, h - y), GL_RGBA,
                                GL_UNSIGNED_BYTE, data + static_cast<std::size_t>(y) * w * 4);
            }
        }
        SetSampling(picture, true);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    if (!job) {
        return false;
    }
    // Done only once the job is accepted; on refusal the entry keeps its old texture and
    // PrepareTexture deals with the change of shape.
    if (entry.id) {
        glDeleteTextures(1, &entry.id); // the old size's
        entry.id = 0;
    }
    entry.pending = std::move(job);
    entry.pendingId = std::move(id);
    // Records the shape and version as posted, so later calls can tell whether the picture has
    // moved on while the job was running.
    entry.width = picture.width();
    entry.height = picture.height();
    entry.format = picture.format();
    entry.version = picture.version();
    entry.rowsUploaded = 0;
    entry.refresh = false;
    ++stats_.textureAllocations;
    return true;
}

// Makes the worker's texture the entry's own. Without `wait` an unfinished job leaves the entry
// untouched and returns false. Call it only while entry.pending is set.
bool GpuResourceCache::Adopt(TextureEntry& entry, bool wait) {
    if (wait) {
        entry.pending->Wait();
    } else if (!entry.pending->Ready()) {
        return false;
    }
    entry.id = *entry.pendingId;
    entry.pending.reset();
    entry.pendingId.reset();
    entry.rowsUploaded = entry.height; // of the version it was made from
    entry.mipmapsMade = true;          // when it asks for them
    // Forces ApplySampling to set the parameters again, as the texture's settings may have changed
    // since the job applied them.
    entry.sampling = -1;
    entry.fixedStorage = true;
    return true;
}

// Brings the entry's texture to the picture's shape, version and sampling without sending pixels;
// the caller compares rowsUploaded with the height and sends the rest. Returns null, leaving
// *picture alone, when there is nothing to upload. On success entry.id is left bound for SendRows.
GpuResourceCache::TextureEntry*
GpuResourceCache::PrepareTexture(const std::shared_ptr<Texture>& texture,
                                 const Texture2D** picture) {
    const auto* tex2d = dynamic_cast<const Texture2D*>(texture.get());
    if (!tex2d || tex2d->width() == 0 || tex2d->height() == 0 || tex2d->pixels().empty()) {
        return nullptr;
    }
    *picture = tex2d;
    TextureEntry& entry = textures_[texture.get()];
    entry.owner = texture;
    if (entry.pending) {
        Adopt(entry, true); // drawn before the worker is through with it
    }
    const bool ycbcr = tex2d->format() == TextureFormat::YCbCr;
    // The chroma shifts belong to the shape because they set the size of the colour plane, which
    // has storage of its own.
    const bool sameShape =
        entry.id && entry.width == tex2d->width() && entry.height == tex2d->height() &&
        entry.format == tex2d->format() &&
        (!ycbcr || (entry.layout.chromaShiftX == tex2d->ycbcrLayout().chromaShiftX &&
                    entry.layout.chromaShiftY == tex2d->ycbcrLayout().chromaShiftY));
    if (entry.id && !sameShape && entry.fixedStorage) {
        // Made on the upload thread with storage of a fixed size: a new size needs a new texture.
        glDeleteTextures(1, &entry.id);
        entry.id = 0;
    }
    if (!entry.id) {
        glGenTextures(1, &entry.id);
        entry.sampling = -1;
        entry.fixedStorage = false;
    }
    if (ycbcr && !entry.planes.chroma) {
        glGenTextures(1, &entry.planes.chroma);
        entry.sampling = -1;
    }
    if (ycbcr && (!entry.layoutKnown || entry.layout != tex2d->ycbcrLayout())) {
        // The map into the colour planes and the conversion, kept with the entry.
        const YCbCrLayout& layout = tex2d->ycbcrLayout();
        entry.layout = layout;
        entry.layoutKnown = true;
        const float w = static_cast<float>(tex2d->width());
        const float h = static_cast<float>(tex2d->height());
        // The luma pixels the colour plane spans. If a picture 5 pixels high has 3 colour rows at
        // shift 1, they span 6: the scale is 5/6 and the offset 1/6, so v = 1 stays at 1 and v = 0
        // lands at 1/6, past the part of the bottom colour row that has no luma.
        const float coveredW = static_cast<float>(tex2d->PlaneWidth(1) << layout.chromaShiftX);
        const float coveredH = static_cast<float>(tex2d->PlaneHeight(1) << layout.chromaShiftY);
        // Rows run bottom up: a colour row covering less than its share of luma rows (an odd
        // height) is the bottom one, so the planes line up at the top.
        entry.planes.chromaUV[0] = w / coveredW;
        entry.planes.chromaUV[1] = h / coveredH;
        entry.planes.chromaUV[2] = 0.0f;
        entry.planes.chromaUV[3] = (coveredH - h) / coveredH;
        const std::array<float, 12> m = layout.ToRgb();
        // Turns the 3x4 row-major conversion into a 4x4 column-major matrix with 0, 0, 0, 1 as its
        // last row. The offset for the first channel, m[3], ends up in toRgb[12].
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 3; ++row) {
                entry.planes.toRgb[column * 4 + row] =
                    m[static_cast<std::size_t>(row * 4 + column)];
            }
            entry.planes.toRgb[column * 4 + 3] = column == 3 ? 1.0f : 0.0f;
        }
    }
    glBindTexture(GL_TEXTURE_2D, entry.id);
    if (!sameShape) {
        // A new size or layout: new storage, filled by the rows sent after. Same size and
        // layout reuse the GPU texture, as video frames need.
        if (ycbcr) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, tex2d->width(), tex2d->height(), 0, GL_RED,
                         GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, entry.planes.chroma);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, tex2d->PlaneWidth(1), tex2d->PlaneHeight(1), 0,
                         GL_RG, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, entry.id);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex2d->width(), tex2d->height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
        }
        ++stats_.textureAllocations;
        entry.width = tex2d->width();
        entry.height = tex2d->height();
        entry.format = tex2d->format();
        entry.version = tex2d->version();
        entry.rowsUploaded = 0;
        entry.refresh = false; // its first rows count as the allocation
        entry.mipmapsMade = false;
    } else if (entry.version != tex2d->version()) {
        entry.version = tex2d->version();
        entry.rowsUploaded = 0;
        entry.refresh = true;
        entry.mipmapsMade = false;
    }
    ApplySampling(entry, *tex2d);
    return &entry;
}

// Looks up without preparing anything, so the texture has to go through PrepareTexture first;
// until then the result is null. The pointer leads into the entry and must not be kept past its
// removal.
const YCbCrPlanes* GpuResourceCache::YCbCrFor(const std::shared_ptr<Texture>& texture) const {
    const auto* tex2d = dynamic_cast<const Texture2D*>(texture.get());
    if (!tex2d || tex2d->format() != TextureFormat::YCbCr) {
        return nullptr;
    }
    const auto it = textures_.find(texture.get());
    return it != textures_.end() && it->second.planes.chroma ? &it->second.planes : nullptr;
}

// Sends both planes whole, whatever band was asked for, and marks all rows as uploaded so that
// callers' loops end.
void GpuResourceCache::SendPlanes(TextureEntry& entry, const Texture2D& picture) {
    entry.rowsUploaded = picture.height();
    // Rows of any width: an odd one is not a multiple of four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLuint ids[2] = {entry.id, entry.planes.chroma};
    for (int plane = 0; plane < 2; ++plane) {
        glBindTexture(GL_TEXTURE_2D, ids[plane]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.PlaneWidth(plane),
                        picture.PlaneHeight(plane), plane == 0 ? GL_RED : GL_RG, GL_UNSIGNED_BYTE,
                        picture.pixels().data() + picture.PlaneOffset(plane));
        if (picture.usesMipmaps()) {
            glGenerateMipmap(GL_TEXTURE_2D);
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // ApplySampling and later SendRows calls expect the entry's main texture to be bound, not the
    // colour plane.
    glBindTexture(GL_TEXTURE_2D, entry.id);
    if (picture.usesMipmaps()) {
        entry.mipmapsMade = true;
        ApplySampling(entry, picture);
    }
}

// Sends rows from rowsUploaded up to, but not including, `to`, into the texture already bound.
// `to` has to lie above the rows already sent and at most at the picture's height.
void GpuResourceCache::SendRows(TextureEntry& entry, const Texture2D& picture, int to) {
    const int from = entry.rowsUploaded;
    // Counted with the first band alone, so a picture sent in several bands is one update.
    if (from == 0 && entry.refresh) {
        ++stats_.textureUpdates;
    }
    if (picture.format() == TextureFormat::YCbCr) {
        SendPlanes(entry, picture);
        return;
    }
    entry.rowsUploaded = to;
    const std::size_t width = static_cast<std::size_t>(picture.width());
    const bool rgb = picture.format() == TextureFormat::RGB24;
    const std::size_t srcRow = width * (rgb ? 3 : 4);
    const std::uint8_t* data = picture.pixels().data() + static_cast<std::size_t>(from) * srcRow;
    if (rgb) {
        // Just this band is widened. The staging buffer is a member, so its memory is reused from
        // band to band and frame to frame.
        const std::size_t count = width * static_cast<std::size_t>(to - from);
        staging_.resize(count * 4);
        Widen(data, count, staging_.data());
        data = staging_.data();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, from, picture.width(), to - from, GL_RGBA,
                    GL_UNSIGNED_BYTE, data);
    if (to == picture.height() && picture.usesMipmaps()) {
        // Every row is up: the smaller levels from them, once per picture.
        glGenerateMipmap(GL_TEXTURE_2D);
        entry.mipmapsMade = true;
        ApplySampling(entry, picture);
    }
}

// Touches GL only when the settings differ from those last applied. entry.id must be bound on
// entry and is bound again on return; the colour plane gets the same sampling so that both planes
// are read alike.
void GpuResourceCache::ApplySampling(TextureEntry& entry, const Texture& texture) {
    const int key = SamplingKey(texture, entry.mipmapsMade);
    if (entry.sampling != key) {
        SetSampling(texture, entry.mipmapsMade);
        if (entry.planes.chroma) {
            glBindTexture(GL_TEXTURE_2D, entry.planes.chroma);
            SetSampling(texture, entry.mipmapsMade);
            glBindTexture(GL_TEXTURE_2D, entry.id);
        }
        entry.sampling = key;
    }
}

// Makes the same comparison as MeshFor, without uploading. True means that MeshFor would do no
// work, not that there is something to draw: a mesh without triangles is present here while
// MeshFor returns null.
bool GpuResourceCache::HasMesh(const std::shared_ptr<Mesh>& mesh) const {
    const auto it = meshes_.find(mesh.get());
    return it != meshes_.end() && it->second.gpu.vao && !it->second.owner.expired() &&
           it->second.vertexCount == mesh->vertices.size() &&
           it->second.triangleCount == mesh->triangles.size() &&
           it->second.version == mesh->version;
}

// Returns the mesh's buffers, building or refilling them when the mesh has changed, or null when
// it cannot be drawn. The pointer leads into the cache's entry.
const GpuMesh* GpuResourceCache::MeshFor(const std::shared_ptr<Mesh>& mesh) {
    if (!mesh) {
        return nullptr;
    }
    MeshEntry& entry = meshes_[mesh.get()];
    // The owner test catches a new mesh placed at the address of a destroyed one. Vertices edited
    // in place leave the counts equal, so such a change is noticed through mesh->version alone.
    if (entry.gpu.vao && !entry.owner.expired() && entry.vertexCount == mesh->vertices.size() &&
        entry.triangleCount == mesh->triangles.size() && entry.version == mesh->version) {
        return entry.valid ? &entry.gpu : nullptr;
    }
    entry.owner = mesh;
    entry.version = mesh->version;
    entry.vertexCount = mesh->vertices.size();
    entry.triangleCount = mesh->triangles.size();
    entry.valid = false;
    const std::size_t n = mesh->vertices.size();
    // Checked before any upload, because an index past the end would make the GPU read outside the
    // vertex buffer. entry.valid is already false, so the early return leaves the entry marked as
    // not drawable.
    for (const int index : mesh->triangles) {
        if (index < 0 || static_cast<std::size_t>(index) >= n) {
            Debug::LogError("Renderer: mesh '" + mesh->name + "' has a triangle index " +
                            std::to_string(index) + " outside its " + std::to_string(n) +
                            " vertices; not drawn");
            return nullptr;
        }
    }
    std::vector<float> data;
    data.reserve(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 p = mesh->vertices[i];
        // Normals or texture coordinates missing for a vertex become zero, which keeps the
        // interleaved layout of 8 floats fixed: position at 0, normal at 3, uv at 6.
        const Vector3 nn = i < mesh->normals.size() ? mesh->normals[i] : Vector3(0.0f);
        const Vector2 uv = i < mesh->uv.size() ? mesh->uv[i] : Vector2(0.0f);
        data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, uv.x, uv.y});
    }
    std::vector<GLuint> indices(mesh->triangles.begin(), mesh->triangles.end());
    GpuMesh& gpu = entry.gpu;
    if (!gpu.vao) {
        glGenVertexArrays(1, &gpu.vao);
        glGenBuffers(1, &gpu.vbo);
        glGenBuffers(1, &gpu.ebo);
    }
    // The array object records the attribute pointers and the index buffer bound below, so it must
    // be bound before them.
    glBindVertexArray(gpu.vao);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                 indices.data(), GL_STATIC_DRAW);
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(6 * sizeof(float)));
    // Both arrays need one value per vertex; otherwise the skin attributes are not set up here.
    if (mesh->boneIndices.size() == n && mesh->boneWeights.size() == n) {
        // Joints as four ints then weights as four floats per vertex.
        std::vector<std::uint32_t> skinData(n * 8);
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 4; ++k) {
                const int joint = mesh->boneIndices[i][k];
                // A joint outside the program's range is replaced by joint 0, so the shader does
                // not index past its joint array.
                skinData[i * 8 + k] = static_cast<std::uint32_t>(
                    joint >= 0 && joint < MeshProgramJointLimit() ? joint : 0);
                const float w = mesh->boneWeights[i][k];
                // Copies the float's bits unchanged into the integer array, letting joints and
                // weights share one buffer of 32 bytes per vertex, with the weights starting at
                // byte 16.
                std::memcpy(&skinData[i * 8 + 4 + k], &w, sizeof w);
            }
        }
        if (!gpu.skin) {
            glGenBuffers(1, &gpu.skin);
        }
        glBindBuffer(GL_ARRAY_BUFFER, gpu.skin);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(skinData.size() * 4), skinData.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(3);
        glVertexAttribIPointer(3, 4, GL_INT, 32, nullptr);
        glEnableVertexAttribArray(4);
        glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(16));
    }
    // An attribute of its own buffer when the mesh has one value a vertex, else none.
    auto optional = [&](GLuint& buffer, GLuint location, bool present, const void* values,
                        GLint components) {
        if (present) {
            if (!buffer) {
                glGenBuffers(1, &buffer);
            }
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(
                GL_ARRAY_BUFFER,
                static_cast<GLsizeiptr>(n * sizeof(float) * static_cast<std::size_t>(components)),
                values, GL_STATIC_DRAW);
            glEnableVertexAttribArray(location);
            glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE,
                                  static_cast<GLsizei>(sizeof(float)) * components, nullptr);
        } else if (buffer) {
            glDeleteBuffers(1, &buffer);
            buffer = 0;
            glDisableVertexAttribArray(location);
        }
    };
    // The vectors' memory is handed to GL directly as tightly packed floats, which holds only
    // while these types have no padding or extra members.
    static_assert(sizeof(Color) == 4 * sizeof(float) && sizeof(Vector4) == 4 * sizeof(float) &&
                  sizeof(Vector2) == 2 * sizeof(float));
    optional(gpu.colors, 5, mesh->colors.size() == n, mesh->colors.data(), 4);
    optional(gpu.uv2, 6, mesh->uv2.size() == n, mesh->uv2.data(), 2);
    optional(gpu.tangents, 7, mesh->tangents.size() == n, mesh->tangents.data(), 4);
    // Unbound so that a later index buffer binding elsewhere does not replace the one recorded in
    // this array object.
    glBindVertexArray(0);
    gpu.indexCount = static_cast<GLsizei>(indices.size());
    // A mesh without triangles is remembered as not drawable, so the next call returns null from
    // the comparison above without rebuilding it.
    entry.valid = gpu.indexCount > 0;
    return entry.valid ? &gpu : nullptr;
}

// Makes or resizes the target to the texture's current size; null when Ensure fails. `texture`
// must not be null. Once this has run, TextureFor can find the colour buffer to draw with.
const RenderTarget* GpuResourceCache::TargetFor(const std::shared_ptr<RenderTexture>& texture) {
    RenderTextureEntry& entry = renderTextures_[texture.get()];
    entry.owner = texture;
    if (!entry.target.Ensure(texture->width(), texture->height(), true)) {
        return nullptr;
    }
    return &entry.target;
}

} // namespace lumora
