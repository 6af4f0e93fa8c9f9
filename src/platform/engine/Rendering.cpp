/*
 * Implements pixel storage and conversion for textures, lookups in materials, built-in meshes,
 * hooks for GPU uploads and the camera's mapping between screen and world. Texture pixels lie in
 * one byte buffer, addressed either as packed colours or as a luma plane followed by interleaved
 * colour differences; bulk reads and conversions all go through the single-pixel reader. Frame
 * reading and uploads are delegated to callbacks that must be installed first, and without them
 * the calls report failure. The camera builds rays from viewport points and projects world points
 * back, and both directions have to use the same projection rules.
 */
#include "platform/engine/Rendering.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"

namespace lumora {
namespace {

Texture2D::FrameReader& Reader() {
    static Texture2D::FrameReader reader;
    return reader;
}

} // namespace

// Returns the installed reader's own result, so a false may also come from the reader and not just
// from its absence.
bool Texture2D::ReadPixels(const Rect& source, int destX, int destY) {
    if (!Reader()) {
        Debug::LogError("ReadPixels: no renderer is drawing frames");
        return false;
    }
    return Reader()(*this, source, destX, destY);
}

void Texture2D::SetFrameReader(FrameReader reader) {
    Reader() = std::move(reader);
}

Texture2D::Texture2D(int width, int height, TextureFormat format) {
    Reinitialize(width, height, format);
}

// Discards the old pixels, whatever the new size. A negative size throws before any field changes,
// so the texture stays as it was.
void Texture2D::Reinitialize(int width, int height, TextureFormat format) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("texture size must not be negative");
    }
    // The fields must be set before the size is computed, because PlaneOffset and bytesPerPixel
    // work from the members. For YCbCr the layout in ycbcr_ must be in place as well.
    width_ = width;
    height_ = height;
    format_ = format;
    const std::size_t size = format == TextureFormat::YCbCr
                                 ? PlaneOffset(2)
                                 : static_cast<std::size_t>(width) *
                                       static_cast<std::size_t>(height) *
                                       static_cast<std::size_t>(bytesPerPixel());
    // 128 is the neutral colour difference, so filling everything with it leaves only the luma
    // plane to correct below. Other formats start with every byte zero.
    pixels_.assign(size, format == TextureFormat::YCbCr ? 128 : 0);
    if (format == TextureFormat::YCbCr) {
        // Black: the lowest luma of the range, no colour difference.
        std::fill_n(pixels_.begin(), PlaneOffset(1), ycbcr_.fullRange ? 0 : 16);
    }
    // Counts reinitialisations only; SetPixel32 and SetPixels32 leave it alone.
    ++version_;
}

void Texture2D::ReinitializeYCbCr(int width, int height, const YCbCrLayout& layout) {
    if (layout.chromaShiftX < 0 || layout.chromaShiftX > 2 || layout.chromaShiftY < 0 ||
        layout.chromaShiftY > 2) {
        throw std::invalid_argument("colour planes subsampled beyond a quarter");
    }
    // Stored before the call below, which sizes the planes and picks the black level from it. The
    // shift check comes first, so a rejected layout leaves the texture untouched.
    ycbcr_ = layout;
    Reinitialize(width, height, TextureFormat::YCbCr);
}

int Texture2D::PlaneWidth(int plane) const {
    return plane == 0 ? width_ : ycbcr_.chromaWidth(width_);
}

int Texture2D::PlaneHeight(int plane) const {
    return plane == 0 ? height_ : ycbcr_.chromaHeight(height_);
}

// Plane 1 starts right after luma and holds both colour differences as byte pairs, hence the
// factor 2. Plane 2 is therefore the end of the buffer, which Reinitialize uses as the total size.
// With 8 luma bytes and a 2 by 1 colour plane the offsets are 0, 8 and 12.
std::size_t Texture2D::PlaneOffset(int plane) const {
    const std::size_t luma = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const std::size_t chroma =
        static_cast<std::size_t>(PlaneWidth(1)) * static_cast<std::size_t>(PlaneHeight(1));
    return plane <= 0 ? 0 : luma + 2 * chroma * static_cast<std::size_t>(plane - 1);
}

// Returns three rows of four factors, for red, green and blue, to be applied to Y, Cb, Cr and a
// constant 1, with samples scaled to 0..1. The constant column folds in the offsets of luma and
// colour difference, so a caller needs no subtraction of its own.
std::array<float, 12> YCbCrLayout::ToRgb() const {
    // Luma weights of red and blue; green takes the rest.
    float kr = 0.299f;
    float kb = 0.114f;
    switch (matrix) {
    case YCbCrMatrix::BT709:
        kr = 0.2126f;
        kb = 0.0722f;
        break;
    case YCbCrMatrix::BT2020:
        kr = 0.2627f;
        kb = 0.0593f;
        break;
    case YCbCrMatrix::SMPTE240M:
        kr = 0.212f;
        kb = 0.087f;
        break;
    case YCbCrMatrix::FCC:
        kr = 0.30f;
        kb = 0.11f;
        break;
    case YCbCrMatrix::BT601:
        break;
    }
    const float kg = 1.0f - kr - kb;
    // Y' = (Y - y0) * ys, C' = (C - 128/255) * cs.
    const float y0 = fullRange ? 0.0f : 16.0f / 255.0f;
    // Limited range puts luma in 16..235 and colour differences in 16..240, so these factors
    // stretch 219 and 224 steps to the full scale: luma 235 becomes (235 - 16) / 219 = 1.
    const float ys = fullRange ? 1.0f : 255.0f / 219.0f;
    const float cs = fullRange ? 1.0f : 255.0f / 224.0f;
    const float c0 = 128.0f / 255.0f;
    // The weights alone determine the factors. Full-range BT.601 gives about 1.402 for Cr in red,
    // -0.344 and -0.714 for Cb and Cr in green, and 1.772 for Cb in blue.
    const float rCr = 2.0f * (1.0f - kr) * cs;
    const float gCb = -2.0f * kb * (1.0f - kb) / kg * cs;
    const float gCr = -2.0f * kr * (1.0f - kr) / kg * cs;
    const float bCb = 2.0f * (1.0f - kb) * cs;
    return {ys, 0.0f, rCr,  -ys * y0 - rCr * c0,         //
            ys, gCb,  gCr,  -ys * y0 - (gCb + gCr) * c0, //
            ys, bCb,  0.0f, -ys * y0 - bCb * c0};
}

// Row 0 is the bottom row. YCbCr pixels are converted one at a time with the nearest colour sample
// and no interpolation, and the matrix is rebuilt on each call, which makes whole-picture reads of
// that format comparatively costly.
Color32 Texture2D::GetPixel32(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw std::out_of_range("pixel outside the texture");
    }
    if (format_ == TextureFormat::YCbCr) {
        // The difference planes' rows are counted from the top, where they line up with luma.
        const int top = height_ - 1 - y;
        const int cw = PlaneWidth(1);
        const int ch = PlaneHeight(1);
        // Flips to a row from the top, subsamples, and flips back. With 5 luma rows, 3 colour rows
        // and a vertical shift of 1, y = 1 has top = 3 and reads colour row 3 - 1 - 1 = 1, while a
        // plain y >> 1 would pick row 0.
        const std::size_t chroma = static_cast<std::size_t>(ch - 1 - (top >> ycbcr_.chromaShiftY)) *
                                       static_cast<std::size_t>(cw) +
                                   static_cast<std::size_t>(x >> ycbcr_.chromaShiftX);
        const float ycc[3] = {
            pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(x)] /
                255.0f,
            pixels_[PlaneOffset(1) + 2 * chroma] / 255.0f,
            pixels_[PlaneOffset(1) + 2 * chroma + 1] / 255.0f};
        const std::array<float, 12> m = ycbcr_.ToRgb();
        std::uint8_t rgb[3];
        for (int row = 0; row < 3; ++row) {
            const float* r = &m[static_cast<std::size_t>(row) * 4];
            const float v = r[0] * ycc[0] + r[1] * ycc[1] + r[2] * ycc[2] + r[3];
            // Some YCbCr triples lie outside the RGB cube; without the clamp they would wrap
            // around in the byte.
            rgb[row] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
        return {rgb[0], rgb[1], rgb[2], 255};
    }
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)) *
                          static_cast<std::size_t>(bytesPerPixel());
    // Formats without alpha read as opaque.
    Color32 c{pixels_[i], pixels_[i + 1], pixels_[i + 2], 255};
    if (format_ == TextureFormat::RGBA32) {
        c.a = pixels_[i + 3];
    }
    return c;
}

void Texture2D::SetPixel32(int x, int y, Color32 color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw std::out_of_range("pixel outside the texture");
    }
    // With subsampling, several pixels share one colour pair, so a single pixel could not be
    // changed without tinting its neighbours.
    if (format_ == TextureFormat::YCbCr) {
        throw std::logic_error("SetPixel32 on a YCbCr picture");
    }
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)) *
                          static_cast<std::size_t>(bytesPerPixel());
    pixels_[i] = color.r;
    pixels_[i + 1] = color.g;
    pixels_[i + 2] = color.b;
    if (format_ == TextureFormat::RGBA32) {
        pixels_[i + 3] = color.a;
    }
}

// Rows run from the bottom up and left to right within a row, the order SetPixels32 expects, so
// its result can be written back to a packed texture of equal size.
std::vector<Color32> Texture2D::GetPixels32() const {
    std::vector<Color32> out;
    out.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            out.push_back(GetPixel32(x, y));
        }
    }
    return out;
}

Texture2D Texture2D::ToRGBA32() const {
    Texture2D out(width_, height_, TextureFormat::RGBA32);
    out.name = name;
    // The pointer can simply advance by 4 because the loops visit pixels in storage order and rows
    // have no padding.
    std::uint8_t* dst = out.pixels_.data();
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x, dst += 4) {
            const Color32 c = GetPixel32(x, y);
            dst[0] = c.r;
            dst[1] = c.g;
            dst[2] = c.b;
            dst[3] = c.a;
        }
    }
    return out;
}

// A wrong count throws before anything is written. A YCbCr texture throws at its first pixel, in
// SetPixel32.
void Texture2D::SetPixels32(const std::vector<Color32>& colors) {
    if (colors.size() != static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {
        throw std::invalid_argument("SetPixels32: wrong number of pixels");
    }
    std::size_t k = 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            SetPixel32(x, y, colors[k++]);
        }
    }
}

// The sprite shares ownership of the texture and copies no pixels; rect is taken as given, without
// a check against the texture's size.
std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture2D> texture, Rect rect,
                                       Vector2 pivot) {
    auto sprite = std::make_shared<Sprite>();
    sprite->texture = std::move(texture);
    sprite->rect = rect;
    sprite->pivot = pivot;
    return sprite;
}

std::shared_ptr<Texture> Material::GetTexture(const std::string& slot) const {
    const auto it = textures.find(slot);
    return it == textures.end() ? nullptr : it->second;
}

// A missing key reads the same as a stored 0, so a caller cannot tell them apart here.
float Material::GetFloat(const std::string& key) const {
    const auto it = floats.find(key);
    return it == floats.end() ? 0.0f : it->second;
}

Color Material::GetColor(const std::string& key) const {
    const auto it = colors.find(key);
    return it == colors.end() ? Color::black() : it->second;
}

namespace {
GpuUploads::Queue& UploadQueue() {
    static GpuUploads::Queue queue;
    return queue;
}
std::function<std::size_t()>& PendingCounter() {
    static std::function<std::size_t()> counter;
    return counter;
}
} // namespace

void GpuUploads::SetQueue(Queue queue) {
    UploadQueue() = std::move(queue);
}

// True means only that the queue has taken the item. On false, done is neither kept nor called, so
// a caller waiting for it has to handle that case itself.
bool GpuUploads::Enqueue(Item item, std::function<void()> done) {
    if (!UploadQueue()) {
        return false;
    }
    UploadQueue()(std::move(item), std::move(done));
    return true;
}

// Zero can also mean that no counter is installed.
std::size_t GpuUploads::Pending() {
    return PendingCounter() ? PendingCounter()() : 0;
}

void GpuUploads::SetPendingCounter(std::function<std::size_t()> counter) {
    PendingCounter() = std::move(counter);
}

// A slot without an entry gets scale 1, and offset 0 below, which together leave texture
// coordinates unchanged.
Vector2 Material::GetTextureScale(const std::string& slot) const {
    const auto it = textureScales.find(slot);
    return it == textureScales.end() ? Vector2(1.0f, 1.0f) : it->second;
}

Vector2 Material::GetTextureOffset(const std::string& slot) const {
    const auto it = textureOffsets.find(slot);
    return it == textureOffsets.end() ? Vector2(0.0f, 0.0f) : it->second;
}

std::shared_ptr<Mesh> Mesh::Quad() {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "Quad";
    mesh->vertices = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    mesh->normals.assign(4, Vector3(0, 0, -1));
    mesh->uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Both triangles are ordered so that the cross product of their edges points along -z, like
    // the normals.
    mesh->triangles = {0, 2, 1, 0, 3, 2};
    return mesh;
}

std::shared_ptr<Mesh> Mesh::Cube() {
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "Cube";
    const Vector3 n[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    for (int face = 0; face < 6; ++face) {
        const Vector3 normal = n[face];
        // The side faces derive u from the up axis. For the top and bottom that cross product
        // would be zero, so the x axis is used. The face with normal (0, 0, -1) gets u = (-1, 0,
        // 0) and v = (0, 1, 0), and its first corner is (0.5, -0.5, -0.5).
        const Vector3 u =
            std::abs(normal.y) > 0.5f ? Vector3(1, 0, 0) : glm::cross(Vector3(0, 1, 0), normal);
        const Vector3 v = glm::cross(normal, u);
        // Taken before the pushes, since the face's indices count from here. Corners are not
        // shared between faces, because each face needs its own normal and texture coordinates;
        // the cube ends with 24 vertices and 36 indices.
        const int base = static_cast<int>(mesh->vertices.size());
        const Vector3 c = normal * 0.5f;
        mesh->vertices.push_back(c - u * 0.5f - v * 0.5f);
        mesh->vertices.push_back(c + u * 0.5f - v * 0.5f);
        mesh->vertices.push_back(c + u * 0.5f + v * 0.5f);
        mesh->vertices.push_back(c - u * 0.5f + v * 0.5f);
        for (int k = 0; k < 4; ++k) {
            mesh->normals.push_back(normal);
        }
        mesh->uv.insert(mesh->uv.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        mesh->triangles.insert(mesh->triangles.end(),
                               {base, base + 2, base + 1, base, base + 3, base + 2});
    }
    return mesh;
}

// Searches the components on every call. With several matching cameras the first in search order
// wins, and callers must expect null.
Camera* Camera::main() {
    for (Camera* camera : FindComponentsOfType<Camera>()) {
        if (camera->enabled() && camera->gameObject().tag == "MainCamera") {
            return camera;
        }
    }
    return nullptr;
}

int Camera::pixelWidth() const {
    return targetTexture ? targetTexture->width() : Screen::width();
}
int Camera::pixelHeight() const {
    return targetTexture ? targetTexture->height() : Screen::height();
}
float Camera::aspect() const {
    const int h = pixelHeight();
    // A target without height would divide by zero, so it counts as square.
    return h > 0 ? static_cast<float>(pixelWidth()) / static_cast<float>(h) : 1.0f;
}

// Viewport coordinates run from 0 to 1 and are mapped to -1..1; z is ignored. Camera space looks
// along +z, and only the transform's position and rotation are used, never its scale.
Ray Camera::ViewportPointToRay(Vector3 viewportPoint) const {
    const float ndcX = viewportPoint.x * 2.0f - 1.0f;
    const float ndcY = viewportPoint.y * 2.0f - 1.0f;
    const Transform& t = transform();
    Ray ray;
    if (customProjection_) {
        const Matrix4x4 inverse = glm::inverse(*customProjection_);
        // Unprojects the point on the near and far planes, at depths -1 and 1. The division by w
        // is needed because the inverse of a perspective matrix yields homogeneous points.
        Vector4 nearPoint = inverse * Vector4(ndcX, ndcY, -1.0f, 1.0f);
        Vector4 farPoint = inverse * Vector4(ndcX, ndcY, 1.0f, 1.0f);
        nearPoint /= nearPoint.w;
        farPoint /= farPoint.w;
        // The last element is 0 in a perspective matrix and 1 in a usual orthographic one.
        // Perspective rays start at the camera itself, parallel ones at their own point on the
        // near plane.
        const bool perspective = (*customProjection_)[3][3] == 0.0f;
        const Vector3 localOrigin = perspective ? Vector3(0.0f) : Vector3(nearPoint);
        ray.origin = t.position() + t.rotation() * localOrigin;
        ray.direction = glm::normalize(t.rotation() * (Vector3(farPoint) - Vector3(nearPoint)));
        return ray;
    }
    if (orthographic) {
        // orthographicSize is half the visible height. With size 5 and aspect 2, the viewport
        // point (1, 0.5) lies 10 to the right and 0 up.
        const Vector3 local(ndcX * orthographicSize * aspect(), ndcY * orthographicSize,
                            nearClipPlane);
        ray.origin = t.position() + t.rotation() * local;
        ray.direction = t.forward();
        return ray;
    }
    // fieldOfView is the vertical angle; aspect widens it horizontally. At 90 degrees and aspect
    // 2, the viewport point (1, 0.5) gives the direction (2, 0, 1) before normalising.
    const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
    const Vector3 local = glm::normalize(Vector3(ndcX * tanHalf * aspect(), ndcY * tanHalf, 1.0f));
    ray.origin = t.position();
    ray.direction = glm::normalize(t.rotation() * local);
    return ray;
}

Ray Camera::ScreenPointToRay(Vector3 screenPoint) const {
    return ViewportPointToRay(Vector3(screenPoint.x / static_cast<float>(pixelWidth()),
                                      screenPoint.y / static_cast<float>(pixelHeight()), 0.0f));
}

// Inverts the mapping of ViewportPointToRay, so a change to one projection branch must be made in
// both. With a 90 degree view on an 800 by 400 target, the camera-space point (2, 1, 2) has
// normalised coordinates (0.5, 0.5) and lands at (600, 300).
Vector3 Camera::WorldToScreenPoint(Vector3 worldPoint) const {
    const Transform& t = transform();
    const Vector3 local = glm::inverse(t.rotation()) * (worldPoint - t.position());
    float ndcX = 0.0f;
    float ndcY = 0.0f;
    if (customProjection_) {
        const Vector4 clip = *customProjection_ * Vector4(local, 1.0f);
        // A point in the camera's own plane has no projection; the tiny divisor keeps the result
        // finite for ordinary coordinates.
        const float w = clip.w != 0.0f ? clip.w : 1e-6f;
        ndcX = clip.x / w;
        ndcY = clip.y / w;
    } else if (orthographic) {
        ndcX = local.x / (orthographicSize * aspect());
        ndcY = local.y / orthographicSize;
    } else {
        const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
        const float z = local.z != 0.0f ? local.z : 1e-6f;
        ndcX = local.x / (z * tanHalf * aspect());
        ndcY = local.y / (z * tanHalf);
    }
    // z is the depth along the camera's forward axis. It is negative behind the camera, where a
    // perspective x and y come out mirrored, so callers should check it before using them.
    return {(ndcX + 1.0f) * 0.5f * static_cast<float>(pixelWidth()),
            (ndcY + 1.0f) * 0.5f * static_cast<float>(pixelHeight()), local.z};
}

} // namespace lumora
