/*
 * Turns a glTF 2.0 model of a bundle, text or binary, into a ModelData in the engine's own space.
 * Read calls ReadModel, which reads the bytes, lets tinygltf parse them through callbacks that
 * look only in the archive, then converts nodes, compressed meshes, materials, meshes, skins and
 * animations in that order, since later steps index what earlier ones checked. Declared
 * components, pictures and sounds come last. Geometry, rotations and matrices are mirrored along x
 * on the way. Pictures decode on PictureDecoder's threads, some of them before the parse. A
 * refusal is a thrown BundleError, and Read adds the model's path where the text lacks it.
 */
#include "platform/bundle/GltfReader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <draco/compression/decode.h>
#include <draco/compression/point_cloud/point_cloud_decoder.h>
#include <draco/core/varint_decoding.h>
#include <draco/metadata/metadata_decoder.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <sndfile.h>
#include <tiny_gltf.h>

#include "platform/bundle/BundleComponents.h"
#include "platform/engine/ImageCodec.h"

namespace lumora {
namespace {

// The member of a node's extras that ReadDeclarations looks for. The refusals there spell the key
// out in their own text, so a change here has to be made in those strings as well.
constexpr const char* kComponentsKey = "lumora";

// Ends the whole read by exception: no caller cleans up after it, so a handle that no destructor
// frees must be closed before the call, as DecodeSound does. Most messages start with the thing at
// fault (a mesh, a node, an image), because GltfReader::Read puts the model's path in front of
// them.
[[noreturn]] void Fail(const std::string& why) {
    throw BundleError(why);
}

// Called between the slow steps, so a cancel takes effect at the next call and not in the middle
// of a parse or of one picture. A null cancel flag means the read cannot be cancelled. The exact
// text "cancelled" matters: GltfReader::Read compares with it and passes it on without the model's
// path.
void CheckCancel(const GltfReader::Progress& progress) {
    if (progress.cancel && progress.cancel->load()) {
        Fail("cancelled");
    }
}

// --- Files of the bundle, for tinygltf's file callbacks.

struct ArchiveFiles {
    // Borrowed, not owned. ReadModel keeps this struct and the archive alive for as long as
    // tinygltf may call back with the pointer.
    const BundleArchive* archive;
    std::uint64_t maxName;
};

// Receives the ArchiveFiles as an untyped pointer. The name has to pass IsSafePath before the
// archive is asked for it, so a reference out of a model that does not pass counts as a file that
// is not there.
bool FileExists(const std::string& path, void* user) {
    const auto* files = static_cast<ArchiveFiles*>(user);
    return BundleArchive::IsSafePath(path, files->maxName) && files->archive->Contains(path);
}

// Names are taken literally. No home folder or environment variable is expanded, so what reaches
// FileExists and ReadWholeFile is the name as tinygltf joined it from the model's folder and the
// reference.
std::string ExpandFilePath(const std::string& path, void*) {
    return path;
}

// tinygltf expects failure as a false return with text appended to err, so a BundleError of the
// archive is turned into that form here and does not travel through the parser. err may be null.
// Each message ends in a newline, which ReadModel trims from the end of the final text.
bool ReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                   void* user) {
    const auto* files = static_cast<ArchiveFiles*>(user);
    if (!FileExists(path, user)) {
        if (err) {
            *err += "the bundle has no file \"" + path + "\"\n";
        }
        return false;
    }
    try {
        *out = files->archive->Read(path);
    } catch (const BundleError& e) {
        if (err) {
            *err += std::string(e.what()) + "\n";
        }
        return false;
    }
    return true;
}

// Completes the set of callbacks tinygltf is given. It fails without touching the archive, since
// loading a model has nothing to write.
bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&,
                    void*) {
    if (err) {
        *err += "a bundle is read only\n";
    }
    return false;
}

// Images are kept as they are while tinygltf parses, and decoded afterwards with the limits.
// A picture in a buffer view is left where it is (its bytes are found again through the view,
// checked against its buffer, which tinygltf does not check): only a file's or a data address's
// bytes, which tinygltf frees after the call, are copied.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    if (image->bufferView < 0) {
        image->image.assign(bytes, bytes + size);
    }
    // Tells tinygltf that image->image holds encoded bytes and not pixels. The picture's size and
    // format are unknown at this point; DecodePicture finds them out later. Returning true for any
    // bytes keeps a damaged picture from failing the parse, so it is refused with its own name,
    // and only if it is drawn.
    image->as_is = true;
    return true;
}

// --- Accessors.

int ComponentSize(int type) {
    // Bytes per component, with zero for a type this reader does not know. ReadFloats compares
    // types with its lists of allowed ones before it uses the size, so no zero reaches
    // CheckedView, where the element size can become a divisor.
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

int ComponentCount(int type) {
    // Components per element, with zero for an unknown type. A 2 by 2 matrix counts four like a
    // vector, so code that must tell the two apart has to look at the type. DecodeCompressedMeshes
    // relies on the zero to refuse a type it cannot convert.
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

// A checked view of one buffer range: element i starts at base + i * stride and its `size`
// bytes lie inside the buffer.
struct Span {
    // Points into the bytes of one of the model's buffers and owns nothing, so it is valid only
    // while that buffer's data is neither changed nor freed.
    const std::uint8_t* base = nullptr;
    std::uint64_t stride = 0;
};

// The bounds check in front of raw reads from buffers: the view must exist, lie inside its buffer,
// and hold `count` elements from `offset` on. elementSize must be above zero, because it is the
// divisor when the view has no stride of its own. With allowStride false the view's stride is
// ignored and the elements are taken as packed, as sparse data and encoded bytes are. `what` opens
// the refusal.
Span CheckedView(const tinygltf::Model& model, int viewIndex, std::uint64_t offset,
                 std::uint64_t count, std::uint64_t elementSize, bool allowStride,
                 const std::string& what) {
    if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size()) {
        Fail(what + " names buffer view " + std::to_string(viewIndex) + ", which does not exist");
    }
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(viewIndex)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
        Fail(what + ": its buffer view names a buffer that does not exist");
    }
    const auto& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    const std::uint64_t viewOffset = view.byteOffset;
    const std::uint64_t viewLength = view.byteLength;
    // Compared by subtraction and not as offset plus length, so that huge values in the file
    // cannot wrap round and pass. The first test makes sure that the subtraction in the second
    // does not go below zero.
    if (viewOffset > data.size() || viewLength > data.size() - viewOffset) {
        Fail(what + ": its buffer view reaches past the end of its buffer");
    }
    std::uint64_t stride = elementSize;
    if (allowStride && view.byteStride != 0) {
        stride = view.byteStride;
        // A stride below the element size would make elements overlap, and 252 is the largest one
        // glTF allows. Larger strides than the element are normal: a position of 12 bytes
        // interleaved with a normal of 12 has a stride of 24.
        if (stride < elementSize || stride > 252) {
            Fail(what + ": its buffer view's stride " + std::to_string(stride) +
                 " does not fit its elements");
        }
    }
    // Without elements there is nothing to bound, and `count - 1` below would wrap to a huge
    // number. The offset is not looked at in this case, so the pointer is the view's start.
    if (count == 0) {
        return {data.data() + viewOffset, stride};
    }
    // offset + stride * (count - 1) + elementSize <= viewLength, without overflow.
    if (offset > viewLength || elementSize > viewLength - offset ||
        (count - 1) > (viewLength - offset - elementSize) / stride) {
        // Example: a view of 100 bytes, offset 4, elements of 12 bytes at a stride of 16. 100 - 4
        // - 12 leaves 84, and 84 / 16 is 5, so six elements fit: the last starts at 84 and ends at
        // 96. A seventh would end at 112 and is refused.
        Fail(what + " reaches past the end of its buffer view");
    }
    return {data.data() + viewOffset + offset, stride};
}

// One component as a float. Values are copied out with memcpy because an offset or stride from the
// file need not be aligned for the type. A normalized integer is scaled to 0..1 or -1..1, while
// one that is not keeps its number, so a byte of 128 gives about 0.502 or 128.
float ReadComponent(const std::uint8_t* p, int type, bool normalized) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? p[0] / 255.0f : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const auto v = static_cast<std::int8_t>(p[0]);
        // Signed ranges have one more value below zero than above: -128 / 127 is about -1.008, so
        // the result is held at -1. The 16-bit case below does the same for -32768.
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        // Rounded to the nearest float above 16777216, where floats no longer hold every integer.
        // ReadIndices explains why this is enough for vertex indices. The normalized flag has no
        // effect on this type.
        return static_cast<float>(v);
    }
    default:
        return 0.0f;
    }
}

// Reads one sparse index as an integer, without the detour through a float. Anything that is not 8
// or 16 bits wide is read as four bytes, so the caller has to limit the type first, as ReadFloats
// does.
std::uint32_t ReadIndex(const std::uint8_t* p, int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return p[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Reads an accessor's elements as floats, `components` per element, after checking it and its
// sparse substitutions against their buffers.
std::vector<float> ReadFloats(const tinygltf::Model& model, int index,
                              std::initializer_list<int> types, std::initializer_list<int> comps,
                              const std::string& what, std::uint64_t maxCount) {
    // The accessor's index, element type, component type and count are checked before anything is
    // allocated, so maxCount also bounds the memory taken. Callers that read a vertex attribute
    // pass the number of vertices: a longer accessor is refused here, a shorter one by the
    // caller's own comparison. An empty accessor is refused too, so the result is never empty.
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
        Fail(what + " names accessor " + std::to_string(index) + ", which does not exist");
    }
    const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
    const std::string name = what + " (accessor " + std::to_string(index) + ")";
    if (std::find(types.begin(), types.end(), a.type) == types.end()) {
        Fail(name + " has the wrong element type");
    }
    if (std::find(comps.begin(), comps.end(), a.componentType) == comps.end()) {
        Fail(name + " has the wrong component type");
    }
    const int n = ComponentCount(a.type);
    const int size = ComponentSize(a.componentType);
    if (a.count == 0 || a.count > maxCount) {
        Fail(name + " has " + std::to_string(a.count) + " elements; 1 to " +
             std::to_string(maxCount) + " are allowed");
    }
    // Zeros are what an accessor without a buffer view starts from. Such an accessor is valid when
    // it is sparse, and only its listed elements then differ from zero. One with neither is
    // refused below.
    std::vector<float> out(a.count * static_cast<std::size_t>(n), 0.0f);
    const std::uint64_t elementSize = static_cast<std::uint64_t>(n) * size;
    if (a.bufferView >= 0) {
        const Span span =
            CheckedView(model, a.bufferView, a.byteOffset, a.count, elementSize, true, name);
        for (std::size_t i = 0; i < a.count; ++i) {
            // Only the elements are stepped by the stride; components inside an element lie side
            // by side. For three floats at a stride of 24, element 2 starts at byte 48 and its
            // components at 48, 52 and 56.
            const std::uint8_t* p = span.base + i * span.stride;
            for (int c = 0; c < n; ++c) {
                out[i * n + c] = ReadComponent(p + c * size, a.componentType, a.normalized);
            }
        }
    } else if (!a.sparse.isSparse) {
        Fail(name + " has neither a buffer view nor sparse values");
    }
    // Sparse values replace elements of the base, so this has to come after the base is read. The
    // indices need not be sorted here, and of two entries for the same element the later one wins.
    if (a.sparse.isSparse) {
        // Clamped before the conversion because the count is signed: a negative one would turn
        // into a huge unsigned number. The test below still looks at the original for less than
        // one.
        const auto count = static_cast<std::uint64_t>(std::max(a.sparse.count, 0));
        if (a.sparse.count < 1 || count > a.count) {
            Fail(name + ": its sparse count does not fit the accessor");
        }
        const int indexType = a.sparse.indices.componentType;
        if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
            indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
            Fail(name + ": its sparse indices have the wrong component type");
        }
        if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0) {
            Fail(name + ": its sparse offsets are negative");
        }
        const Span indices =
            CheckedView(model, a.sparse.indices.bufferView,
                        static_cast<std::uint64_t>(a.sparse.indices.byteOffset), count,
                        static_cast<std::uint64_t>(ComponentSize(indexType)), false,
                        name + ": its sparse indices");
        const Span values = CheckedView(model, a.sparse.values.bufferView,
                                        static_cast<std::uint64_t>(a.sparse.values.byteOffset),
                                        count, elementSize, false, name + ": its sparse values");
        for (std::uint64_t s = 0; s < count; ++s) {
            const std::uint32_t target = ReadIndex(indices.base + s * indices.stride, indexType);
            // The target comes out of the file's data, so it is tested for every entry; it is used
            // as an offset into `out` right after.
            if (target >= a.count) {
                Fail(name + ": a sparse index points past its elements");
            }
            const std::uint8_t* p = values.base + s * values.stride;
            for (int c = 0; c < n; ++c) {
                out[target * n + c] = ReadComponent(p + c * size, a.componentType, a.normalized);
            }
        }
    }
    // One pass over the finished values, after base and sparse parts are merged, keeps NaN and
    // infinity out of the meshes, bind poses and key times built from them. The code behind it
    // compares and divides without testing again.
    for (const float f : out) {
        if (!std::isfinite(f)) {
            Fail(name + " holds a value that is not a finite number");
        }
    }
    return out;
}

// Goes through ReadFloats to share its checks. A float holds every integer up to 16777216 exactly,
// which is also kMaxElements, the most vertices a primitive may have. So an index that is valid
// for a primitive comes through unchanged, and 16777217, which rounds to 16777216, is still past
// the last vertex and refused there. Raising kMaxElements would break this.
std::vector<std::uint32_t> ReadIndices(const tinygltf::Model& model, int index,
                                       const std::string& what, std::uint64_t maxCount) {
    const std::vector<float> values =
        ReadFloats(model, index, {TINYGLTF_TYPE_SCALAR},
                   {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                   what, maxCount);
    std::vector<std::uint32_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = static_cast<std::uint32_t>(values[i]);
    }
    return out;
}

// --- glTF's right-handed space into the engine's: mirror along x.

Vector3 MirrorX(Vector3 v) {
    return {-v.x, v.y, v.z};
}

// The same rotation seen in the mirror along x: a turn about x is unchanged, turns about y and z
// go the other way. A quarter turn about y, (w, y) = (0.707, 0.707), becomes (0.707, -0.707).
// Animation keys get the same change in ReadAnimations, so the two have to stay in step.
Quaternion MirrorX(Quaternion q) {
    return Quaternion(q.w, q.x, -q.y, -q.z);
}

// Mirrors on both sides, so that the result applied to a mirrored point gives the mirrored result
// of the original matrix. In effect the first row and the first column change sign, and the
// element they share changes twice and keeps its own.
Matrix4x4 MirrorX(const Matrix4x4& m) {
    const Matrix4x4 s = glm::scale(Matrix4x4(1.0f), Vector3(-1.0f, 1.0f, 1.0f));
    return s * m * s;
}

// 16777216, the limit for vertices of a primitive, keys of an animation channel, and vertices and
// triangles of a compressed mesh. Index lists may have three times as many. It is also the point
// up to which floats hold every integer, on which ReadIndices depends.
constexpr std::uint64_t kMaxElements = 16u << 20;

// Builds one engine mesh from one glTF primitive. POSITION comes first because its count is the
// vertex count the other attributes have to match. Each attribute is mirrored or flipped as it is
// read, then the triangles get the opposite winding, and missing normals are computed last from
// the finished triangles. An attribute the primitive lacks leaves its array empty, except for the
// normals.
std::shared_ptr<Mesh> ReadPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& p,
                                    const std::string& what) {
    // -1 is tinygltf's value for a mode that is not set, and glTF's default is triangles.
    if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) {
        Fail(what + " draws mode " + std::to_string(p.mode) + "; only triangles are supported");
    }
    const auto position = p.attributes.find("POSITION");
    if (position == p.attributes.end()) {
        Fail(what + " has no POSITION");
    }
    auto mesh = std::make_shared<Mesh>();
    // Floats, or quantized integers (KHR_mesh_quantization), normalized or not.
    const std::initializer_list<int> quantized = {
        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE,
        TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT,
        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};
    const std::vector<float> pos = ReadFloats(model, position->second, {TINYGLTF_TYPE_VEC3},
                                              quantized, what + " POSITION", kMaxElements);
    const std::size_t n = pos.size() / 3;
    mesh->vertices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        mesh->vertices[i] = MirrorX(Vector3(pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2]));
    }
    // ReadFloats refuses more than n elements, this refuses fewer. Together they mean that the
    // loops below may index each attribute by vertex without another test.
    auto sameCount = [&](const std::vector<float>& values, int comps, const char* attribute) {
        if (values.size() != n * static_cast<std::size_t>(comps)) {
            Fail(what + " " + attribute + " has another count than POSITION");
        }
    };
    if (const auto it = p.attributes.find("NORMAL"); it != p.attributes.end()) {
        const auto nor = ReadFloats(model, it->second, {TINYGLTF_TYPE_VEC3},
                                    {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE,
                                     TINYGLTF_COMPONENT_TYPE_SHORT},
                                    what + " NORMAL", n);
        sameCount(nor, 3, "NORMAL");
        mesh->normals.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3 v(nor[i * 3], nor[i * 3 + 1], nor[i * 3 + 2]);
            const float length = glm::length(v);
            // Normals stored as bytes or shorts are only roughly of unit length, so they are
            // normalized again. A zero normal is kept as it is, because dividing by its length
            // would give NaN.
            mesh->normals[i] = MirrorX(length > 0.0f ? v / length : v);
        }
    }
    if (const auto it = p.attributes.find("TEXCOORD_0"); it != p.attributes.end()) {
        const auto uv =
            ReadFloats(model, it->second, {TINYGLTF_TYPE_VEC2}, quantized, what + " TEXCOORD_0", n);
        sameCount(uv, 2, "TEXCOORD_0");
        mesh->uv.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // glTF counts v from the top of the picture, the engine from the bottom: v = 0.25
            // becomes 0.75. The second set below is flipped in the same way, and GenerateTangents
            // works on the flipped values.
            mesh->uv[i] = Vector2(uv[i * 2], 1.0f - uv[i * 2 + 1]); // rows run bottom to top
        }
    }
    if (const auto it = p.attributes.find("TEXCOORD_1"); it != p.attributes.end()) {
        const auto uv =
            ReadFloats(model, it->second, {TINYGLTF_TYPE_VEC2}, quantized, what + " TEXCOORD_1", n);
        sameCount(uv, 2, "TEXCOORD_1");
        mesh->uv2.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            mesh->uv2[i] = Vector2(uv[i * 2], 1.0f - uv[i * 2 + 1]);
        }
    }
    if (const auto it = p.attributes.find("TANGENT"); it != p.attributes.end()) {
        const auto tan = ReadFloats(model, it->second, {TINYGLTF_TYPE_VEC4},
                                    {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE,
                                     TINYGLTF_COMPONENT_TYPE_SHORT},
                                    what + " TANGENT", n);
        sameCount(tan, 4, "TANGENT");
        mesh->tangents.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Mirrored like the normals; the mirror turns the bitangent's sign round as well.
            const Vector3 t = MirrorX(Vector3(tan[i * 4], tan[i * 4 + 1], tan[i * 4 + 2]));
            const float length = glm::length(t);
            mesh->tangents[i] =
                Vector4(length > 0.0f ? t / length : t, tan[i * 4 + 3] < 0.0f ? 1.0f : -1.0f);
        }
    }
    if (const auto it = p.attributes.find("COLOR_0"); it != p.attributes.end()) {
        // RGB or RGBA, floats or normalized unsigned bytes or shorts; linear values.
        const int accessor = it->second;
        // ReadFloats accepts both layouts and returns a flat list without saying which it was, so
        // the number of components has to be looked up here. The index is tested first because it
        // has not been checked yet; a bad one falls through to ReadFloats, which refuses it by
        // name.
        const bool rgba =
            accessor >= 0 && static_cast<std::size_t>(accessor) < model.accessors.size() &&
            model.accessors[static_cast<std::size_t>(accessor)].type == TINYGLTF_TYPE_VEC4;
        if (accessor >= 0 && static_cast<std::size_t>(accessor) < model.accessors.size()) {
            const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(accessor)];
            // An integer that is not normalized would be read as 0 to 255 or 65535 and not as 0 to
            // 1. ReadFloats does not look at that flag, so it is tested here.
            if (a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && !a.normalized) {
                Fail(what + " COLOR_0 (accessor " + std::to_string(accessor) +
                     ") is integers that are not normalized");
            }
        }
        const auto colour =
            ReadFloats(model, accessor, {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4},
                       {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                       what + " COLOR_0", n);
        const int comps = rgba ? 4 : 3;
        sameCount(colour, comps, "COLOR_0");
        mesh->colors.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* c = colour.data() + i * static_cast<std::size_t>(comps);
            mesh->colors[i] = Color{c[0], c[1], c[2], rgba ? c[3] : 1.0f};
        }
    }
    const auto joints = p.attributes.find("JOINTS_0");
    const auto weights = p.attributes.find("WEIGHTS_0");
    // One without the other cannot be skinned: the indices say which joints move a vertex and the
    // weights by how much. Both may be missing, and the mesh is then an ordinary one.
    if ((joints == p.attributes.end()) != (weights == p.attributes.end())) {
        Fail(what + " has JOINTS_0 without WEIGHTS_0 or the other way round");
    }
    if (joints != p.attributes.end()) {
        const auto j = ReadFloats(
            model, joints->second, {TINYGLTF_TYPE_VEC4},
            {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
            what + " JOINTS_0", n);
        const auto w =
            ReadFloats(model, weights->second, {TINYGLTF_TYPE_VEC4},
                       {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                       what + " WEIGHTS_0", n);
        sameCount(j, 4, "JOINTS_0");
        sameCount(w, 4, "WEIGHTS_0");
        mesh->boneIndices.resize(n);
        mesh->boneWeights.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Converted back from floats without loss, since 16 bits are the widest type allowed
            // here. The indices count within the skin's joint list and not among the nodes. Which
            // skin that is becomes known only through a node, so ReadSkins does the range check.
            mesh->boneIndices[i] =
                glm::ivec4(static_cast<int>(j[i * 4]), static_cast<int>(j[i * 4 + 1]),
                           static_cast<int>(j[i * 4 + 2]), static_cast<int>(j[i * 4 + 3]));
            Vector4 wi(w[i * 4], w[i * 4 + 1], w[i * 4 + 2], w[i * 4 + 3]);
            const float sum = wi.x + wi.y + wi.z + wi.w;
            // Scaled to a sum of one, which rounded integer weights often miss: (2, 1, 1, 0)
            // becomes (0.5, 0.25, 0.25, 0). If the sum is not above zero, the vertex follows its
            // first joint alone, since scaling is impossible and no weight at all would leave it
            // without a position.
            mesh->boneWeights[i] = sum > 0.0f ? wi / sum : Vector4(1.0f, 0.0f, 0.0f, 0.0f);
        }
    }
    std::vector<std::uint32_t> indices;
    if (p.indices >= 0) {
        indices = ReadIndices(model, p.indices, what + " indices", kMaxElements * 3);
    } else {
        // Without an index list the vertices are taken in order, three to a triangle, so both
        // kinds of primitive go through the same checks below.
        indices.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            indices[i] = static_cast<std::uint32_t>(i);
        }
    }
    if (indices.size() % 3 != 0) {
        Fail(what + " has " + std::to_string(indices.size()) + " indices, not whole triangles");
    }
    mesh->triangles.resize(indices.size());
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            // Together with the whole-triangles test above, this is what allows the code after it,
            // here and in GenerateTangents, to use the triangle's corners as array positions
            // without testing them.
            if (indices[t + k] >= n) {
                Fail(what + " has an index past its " + std::to_string(n) + " vertices");
            }
        }
        // Mirroring turns the winding round.
        mesh->triangles[t] = static_cast<int>(indices[t]);
        // The second and third corners change places: 0, 1, 2 becomes 0, 2, 1. Without this the
        // mirrored triangles would show their back faces.
        mesh->triangles[t + 1] = static_cast<int>(indices[t + 2]);
        mesh->triangles[t + 2] = static_cast<int>(indices[t + 1]);
    }
    // Smooth normals for a file that gives none, computed from the mirrored vertices and the
    // turned winding, so they need no mirroring of their own. The glTF triangle (0,0,0), (1,0,0),
    // (0,1,0) is stored here as (0,0,0), (0,1,0), (-1,0,0), and its cross product is (0,0,1),
    // facing the same way as in the file.
    if (mesh->normals.empty()) {
        mesh->normals.assign(n, Vector3(0.0f));
        for (std::size_t t = 0; t < mesh->triangles.size(); t += 3) {
            const Vector3 a = mesh->vertices[static_cast<std::size_t>(mesh->triangles[t])];
            const Vector3 b = mesh->vertices[static_cast<std::size_t>(mesh->triangles[t + 1])];
            const Vector3 c = mesh->vertices[static_cast<std::size_t>(mesh->triangles[t + 2])];
            // Left at its own length, which is twice the triangle's area, so large triangles count
            // for more in the normal of a shared corner.
            const Vector3 face = glm::cross(b - a, c - a);
            for (int k = 0; k < 3; ++k) {
                mesh->normals[static_cast<std::size_t>(mesh->triangles[t + k])] += face;
            }
        }
        for (Vector3& v : mesh->normals) {
            const float len = glm::length(v);
            // A vertex that no triangle uses, or whose triangles have no area or cancel out, gets
            // the up direction, so that the normal still has unit length.
            v = len > 0.0f ? v / len : Vector3(0.0f, 1.0f, 0.0f);
        }
    }
    return mesh;
}

// Tangents where the file gives none, for a normal map on the coordinates `set` (0 or 1): each
// triangle's direction of growing u, summed at its corners and made square to the normal; the
// sign says whether growing v (up the picture) lies along cross(normal, tangent). A vertex
// whose triangles have no usable coordinates keeps a tangent square to its normal.
void GenerateTangents(Mesh& mesh, int set) {
    // A material may ask for the second set on a mesh that has none; the first one is used then.
    const std::vector<Vector2>& uv = set == 1 && !mesh.uv2.empty() ? mesh.uv2 : mesh.uv;
    const std::size_t n = mesh.vertices.size();
    // Leaves the tangents empty when the mesh has no coordinates. ReadPrimitive fills in the
    // normals in every case, so in practice it is the coordinates that decide.
    if (uv.size() != n || mesh.normals.size() != n) {
        return;
    }
    std::vector<Vector3> alongU(n, Vector3(0.0f));
    std::vector<Vector3> alongV(n, Vector3(0.0f));
    for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const auto i0 = static_cast<std::size_t>(mesh.triangles[t]);
        const auto i1 = static_cast<std::size_t>(mesh.triangles[t + 1]);
        const auto i2 = static_cast<std::size_t>(mesh.triangles[t + 2]);
        const Vector3 e1 = mesh.vertices[i1] - mesh.vertices[i0];
        const Vector3 e2 = mesh.vertices[i2] - mesh.vertices[i0];
        const Vector2 d1 = uv[i1] - uv[i0];
        const Vector2 d2 = uv[i2] - uv[i0];
        // Twice the signed area of the triangle in the picture. Near zero, its coordinates lie on
        // a line or a point and give no direction, and the divisions below would blow up, so the
        // triangle adds nothing to its corners.
        const float det = d1.x * d2.y - d2.x * d1.y;
        if (std::abs(det) < 1e-12f) {
            continue;
        }
        // Solves e1 = d1.x * u + d1.y * v and e2 = d2.x * u + d2.y * v for u and v. Example: edges
        // (1,0,0) and (0,1,0) with coordinate steps (1,0) and (0,1) have det 1, so u is (1,0,0)
        // and v is (0,1,0). With the normal (0,0,1), cross(normal, u) is (0,1,0), which lies along
        // v, and the sign becomes +1.
        const Vector3 u = (e1 * d2.y - e2 * d1.y) / det;
        const Vector3 v = (e2 * d1.x - e1 * d2.x) / det;
        for (const std::size_t i : {i0, i1, i2}) {
            alongU[i] += u;
            alongV[i] += v;
        }
    }
    mesh.tangents.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 normal = mesh.normals[i];
        // Takes away the part along the normal, so that the tangent lies in the surface. What is
        // left can vanish, when no triangle gave a direction or they cancelled, and normalizing it
        // then would give NaN; hence the substitute below. Its axis is changed when the normal is
        // close to x, where the cross product with x would vanish as well.
        Vector3 t = alongU[i] - normal * glm::dot(normal, alongU[i]);
        if (glm::dot(t, t) < 1e-20f) {
            // Any direction square to the normal.
            t = std::abs(normal.x) < 0.9f ? glm::cross(normal, Vector3(1, 0, 0))
                                          : glm::cross(normal, Vector3(0, 1, 0));
        }
        t = glm::normalize(t);
        const float sign = glm::dot(glm::cross(normal, t), alongV[i]) < 0.0f ? -1.0f : 1.0f;
        mesh.tangents[i] = Vector4(t, sign);
    }
}

// Three numbers are a colour with an alpha of one, four bring their own alpha. Fewer than three
// count as not given, which is how a material without a factor gets the fallback.
Color ColorOf(const std::vector<double>& v, Color fallback) {
    if (v.size() < 3) {
        return fallback;
    }
    return Color{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                 v.size() > 3 ? static_cast<float>(v[3]) : 1.0f};
}

// How refusals name a picture: the index comes first because names are optional and may repeat. A
// data address is left out, since it would put the whole encoded picture into the message.
std::string ImageName(const tinygltf::Image& image, std::size_t index) {
    const bool dataUri = image.uri.rfind("data:", 0) == 0;
    return "image " + std::to_string(index) +
           (image.name.empty() ? "" : " \"" + image.name + "\"") +
           (!image.uri.empty() && !dataUri ? " (\"" + image.uri + "\")" : "");
}

// An image's encoded bytes: its buffer view's, inside its buffer, or the file's or data
// address's kept while parsing; none for a missing file.
struct EncodedImage {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
// The one place that knows where a picture's bytes are kept, for the check, the progress weights
// and the decoding. The result borrows from the model, so jobs started on it need the model's
// buffers and images to stay as they are.
EncodedImage EncodedBytes(const tinygltf::Model& model, std::size_t index) {
    const tinygltf::Image& image = model.images[index];
    if (image.bufferView >= 0) {
        const auto& view = model.bufferViews[static_cast<std::size_t>(image.bufferView)];
        // The view is treated as byteLength elements of one byte, which makes CheckedView test
        // that the whole view lies in its buffer. The stride is ignored because an encoded picture
        // is one run of bytes.
        const Span span = CheckedView(model, image.bufferView, 0, view.byteLength, 1, false,
                                      ImageName(image, index));
        return {span.base, static_cast<std::size_t>(view.byteLength)};
    }
    return {image.image.data(), image.image.size()};
}

// Refuses an image that has no bytes: a file the bundle lacks, or no data.
void CheckHasBytes(const tinygltf::Model& model, std::size_t index) {
    const tinygltf::Image& image = model.images[index];
    // tinygltf goes on when an external picture is missing and leaves its bytes empty, so it is
    // noticed here. The text tells a file the bundle lacks from an empty view or data address.
    if (EncodedBytes(model, index).size == 0) {
        const bool dataUri = image.uri.rfind("data:", 0) == 0;
        Fail(ImageName(image, index) + (image.uri.empty() || dataUri
                                            ? " has no data"
                                            : " is missing: the bundle has no such file"));
    }
}

// The picture of `size` encoded bytes, called `what` in a refusal; its texture named `name`.
std::shared_ptr<Texture2D> DecodePicture(const std::uint8_t* data, std::size_t size,
                                         const std::string& what, const std::string& name,
                                         const BundleLimits& limits) {
    // Runs on the decoder's threads, so it uses nothing but its arguments and leaves the rest of
    // the model alone. The limit on pixels goes to the codec, which reports a refusal through
    // `why` and a null texture; here that becomes a BundleError.
    std::string why;
    auto texture = ImageCodec::DecodeRGBA(data, size, limits.maxImagePixels, &why);
    if (!texture) {
        Fail(what + " " + why);
    }
    texture->name = name;
    return texture;
}

// Shared by the early pictures and the ones started after the parse, so a texture has the same
// name whichever way it was decoded.
std::string TextureName(const std::string& imageName, std::size_t index) {
    return imageName.empty() ? "image" + std::to_string(index) : imageName;
}

// Pictures decoded side by side on a few threads of their own (a model's base colour, normal,
// metallic-roughness, occlusion and emission maps), each job's picture or refusal through its
// future. Jobs not started when the decoder goes are dropped; it waits for the running ones.
class PictureDecoder {
public:
    using Result = std::shared_future<std::shared_ptr<Texture2D>>;
    // Also bounds how many decoded pictures can be in the making at one time. Threads are started
    // one per job until this number is reached, so a model with two pictures starts two.
    static constexpr std::size_t kThreads = 4;

    explicit PictureDecoder(const BundleLimits& limits) : limits_(limits) {}
    ~PictureDecoder() { Stop(); }
    // Drops the jobs not started and waits for the running ones.
    void Stop() {
        {
            // The waiting jobs go under the lock, and the joins happen after it is released,
            // because a thread needs the mutex to see that it should end. A dropped job's future
            // reports a broken promise, so results not yet ready must not be asked for after this.
            // A second call finds no threads and does nothing, which lets ReadModel stop the
            // decoder before the destructor does.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
        threads_.clear();
    }
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes `size` bytes at `data`, which outlive the decoder.
    Result Start(const std::uint8_t* data, std::size_t size, std::string what, std::string name) {
        // The job keeps the data pointer and not a copy, so the bytes have to stay in place until
        // it has run. The packaged task catches whatever DecodePicture throws and hands it to
        // whoever calls get(), which brings a refusal from a worker thread back to the reading
        // one.
        std::packaged_task<std::shared_ptr<Texture2D>()> job(
            [this, data, size, what = std::move(what), name = std::move(name)] {
                return DecodePicture(data, size, what, name, limits_);
            });
        Result result = job.get_future().share();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
            // Start and Stop belong to the one thread that owns the decoder: Stop walks the list
            // of threads without the lock. A new thread waits on the mutex until this block ends
            // and then finds the job just queued.
            if (threads_.size() < kThreads) {
                threads_.emplace_back([this] { Run(); });
            }
        }
        wake_.notify_one();
        return result;
    }

private:
    // The loop of each worker: wait, take the oldest job, run it with the lock released so the
    // others can go on. When Stop wakes it, the queue has been emptied, and an empty queue after
    // the wait is the signal to end.
    void Run() {
        for (;;) {
            std::packaged_task<std::shared_ptr<Texture2D>()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }

    // A copy, so running jobs do not depend on how long the caller's limits live.
    const BundleLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<std::shared_ptr<Texture2D>()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// A picture of a binary file's own chunk started before the file was parsed: the range of the
// chunk it was read from, and its decoding.
struct EarlyPicture {
    // Counted from the start of the chunk's data and not of the file, to be comparable with a
    // buffer view's byteOffset after the parse.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    PictureDecoder::Result result;
};

// Parsing copies a binary file's chunk, which takes a while for one of tens of megabytes of
// pictures: the pictures its materials draw (in the same way as below: an unlit material draws
// its base colour only) start decoding straight from the file's bytes before that, found through
// the file's JSON, by image index. Anything unexpected starts nothing; what is started is only
// used where the parsed file names the same bytes.
std::map<std::size_t, EarlyPicture> StartEmbeddedPictures(const std::vector<std::uint8_t>& glb,
                                                          PictureDecoder& decoder) {
    std::map<std::size_t, EarlyPicture> started;
    // Reads a 32-bit number at any position, aligned or not. It does no bounds check, so each call
    // below comes after a test of the file's size.
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, glb.data() + at, 4);
        return v;
    };
    // 28 bytes are the file header of 12 and two chunk headers of 8, the least a file with a JSON
    // and a binary chunk can have. The first chunk's length is at byte 12, its type at 16, and its
    // text starts at 20.
    if (glb.size() < 28 || std::memcmp(glb.data(), "glTF", 4) != 0 || word(16) != 0x4E4F534Au) {
        return started;
    }
    const std::uint64_t jsonLength = word(12);
    // Worked out in 64 bits, so a length near the 32-bit limit cannot wrap. With 100 bytes of JSON
    // the second chunk's header is at 120 and its data starts at 128, so the file must have at
    // least 128 bytes.
    const std::uint64_t binHeader = 20 + jsonLength;
    if (binHeader + 8 > glb.size() ||
        word(static_cast<std::size_t>(binHeader) + 4) != 0x004E4942u) {
        return started;
    }
    const std::uint64_t binStart = binHeader + 8;
    // The chunk's length is the file's own claim, so it is cut to the bytes that are really there.
    // The ranges of the views are tested against this figure further down.
    const std::uint64_t binLength =
        std::min<std::uint64_t>(word(static_cast<std::size_t>(binHeader)), glb.size() - binStart);
    JsonValue root;
    try {
        root = Json::Parse(std::string_view(reinterpret_cast<const char*>(glb.data() + 20),
                                            static_cast<std::size_t>(jsonLength)));
    } catch (const std::exception&) {
        return started; // the parse says what is wrong
    }
    // An element of an array member by index, an object; null when there is none.
    auto element = [](const JsonValue& parent, const char* array, const JsonValue& index) {
        // Takes the index as a JSON value, because it usually comes straight from another member.
        // A missing, negative, fractional or too large one gives null like a missing array, so the
        // callers need one test only.
        if (!parent.is_object() || !parent.contains(array) || !parent[array].is_array() ||
            !index.is_number_unsigned() || index.get<std::uint64_t>() >= parent[array].size()) {
            return static_cast<const JsonValue*>(nullptr);
        }
        const JsonValue& e = parent[array][index.get<std::size_t>()];
        return e.is_object() ? &e : nullptr;
    };
    auto member = [](const JsonValue& o, const char* key) -> const JsonValue& {
        // A missing member gives a reference to a null value that lives on, so lookups can be
        // chained without a test at each step: the texture of a material without
        // pbrMetallicRoughness ends up as null too. The references point into `root` or at this
        // value, and both outlive their use.
        static const JsonValue none;
        return o.is_object() && o.contains(key) ? o[key] : none;
    };
    // In a binary file the chunk is the first buffer, provided that buffer has no uri of its own.
    // Only then do the offsets of its views count within the chunk.
    const JsonValue* buffer = element(root, "buffers", JsonValue(0u));
    if (!buffer || buffer->contains("uri") || !root.contains("materials") ||
        !root["materials"].is_array()) {
        return started; // the first buffer is not the file's chunk
    }
    // A set, so a picture used by several materials or in several roles is started once.
    std::set<std::size_t> images;
    for (const JsonValue& m : root["materials"]) {
        const bool unlit = member(member(m, "extensions"), "KHR_materials_unlit").is_object();
        const JsonValue& pbr = member(m, "pbrMetallicRoughness");
        std::vector<const JsonValue*> refs = {&member(pbr, "baseColorTexture")};
        // Has to agree with the choice of drawn pictures in ReadModel. One started here and not
        // drawn costs time for nothing, and one left out here only starts later, so a mismatch
        // changes the speed and not the result.
        if (!unlit) {
            refs.insert(refs.end(),
                        {&member(pbr, "metallicRoughnessTexture"), &member(m, "normalTexture"),
                         &member(m, "occlusionTexture"), &member(m, "emissiveTexture")});
        }
        for (const JsonValue* ref : refs) {
            const JsonValue* texture = element(root, "textures", member(*ref, "index"));
            static const JsonValue none;
            const JsonValue& source = texture ? member(*texture, "source") : none;
            if (element(root, "images", source)) {
                images.insert(source.get<std::size_t>());
            }
        }
    }
    for (const std::size_t i : images) {
        const JsonValue& image = root["images"][i];
        const JsonValue* view = element(root, "bufferViews", member(image, "bufferView"));
        if (!view) {
            continue;
        }
        const JsonValue& viewBuffer = member(*view, "buffer");
        const JsonValue& offsetValue = member(*view, "byteOffset");
        const JsonValue& lengthValue = member(*view, "byteLength");
        // Only views of the first buffer with plain lengths are taken; a missing byteOffset means
        // zero. Whatever is skipped here is read again after the parse, which is where problems
        // are reported.
        if (!viewBuffer.is_number_unsigned() || viewBuffer.get<std::uint64_t>() != 0 ||
            !lengthValue.is_number_unsigned() ||
            !(offsetValue.is_null() || offsetValue.is_number_unsigned())) {
            continue;
        }
        const std::uint64_t offset = offsetValue.is_null() ? 0 : offsetValue.get<std::uint64_t>();
        const std::uint64_t length = lengthValue.get<std::uint64_t>();
        if (length == 0 || offset > binLength || length > binLength - offset) {
            continue; // refused with the parsed file's names
        }
        const JsonValue& nameValue = member(image, "name");
        const std::string name = nameValue.is_string() ? nameValue.get<std::string>() : "";
        // Worded like ImageName for a picture without a uri, so a refusal reads the same whether
        // the picture was started early or after the parse.
        const std::string what =
            "image " + std::to_string(i) + (name.empty() ? "" : " \"" + name + "\"");
        started[i] = EarlyPicture{offset, length,
                                  decoder.Start(glb.data() + binStart + offset,
                                                static_cast<std::size_t>(length), what,
                                                TextureName(name, i))};
    }
    return started;
}

// --- Sounds (libsndfile over the bytes in memory).

struct MemoryFile {
    // The bytes belong to DecodeSound's caller and have to outlive the open sound.
    const std::vector<std::uint8_t>* bytes;
    sf_count_t position = 0;
};

sf_count_t MemLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}
// Serves all three origins and holds the position inside the data, 0 to size. MemRead depends on
// that: it takes the bytes left as size minus position, which therefore is not negative.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    sf_count_t next = whence == SEEK_SET   ? offset
                      : whence == SEEK_CUR ? f->position + offset
                                           : size + offset;
    f->position = std::clamp<sf_count_t>(next, 0, size);
    return f->position;
}
sf_count_t MemRead(void* out, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    // Near the end this gives fewer bytes than asked for, and zero at the end, which libsndfile
    // takes as the end of the file.
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - f->position);
    std::memcpy(out, f->bytes->data() + f->position, static_cast<std::size_t>(n));
    f->position += n;
    return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t MemTell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

// Decodes a whole sound to floats in memory. The format is found by libsndfile from the bytes, so
// the file's extension plays no part. `file` and `io` are locals that the open handle uses, so it
// is closed before the function returns or throws.
std::shared_ptr<AudioClip> DecodeSound(const std::vector<std::uint8_t>& bytes,
                                       const std::string& path, const BundleLimits& limits) {
    MemoryFile file{&bytes};
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sound) {
        Fail("the sound \"" + path + "\" cannot be decoded (" + sf_strerror(nullptr) + ")");
    }
    // Samples count each channel on its own: one second of stereo at 48000 frames a second has
    // 96000. The figures come from the sound's header, and the limit is applied before the clip's
    // memory is reserved.
    const std::uint64_t samples = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0)) *
                                  static_cast<std::uint64_t>(std::max(info.channels, 0));
    if (info.channels < 1 || info.channels > 8 || info.samplerate < 1 ||
        samples > limits.maxSoundSamples) {
        // Closed first, because Fail throws and nothing else would release the handle. The message
        // uses only the path, which does not depend on it.
        sf_close(sound);
        Fail("the sound \"" + path + "\" is too long or has an unusable layout");
    }
    auto clip =
        AudioClip::Create(path, static_cast<int>(info.frames), info.channels, info.samplerate);
    clip->data.resize(static_cast<std::size_t>(samples));
    const sf_count_t got = sf_readf_float(sound, clip->data.data(), info.frames);
    sf_close(sound);
    // The header may promise more frames than the data holds. The count returned is in frames, so
    // it is multiplied by the channels to cut the data to what was really decoded, and an error
    // result below zero counts as none.
    clip->data.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) *
                      static_cast<std::size_t>(info.channels));
    return clip;
}

// --- Nodes.

std::string CleanName(const std::string& raw, const std::string& fallback) {
    std::string name = raw.empty() ? fallback : raw;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

void ReadDeclarations(const tinygltf::Node& node, ModelNode& out, const std::string& what) {
    // The text is there only because ReadModel asks tinygltf to keep the original JSON. With that
    // setting off it would be empty for each node, and declarations would disappear without an
    // error.
    if (node.extras_json_string.empty()) {
        return;
    }
    JsonValue extras;
    try {
        extras = Json::Parse(node.extras_json_string);
    } catch (const JsonException& e) {
        Fail(what + ": its extras are not readable (" + e.what() + ")");
    }
    // Extras are free for other tools to use, so a node without our key is passed over. Inside the
    // key the reading is strict, and a misspelt member is refused and not ignored.
    if (!extras.is_object() || !extras.contains(kComponentsKey)) {
        return;
    }
    const JsonValue& ours = extras[kComponentsKey];
    if (!ours.is_object()) {
        Fail(what + ": extras \"lumora\" must be an object");
    }
    for (const auto& [key, value] : ours.items()) {
        if (key != "components") {
            Fail(what + ": extras \"lumora\" has an unknown key \"" + key + "\"");
        }
        if (!value.is_array()) {
            Fail(what + ": extras \"lumora\".components must be an array");
        }
        for (const JsonValue& entry : value) {
            if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()) {
                Fail(what + ": each component needs a \"kind\"");
            }
            ComponentDeclaration declaration;
            declaration.kind = entry["kind"].get<std::string>();
            // The fields are kept as JSON values without judging them. What a kind allows is
            // decided by BundleComponents::Validate once the whole model has been read, since a
            // field may refer to other parts of it.
            for (const auto& [field, fieldValue] : entry.items()) {
                if (field != "kind") {
                    declaration.fields[field] = fieldValue;
                }
            }
            out.components.push_back(std::move(declaration));
        }
    }
}

void ReadNodes(const tinygltf::Model& model, ModelData& data, const BundleLimits& limits) {
    const std::size_t count = model.nodes.size();
    if (count > limits.maxNodes) {
        Fail("the model has " + std::to_string(count) + " nodes; at most " +
             std::to_string(limits.maxNodes) + " are allowed");
    }
    // Sized in full before the loop, because a node's children are often later in the list and
    // their parent is written as soon as the node is read. Node indices stay those of the file, so
    // joints and animation channels can use them directly.
    data.nodes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const tinygltf::Node& node = model.nodes[i];
        ModelNode& out = data.nodes[i];
        out.name = CleanName(node.name, "Node" + std::to_string(i));
        const std::string what = "node \"" + out.name + "\"";
        // Checked here so that ReadSkins and ReadAnimations can use a node's mesh and skin as
        // indices without testing them. They run later and rely on this, as they do on a node with
        // a skin having a mesh.
        if (node.mesh >= static_cast<int>(model.meshes.size()) || node.mesh < -1) {
            Fail(what + " names a mesh that does not exist");
        }
        if (node.skin >= static_cast<int>(model.skins.size()) || node.skin < -1) {
            Fail(what + " names a skin that does not exist");
        }
        if (node.skin >= 0 && node.mesh < 0) {
            Fail(what + " has a skin but no mesh");
        }
        out.mesh = node.mesh;
        out.skin = node.skin;
        out.weights.assign(node.weights.begin(), node.weights.end());
        // A node gives a matrix or separate parts. The matrix is mirrored first and then taken
        // apart, because the engine's nodes hold position, rotation and scale; skew and
        // perspective have no place there and are dropped.
        if (node.matrix.size() == 16) {
            Matrix4x4 m = MirrorX(
                glm::make_mat4(std::vector<float>(node.matrix.begin(), node.matrix.end()).data()));
            Vector3 skew;
            Vector4 perspective;
            glm::decompose(m, out.scale, out.rotation, out.position, skew, perspective);
        } else {
            if (node.translation.size() == 3) {
                out.position =
                    MirrorX(Vector3(node.translation[0], node.translation[1], node.translation[2]));
            }
            if (node.rotation.size() == 4) {
                // glTF writes x, y, z, w while the constructor takes w first, hence index 3 in
                // front. The rotation is normalized because the file's numbers may be rounded.
                out.rotation = MirrorX(glm::normalize(
                    Quaternion(static_cast<float>(node.rotation[3]), node.rotation[0],
                               node.rotation[1], node.rotation[2])));
            }
            if (node.scale.size() == 3) {
                // A scale along the axes looks the same in the mirror, so it is copied as it is.
                out.scale = Vector3(node.scale[0], node.scale[1], node.scale[2]);
            }
        }
        for (const int child : node.children) {
            if (child < 0 || static_cast<std::size_t>(child) >= count ||
                static_cast<std::size_t>(child) == i) {
                Fail(what + " has a child that does not exist");
            }
            // A parent that is already set means the node is listed a second time. Refusing it
            // leaves each node with one parent at most, which the walk below needs: a node on a
            // cycle has its parent on the cycle too, so the walk cannot enter one from outside and
            // always ends.
            if (data.nodes[static_cast<std::size_t>(child)].parent >= 0) {
                Fail("node " + std::to_string(child) +
                     " is a child twice (of one node or of two); each node may be used once");
            }
            data.nodes[static_cast<std::size_t>(child)].parent = static_cast<int>(i);
            out.children.push_back(child);
        }
        ReadDeclarations(node, out, what);
    }
    // Every node's depth, from the nodes without a parent down, one level at a time: a node
    // never reached sits on a cycle (each node has one parent at most).
    std::vector<std::uint64_t> depth(count, 0);
    std::vector<int> level;
    for (std::size_t i = 0; i < count; ++i) {
        if (data.nodes[i].parent < 0) {
            depth[i] = 1;
            level.push_back(static_cast<int>(i));
        }
    }
    std::size_t reached = level.size();
    // Goes level by level with a list and not by recursion, so a very deep tree cannot use up the
    // stack. Nodes without a parent are level 1: with a limit of 3, a chain of four nodes is
    // refused when the fourth level is reached.
    for (std::uint64_t d = 1; !level.empty(); ++d) {
        if (d > limits.maxNodeDepth) {
            Fail("node \"" + data.nodes[static_cast<std::size_t>(level.front())].name + "\" is " +
                 std::to_string(d) + " levels deep; a model's node tree may be at most " +
                 std::to_string(limits.maxNodeDepth) + " levels deep");
        }
        std::vector<int> next;
        for (const int at : level) {
            for (const int child : data.nodes[static_cast<std::size_t>(at)].children) {
                depth[static_cast<std::size_t>(child)] = d + 1;
                next.push_back(child);
            }
        }
        reached += next.size();
        level = std::move(next);
    }
    // Example: node 0 has child 1, while 2 and 3 are each other's child. The walk starts at 0 and
    // reaches two of four nodes, so the rest must form a cycle. If all the nodes are on cycles,
    // there is no start and none are reached.
    if (reached != count) {
        Fail("the model's nodes form a cycle");
    }
    // The scene's roots: the default scene's, else every node without a parent. glTF asks the
    // roots and the children to form disjoint trees, so each node is listed once.
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    std::vector<int> roots;
    if (!model.scenes.empty() && sceneIndex < static_cast<int>(model.scenes.size())) {
        roots = model.scenes[static_cast<std::size_t>(sceneIndex)].nodes;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (data.nodes[i].parent < 0) {
                roots.push_back(static_cast<int>(i));
            }
        }
    }
    std::vector<bool> listed(count, false);
    for (const int root : roots) {
        // A scene that starts in the middle of a tree would put that node into the result twice,
        // once as a root and once as a child.
        if (root < 0 || static_cast<std::size_t>(root) >= count ||
            data.nodes[static_cast<std::size_t>(root)].parent >= 0) {
            Fail("the model's scene names a node that is not a root");
        }
        if (listed[static_cast<std::size_t>(root)]) {
            Fail("the model's scene lists node " + std::to_string(root) +
                 " more than once; each node may be used once");
        }
        listed[static_cast<std::size_t>(root)] = true;
    }
    data.roots = roots;
    // Sibling names are unique so that paths of names find one object.
    auto uniquify = [&](const std::vector<int>& siblings) {
        // Repeats get a number in brackets: three siblings "Wheel" become "Wheel", "Wheel (1)" and
        // "Wheel (2)". The loop goes on counting when such a name is already taken by a sibling
        // before it. The counter is kept per original name, so a later repeat does not begin again
        // at 1.
        std::set<std::string> seen;
        std::map<std::string, int> nextSuffix; // per repeated name, so many repeats stay linear
        for (const int s : siblings) {
            std::string& name = data.nodes[static_cast<std::size_t>(s)].name;
            const std::string base = name;
            int& k = nextSuffix[base];
            while (seen.count(name)) {
                name = base + " (" + std::to_string(++k) + ")";
            }
            seen.insert(name);
        }
    };
    // Roots are siblings of one another in the same sense, so they go through it too. This runs
    // after the names have been used in this function's refusals, and messages of later steps show
    // the changed names.
    uniquify(data.roots);
    for (const ModelNode& node : data.nodes) {
        uniquify(node.children);
    }
}

// A texture of the file as the viewer keeps it: its picture and its sampler.
struct TextureSlot {
    // An index into the file's images, already checked by ReadTextureRef; the sampler is -1 when
    // the texture names none. Two textures of the file with the same pair share one slot.
    int image = -1;
    int sampler = -1;
};

ModelTextureRef ReadTextureRef(const tinygltf::Model& model, int index, int texCoord,
                               const tinygltf::ExtensionMap& extensions, const std::string& what,
                               std::vector<TextureSlot>& slots) {
    ModelTextureRef ref;
    // No texture here, so the default reference is returned and the caller keeps the material's
    // plain factor.
    if (index < 0) {
        return ref;
    }
    if (static_cast<std::size_t>(index) >= model.textures.size()) {
        Fail(what + " names texture " + std::to_string(index) + ", which does not exist");
    }
    const tinygltf::Texture& texture = model.textures[static_cast<std::size_t>(index)];
    if (texture.source < 0 || static_cast<std::size_t>(texture.source) >= model.images.size()) {
        Fail(what + ": texture " + std::to_string(index) + " names an image that does not exist");
    }
    if (texture.sampler >= static_cast<int>(model.samplers.size()) || texture.sampler < -1) {
        Fail(what + ": texture " + std::to_string(index) + " names a sampler that does not exist");
    }
    const TextureSlot slot{texture.source, texture.sampler};
    const auto found = std::find_if(slots.begin(), slots.end(), [&](const TextureSlot& t) {
        return t.image == slot.image && t.sampler == slot.sampler;
    });
    // The position is taken before the slot is added, since push_back can invalidate `found`. For
    // a new pair it is the current size, which is exactly where the slot will go. Example: with
    // slots (2, 1) and (0, -1), another use of image 2 with sampler 1 gives 0, and image 2 without
    // a sampler gives 2. MakeTextures keeps this order, so the number is also the texture's index
    // in the data.
    ref.texture = static_cast<int>(found - slots.begin());
    if (found == slots.end()) {
        slots.push_back(slot);
    }
    ref.texCoord = texCoord;
    if (const auto it = extensions.find("KHR_texture_transform"); it != extensions.end()) {
        const tinygltf::Value& t = it->second;
        auto pair = [&](const char* key, Vector2 fallback) {
            if (!t.Has(key)) {
                return fallback;
            }
            const tinygltf::Value& v = t.Get(key);
            if (!v.IsArray() || v.ArrayLen() != 2 || !v.Get(0).IsNumber() || !v.Get(1).IsNumber()) {
                Fail(what + ": KHR_texture_transform \"" + key + "\" is not two numbers");
            }
            return Vector2(static_cast<float>(v.Get(0).GetNumberAsDouble()),
                           static_cast<float>(v.Get(1).GetNumberAsDouble()));
        };
        ref.offset = pair("offset", Vector2(0.0f));
        ref.scale = pair("scale", Vector2(1.0f));
        if (t.Has("rotation") && t.Get("rotation").IsNumber()) {
            ref.rotation = static_cast<float>(t.Get("rotation").GetNumberAsDouble());
        }
        if (t.Has("texCoord") && t.Get("texCoord").IsNumber()) {
            // The extension may name a different coordinate set, and that one wins over the
            // texture's own. It has to be settled here, because ReadMeshes passes the result to
            // GenerateTangents.
            ref.texCoord = static_cast<int>(t.Get("texCoord").GetNumberAsDouble());
        }
    }
    return ref;
}

void ReadMaterials(const tinygltf::Model& model, ModelData& data, std::vector<TextureSlot>& slots) {
    // Exactly one entry per material of the file, in its order, so a primitive's material number
    // can be used unchanged. The slots are collected on the way and cover textures an unlit
    // material does not draw as well; what to decode is decided later in ReadModel.
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const tinygltf::Material& m = model.materials[i];
        ModelMaterial out;
        out.name = m.name.empty() ? "material" + std::to_string(i) : m.name;
        const std::string what = "material \"" + out.name + "\"";
        const auto& pbr = m.pbrMetallicRoughness;
        out.baseColor = ColorOf(pbr.baseColorFactor, Color::white());
        out.baseColorMap =
            ReadTextureRef(model, pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
                           pbr.baseColorTexture.extensions, what, slots);
        out.baseColorTexture = out.baseColorMap.texture;
        out.metallic = static_cast<float>(pbr.metallicFactor);
        out.roughness = static_cast<float>(pbr.roughnessFactor);
        out.metallicRoughnessMap = ReadTextureRef(
            model, pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
            pbr.metallicRoughnessTexture.extensions, what, slots);
        out.normalMap = ReadTextureRef(model, m.normalTexture.index, m.normalTexture.texCoord,
                                       m.normalTexture.extensions, what, slots);
        out.normalScale = static_cast<float>(m.normalTexture.scale);
        out.occlusionMap =
            ReadTextureRef(model, m.occlusionTexture.index, m.occlusionTexture.texCoord,
                           m.occlusionTexture.extensions, what, slots);
        out.occlusionStrength = static_cast<float>(m.occlusionTexture.strength);
        out.emissiveMap = ReadTextureRef(model, m.emissiveTexture.index, m.emissiveTexture.texCoord,
                                         m.emissiveTexture.extensions, what, slots);
        const Color e = ColorOf(m.emissiveFactor, Color::black());
        // Emission has three components in glTF, so the alpha is fixed at one.
        out.emissive = Color{e.r, e.g, e.b, 1.0f};
        if (m.alphaMode == "MASK") {
            out.alphaMode = ModelAlphaMode::Mask;
        } else if (m.alphaMode == "BLEND") {
            out.alphaMode = ModelAlphaMode::Blend;
        } else if (!m.alphaMode.empty() && m.alphaMode != "OPAQUE") {
            Fail(what + " has an unknown alpha mode \"" + m.alphaMode + "\"");
        }
        out.alphaCutoff = static_cast<float>(m.alphaCutoff);
        out.doubleSided = m.doubleSided;
        // The extension's presence is the whole switch; it has no members to read. It turns off
        // the maps that depend on light, both for decoding and for making tangents.
        out.unlit = m.extensions.count("KHR_materials_unlit") != 0;
        data.materials.push_back(out);
    }
}

// Repeat is glTF's default, and other values get it too.
TextureWrapMode WrapOf(int mode) {
    switch (mode) {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
        return TextureWrapMode::Clamp;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
        return TextureWrapMode::Mirror;
    default:
        return TextureWrapMode::Repeat;
    }
}

// A sampler may leave its filters out; tinygltf then gives a number outside this list and the
// fallback applies. The caller can so keep its own choice for each filter on its own.
TextureFilter FilterOf(int filter, TextureFilter fallback) {
    switch (filter) {
    case TINYGLTF_TEXTURE_FILTER_NEAREST:
        return TextureFilter::Nearest;
    case TINYGLTF_TEXTURE_FILTER_LINEAR:
        return TextureFilter::Linear;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
        return TextureFilter::NearestMipmapNearest;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
        return TextureFilter::LinearMipmapNearest;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
        return TextureFilter::NearestMipmapLinear;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:
        return TextureFilter::LinearMipmapLinear;
    default:
        return fallback;
    }
}

// The textures the materials use, each its decoded picture with its sampler's settings; a
// picture two samplers share is copied for the second.
void MakeTextures(const tinygltf::Model& model, const std::vector<TextureSlot>& slots,
                  std::vector<std::shared_ptr<Texture2D>>& pictures, ModelData& data) {
    std::vector<bool> taken(pictures.size(), false);
    for (const TextureSlot& slot : slots) {
        const auto image = static_cast<std::size_t>(slot.image);
        // A picture here is null when no material draws it. It still needs an entry, because the
        // number of a texture reference is its position in data.textures, and leaving one out
        // would shift the ones after it.
        if (!pictures[image]) {
            // Not drawn, so not decoded: a texture without pixels, named for the listings.
            pictures[image] = std::make_shared<Texture2D>();
            const std::string& name = model.images[image].name;
            pictures[image]->name = name.empty() ? "image" + std::to_string(image) : name;
        }
        // Wrap and filter settings sit on the texture itself, so two slots with the same picture
        // cannot share one object. The first slot takes the decoded texture and only further ones
        // pay for a copy of the pixels.
        std::shared_ptr<Texture2D> texture =
            taken[image] ? std::make_shared<Texture2D>(*pictures[image]) : pictures[image];
        taken[image] = true;
        // Without a sampler: repeat, and the viewer's choice of filters (trilinear).
        TextureFilter minFilter = TextureFilter::LinearMipmapLinear;
        TextureFilter magFilter = TextureFilter::Linear;
        texture->wrapModeU = TextureWrapMode::Repeat;
        texture->wrapModeV = TextureWrapMode::Repeat;
        if (slot.sampler >= 0) {
            const tinygltf::Sampler& sampler =
                model.samplers[static_cast<std::size_t>(slot.sampler)];
            texture->wrapModeU = WrapOf(sampler.wrapS);
            texture->wrapModeV = WrapOf(sampler.wrapT);
            minFilter = FilterOf(sampler.minFilter, minFilter);
            // Mipmaps play no part when a picture is enlarged, so anything but plain nearest
            // becomes linear, even if the file gives one of the mipmap filters.
            magFilter = FilterOf(sampler.magFilter, magFilter) == TextureFilter::Nearest
                            ? TextureFilter::Nearest
                            : TextureFilter::Linear;
        }
        texture->minFilter = minFilter;
        texture->magFilter = magFilter;
        data.textures.push_back(std::move(texture));
    }
}

// --- Compressed meshes (KHR_draco_mesh_compression, libdraco).

// What a compressed mesh declares ahead of its data, checked before libdraco is given it (which
// reserves what the counts say): a triangle mesh, and at most kMaxElements vertices and
// triangles. The layout is the bitstream's of version 2.2, the one the extension names: its
// header, its metadata when flagged, then the connectivity's counts (the sequential method's
// triangles and vertices; the edgebreaker's traversal, vertices and triangles). Older streams
// are decoded as they are, and every decoded mesh is checked against the same limits after.
void CheckDeclaredCounts(const char* data, std::size_t size, const std::string& what) {
    // A buffer of its own, so that reading the header here does not move the position of the one
    // the decoder gets afterwards.
    draco::DecoderBuffer probe;
    probe.Init(data, size);
    draco::DracoHeader header;
    if (!draco::PointCloudDecoder::DecodeHeader(&probe, &header).ok()) {
        Fail(what + " cannot be decoded (its header is not a compressed mesh's)");
    }
    if (header.encoder_type != draco::TRIANGULAR_MESH) {
        Fail(what + " cannot be decoded (it holds points, not a triangle mesh)");
    }
    if (header.version_major < 2 || (header.version_major == 2 && header.version_minor < 2)) {
        return;
    }
    // Major version in the high byte, minor in the low one: 2.2 is 2 * 256 + 2 = 514. Set before
    // the metadata is read, as the real decoder would have it.
    probe.set_bitstream_version(
        static_cast<std::uint16_t>(header.version_major << 8 | header.version_minor));
    if (header.flags & METADATA_FLAG_MASK) {
        draco::MetadataDecoder metadata;
        draco::GeometryMetadata ignored;
        // Read only to get past it, since the counts come after the metadata and its length is not
        // stored in front.
        if (!metadata.DecodeGeometryMetadata(&probe, &ignored)) {
            Fail(what + " cannot be decoded (its metadata is damaged)");
        }
    }
    std::uint32_t vertices = 0;
    std::uint32_t triangles = 0;
    bool ok = false;
    // The two methods store the counts in opposite order. A method that is neither of them leaves
    // `ok` false and is refused along with data that ends too early.
    if (header.encoder_method == draco::MESH_SEQUENTIAL_ENCODING) {
        ok = draco::DecodeVarint(&triangles, &probe) && draco::DecodeVarint(&vertices, &probe);
    } else if (header.encoder_method == draco::MESH_EDGEBREAKER_ENCODING) {
        std::uint8_t traversal = 0;
        ok = probe.Decode(&traversal) && draco::DecodeVarint(&vertices, &probe) &&
             draco::DecodeVarint(&triangles, &probe);
    }
    if (!ok) {
        Fail(what + " cannot be decoded (its counts cannot be read)");
    }
    if (vertices > kMaxElements || triangles > kMaxElements) {
        Fail(what + " declares " + std::to_string(vertices) + " vertices and " +
             std::to_string(triangles) + " triangles; at most " + std::to_string(kMaxElements) +
             " of each are allowed");
    }
}

// Decodes each compressed primitive and points its accessors at the decoded values, laid out
// plainly in a buffer of their own, so that they are read and checked like any other.
void DecodeCompressedMeshes(tinygltf::Model& model) {
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        tinygltf::Mesh& m = model.meshes[i];
        for (std::size_t p = 0; p < m.primitives.size(); ++p) {
            tinygltf::Primitive& primitive = m.primitives[p];
            const auto ext = primitive.extensions.find("KHR_draco_mesh_compression");
            if (ext == primitive.extensions.end()) {
                continue;
            }
            const std::string what =
                "mesh \"" + (m.name.empty() ? "mesh" + std::to_string(i) : m.name) +
                "\" primitive " + std::to_string(p) + " KHR_draco_mesh_compression";
            const tinygltf::Value& e = ext->second;
            // Checked by hand because tinygltf keeps an extension as a plain value and knows
            // nothing of its contents.
            if (!e.Has("bufferView") || !e.Get("bufferView").IsNumber() || !e.Has("attributes") ||
                !e.Get("attributes").IsObject()) {
                Fail(what + " needs a \"bufferView\" and \"attributes\"");
            }
            const int viewIndex = static_cast<int>(e.Get("bufferView").GetNumberAsDouble());
            if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size()) {
                Fail(what + " names buffer view " + std::to_string(viewIndex) +
                     ", which does not exist");
            }
            const std::uint64_t length =
                model.bufferViews[static_cast<std::size_t>(viewIndex)].byteLength;
            const Span bytes = CheckedView(model, viewIndex, 0, length, 1, false, what);
            CheckDeclaredCounts(reinterpret_cast<const char*>(bytes.base),
                                static_cast<std::size_t>(length), what);
            draco::DecoderBuffer input;
            input.Init(reinterpret_cast<const char*>(bytes.base), static_cast<std::size_t>(length));
            draco::Decoder decoder;
            auto decoded = decoder.DecodeMeshFromBuffer(&input);
            if (!decoded.ok()) {
                Fail(what + " cannot be decoded (" + decoded.status().error_msg_string() + ")");
            }
            const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
            const std::size_t points = mesh->num_points();
            const std::size_t faces = mesh->num_faces();
            // The counts are tested again after decoding because older streams skip the earlier
            // test and a stream's declared figures need not be what it decodes to. A mesh without
            // points is refused here, one without triangles later, when its empty index accessor
            // is read.
            if (points == 0 || points > kMaxElements || faces > kMaxElements) {
                Fail(what + " decodes to " + std::to_string(points) + " vertices and " +
                     std::to_string(faces) + " triangles; at most " + std::to_string(kMaxElements) +
                     " of each are allowed");
            }
            tinygltf::Buffer out;
            auto addView = [&](const void* data, std::size_t size) {
                // Pads each block to a multiple of four: after six bytes of data the next view
                // starts at 8. The view names the buffer by the number it will have when `out` is
                // added at the end of this primitive, so no other buffer may be added in between.
                while (out.data.size() % 4) {
                    out.data.push_back(0);
                }
                tinygltf::BufferView view;
                view.buffer = static_cast<int>(model.buffers.size());
                view.byteOffset = out.data.size();
                view.byteLength = size;
                const auto* b = static_cast<const unsigned char*>(data);
                out.data.insert(out.data.end(), b, b + size);
                model.bufferViews.push_back(view);
                return static_cast<int>(model.bufferViews.size() - 1);
            };
            // The accessor a primitive names is copied, so one shared with another primitive
            // keeps its own values.
            auto repoint = [&](int accessor, int view, int componentType, std::size_t count) {
                // Copied by value, not by reference, because push_back below may move all the
                // accessors. The copy keeps the element type and gets a new place, type and count.
                // Its sparse part is switched off, as the decoded values are already complete.
                tinygltf::Accessor a = model.accessors[static_cast<std::size_t>(accessor)];
                a.bufferView = view;
                a.byteOffset = 0;
                a.componentType = componentType;
                a.normalized = false;
                a.count = count;
                a.sparse.isSparse = false;
                model.accessors.push_back(a);
                return static_cast<int>(model.accessors.size() - 1);
            };
            const tinygltf::Value& attributes = e.Get("attributes");
            for (const std::string& name : attributes.Keys()) {
                const tinygltf::Value& id = attributes.Get(name);
                const auto target = primitive.attributes.find(name);
                if (!id.IsNumber() || target == primitive.attributes.end() || target->second < 0 ||
                    static_cast<std::size_t>(target->second) >= model.accessors.size()) {
                    Fail(what + ": its attribute " + name + " has no accessor of the primitive");
                }
                const draco::PointAttribute* attribute = mesh->GetAttributeByUniqueId(
                    static_cast<std::uint32_t>(id.GetNumberAsDouble()));
                if (!attribute) {
                    Fail(what + ": its attribute " + name + " is not in the compressed data");
                }
                const int comps =
                    ComponentCount(model.accessors[static_cast<std::size_t>(target->second)].type);
                // The conversion below writes into arrays of four, so a 3 by 3 or 4 by 4 matrix
                // with its 9 or 16 components would not fit.
                if (comps < 1 || comps > 4) {
                    Fail(what + ": its attribute " + name + " has the wrong element type");
                }
                // Joint numbers are kept as 16-bit integers because ReadPrimitive takes no floats
                // for them. Everything else becomes floats, which are accepted for each of the
                // other attributes it reads.
                const bool integers = name.rfind("JOINTS_", 0) == 0;
                std::vector<float> floats;
                std::vector<std::uint16_t> shorts;
                for (std::size_t v = 0; v < points; ++v) {
                    // Compressed data stores equal values once, and several points may refer to
                    // the same one. The mapping is resolved here, so the new buffer has one value
                    // per point in the order the faces count them.
                    const draco::AttributeValueIndex at =
                        attribute->mapped_index(draco::PointIndex(static_cast<std::uint32_t>(v)));
                    bool ok = false;
                    if (integers) {
                        std::uint16_t value[4] = {0, 0, 0, 0};
                        ok = attribute->ConvertValue<std::uint16_t>(
                            at, static_cast<std::int8_t>(comps), value);
                        shorts.insert(shorts.end(), value, value + comps);
                    } else {
                        float value[4] = {0, 0, 0, 1};
                        ok = attribute->ConvertValue<float>(at, static_cast<std::int8_t>(comps),
                                                            value);
                        if (attribute->num_components() == 3 && comps == 4) {
                            // The fourth component is the alpha when the accessor asks for four
                            // and the data has three. It is set here whatever the conversion left
                            // in it, since a zero would make the vertex transparent.
                            value[3] = 1.0f; // RGB colours kept as RGBA
                        }
                        floats.insert(floats.end(), value, value + comps);
                    }
                    if (!ok) {
                        Fail(what + ": its attribute " + name + " does not decode");
                    }
                }
                const int view = integers ? addView(shorts.data(), shorts.size() * 2)
                                          : addView(floats.data(), floats.size() * 4);
                target->second = repoint(target->second, view,
                                         integers ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                  : TINYGLTF_COMPONENT_TYPE_FLOAT,
                                         points);
            }
            std::vector<std::uint32_t> indices;
            indices.reserve(faces * 3);
            for (std::uint32_t f = 0; f < faces; ++f) {
                const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(f));
                for (int k = 0; k < 3; ++k) {
                    indices.push_back(face[k].value());
                }
            }
            // The usual case, as WithoutCompressedIndices takes the indices away before the parse.
            // The blank accessor only serves as the pattern that repoint copies and fills in.
            if (primitive.indices < 0) {
                tinygltf::Accessor a;
                a.type = TINYGLTF_TYPE_SCALAR;
                model.accessors.push_back(a);
                primitive.indices = static_cast<int>(model.accessors.size() - 1);
            } else if (static_cast<std::size_t>(primitive.indices) >= model.accessors.size()) {
                Fail(what + ": its indices name an accessor that does not exist");
            }
            const int view = addView(indices.data(), indices.size() * 4);
            primitive.indices = repoint(primitive.indices, view,
                                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, indices.size());
            // Added at the end of the list, so the numbers of the file's own buffers do not
            // change. The first one stays the binary chunk, which ReadModel counts on when it
            // compares the early pictures.
            model.buffers.push_back(std::move(out));
        }
    }
}

// Morph targets as blend shapes: each target's POSITION, NORMAL and TANGENT offsets (other
// attributes' offsets are not drawn).
void ReadMorphTargets(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                      const std::string& what, Mesh& mesh) {
    constexpr std::size_t kMaxTargets = 64;
    // Refused before any target is read, since each one can take three arrays as long as the
    // vertices.
    if (primitive.targets.size() > kMaxTargets) {
        Fail(what + " has " + std::to_string(primitive.targets.size()) +
             " morph targets; at most " + std::to_string(kMaxTargets) + " are supported");
    }
    const std::size_t n = mesh.vertices.size();
    for (std::size_t t = 0; t < primitive.targets.size(); ++t) {
        const std::string tw = what + " morph target " + std::to_string(t);
        Mesh::BlendShape shape;
        shape.name = "target" + std::to_string(t);
        for (const char* attribute : {"POSITION", "NORMAL", "TANGENT"}) {
            const auto it = primitive.targets[t].find(attribute);
            // Offsets a target does not give leave that array empty, and the shape is kept even if
            // it has none. The number of shapes therefore always equals the number of targets,
            // which is what the weights count.
            if (it == primitive.targets[t].end()) {
                continue;
            }
            // Tangent offsets have three components, unlike the tangents themselves with their
            // sign. ReadFloats also covers the sparse form, which suits targets that move only a
            // few vertices.
            const auto d = ReadFloats(model, it->second, {TINYGLTF_TYPE_VEC3},
                                      {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE,
                                       TINYGLTF_COMPONENT_TYPE_SHORT},
                                      tw + " " + attribute, n);
            if (d.size() != n * 3) {
                Fail(tw + " " + attribute + " has another count than POSITION");
            }
            const std::string name = attribute;
            std::vector<Vector3>& out = name == "POSITION" ? shape.deltaVertices
                                        : name == "NORMAL" ? shape.deltaNormals
                                                           : shape.deltaTangents;
            out.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = MirrorX(Vector3(d[i * 3], d[i * 3 + 1], d[i * 3 + 2]));
            }
        }
        mesh.blendShapes.push_back(std::move(shape));
    }
}

void ReadMeshes(const tinygltf::Model& model, ModelData& data) {
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        const tinygltf::Mesh& m = model.meshes[i];
        ModelMesh out;
        out.name = m.name.empty() ? "mesh" + std::to_string(i) : m.name;
        for (std::size_t p = 0; p < m.primitives.size(); ++p) {
            const std::string what = "mesh \"" + out.name + "\" primitive " + std::to_string(p);
            const tinygltf::Primitive& primitive = m.primitives[p];
            // Compared with the materials already converted, so ReadMaterials has to run first. -1
            // stands for no material.
            if (primitive.material >= static_cast<int>(data.materials.size())) {
                Fail(what + " names a material that does not exist");
            }
            ModelPrimitive prim;
            prim.mesh = ReadPrimitive(model, primitive, what);
            ReadMorphTargets(model, primitive, what, *prim.mesh);
            // A mesh of several primitives becomes several engine meshes, "Body_0" and "Body_1"
            // for instance; a single one keeps the plain name.
            prim.mesh->name = out.name + (m.primitives.size() > 1 ? "_" + std::to_string(p) : "");
            prim.material = primitive.material;
            // Only a normal map needs tangents, so other meshes are spared the work and the
            // memory. The coordinate set is the material's, because the tangents have to follow
            // the picture they are used with. Tangents from the file are left as they are.
            if (prim.material >= 0 && prim.mesh->tangents.empty()) {
                const ModelMaterial& material =
                    data.materials[static_cast<std::size_t>(prim.material)];
                if (material.normalMap.texture >= 0 && !material.unlit) {
                    GenerateTangents(*prim.mesh, material.normalMap.texCoord);
                }
            }
            out.primitives.push_back(std::move(prim));
        }
        out.weights.assign(m.weights.begin(), m.weights.end());
        data.meshes.push_back(std::move(out));
    }
}

void ReadSkins(const tinygltf::Model& model, ModelData& data) {
    for (std::size_t i = 0; i < model.skins.size(); ++i) {
        const tinygltf::Skin& s = model.skins[i];
        ModelSkin out;
        out.name = s.name.empty() ? "skin" + std::to_string(i) : s.name;
        const std::string what = "skin \"" + out.name + "\"";
        // Checked against what the renderer can take, before the joints are used. An empty list is
        // refused as well, since no joint number of a mesh could be valid for it.
        if (s.joints.empty() || s.joints.size() > SkinnedMeshRenderer::kMaxBones) {
            Fail(what + " has " + std::to_string(s.joints.size()) + " joints; 1 to " +
                 std::to_string(SkinnedMeshRenderer::kMaxBones) + " are supported");
        }
        for (const int j : s.joints) {
            if (j < 0 || static_cast<std::size_t>(j) >= data.nodes.size()) {
                Fail(what + " names a joint that does not exist");
            }
        }
        out.joints = s.joints;
        out.skeleton = s.skeleton;
        data.skins.push_back(out);
    }
    // Each skinned mesh carries the bind poses of its skin and bone indices inside it.
    for (ModelNode& node : data.nodes) {
        if (node.skin < 0) {
            continue;
        }
        // Done per node and not per skin, because only the node says which mesh goes with which
        // skin. Its skin and mesh numbers were checked by ReadNodes.
        const tinygltf::Skin& s = model.skins[static_cast<std::size_t>(node.skin)];
        // The identity is glTF's meaning for a skin without inverse bind matrices. Those in the
        // file are mirrored like the nodes, so that joint and bind matrix fit together in the
        // engine's space.
        std::vector<Matrix4x4> bindposes(s.joints.size(), Matrix4x4(1.0f));
        if (s.inverseBindMatrices >= 0) {
            const auto m = ReadFloats(
                model, s.inverseBindMatrices, {TINYGLTF_TYPE_MAT4}, {TINYGLTF_COMPONENT_TYPE_FLOAT},
                "skin \"" + s.name + "\" inverse bind matrices", s.joints.size());
            // One matrix of 16 numbers per joint: 40 joints need 640. ReadFloats refuses more than
            // one per joint, so this finds the ones that are missing.
            if (m.size() != s.joints.size() * 16) {
                Fail("skin \"" + s.name + "\" has another number of bind matrices than joints");
            }
            for (std::size_t j = 0; j < s.joints.size(); ++j) {
                bindposes[j] = MirrorX(glm::make_mat4(m.data() + j * 16));
            }
        }
        for (ModelPrimitive& primitive :
             data.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
            Mesh& mesh = *primitive.mesh;
            for (const glm::ivec4& b : mesh.boneIndices) {
                for (int k = 0; k < 4; ++k) {
                    // Each of the four entries is tested, also those whose weight is zero, since
                    // the renderer looks joints up by these numbers.
                    if (b[k] < 0 || static_cast<std::size_t>(b[k]) >= s.joints.size()) {
                        Fail("mesh \"" + mesh.name + "\" names a joint its skin does not have");
                    }
                }
            }
            if (mesh.boneIndices.empty()) {
                Fail("node \"" + node.name + "\" is skinned but its mesh has no JOINTS_0");
            }
            mesh.bindposes = bindposes;
        }
    }
}

void ReadAnimations(const tinygltf::Model& model, ModelData& data) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < model.animations.size(); ++i) {
        const tinygltf::Animation& a = model.animations[i];
        ModelAnimation out;
        out.name = a.name.empty() ? "Animation" + std::to_string(i) : a.name;
        const std::string what = "animation \"" + out.name + "\"";
        // An animation is asked for by name, so two with the same one could not be told apart.
        // Unnamed ones are called after their index.
        if (!names.insert(out.name).second) {
            Fail(what + " has the name of another animation");
        }
        for (std::size_t c = 0; c < a.channels.size(); ++c) {
            const tinygltf::AnimationChannel& ch = a.channels[c];
            const std::string cw = what + " channel " + std::to_string(c);
            if (ch.target_node < 0 ||
                static_cast<std::size_t>(ch.target_node) >= data.nodes.size()) {
                Fail(cw + " targets a node that does not exist");
            }
            if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size()) {
                Fail(cw + " names a sampler that does not exist");
            }
            const tinygltf::AnimationSampler& s = a.samplers[static_cast<std::size_t>(ch.sampler)];
            ModelChannel mc;
            mc.node = ch.target_node;
            AnimationClip::Channel& out_ch = mc.channel;
            if (ch.target_path == "translation") {
                out_ch.property = AnimationClip::Property::Position;
            } else if (ch.target_path == "rotation") {
                out_ch.property = AnimationClip::Property::Rotation;
            } else if (ch.target_path == "scale") {
                out_ch.property = AnimationClip::Property::Scale;
            } else if (ch.target_path == "weights") {
                out_ch.property = AnimationClip::Property::BlendShapeWeights;
                // The number of weights per key is taken from the first primitive's blend shapes,
                // so the meshes have to be read before the animations. With no mesh, no primitives
                // or no targets it is zero, and the channel is refused.
                const int mesh = data.nodes[static_cast<std::size_t>(ch.target_node)].mesh;
                const std::size_t targets =
                    mesh < 0 || data.meshes[static_cast<std::size_t>(mesh)].primitives.empty()
                        ? 0
                        : data.meshes[static_cast<std::size_t>(mesh)]
                              .primitives.front()
                              .mesh->blendShapes.size();
                if (targets == 0) {
                    Fail(cw + " animates morph-target weights of a node whose mesh has none");
                }
                out_ch.weightCount = static_cast<int>(targets);
            } else {
                Fail(cw + " animates an unknown property \"" + ch.target_path + "\"");
            }
            if (s.interpolation == "STEP") {
                out_ch.interpolation = AnimationClip::Interpolation::Step;
            } else if (s.interpolation == "CUBICSPLINE") {
                out_ch.interpolation = AnimationClip::Interpolation::CubicSpline;
            } else if (s.interpolation.empty() || s.interpolation == "LINEAR") {
                out_ch.interpolation = AnimationClip::Interpolation::Linear;
            } else {
                Fail(cw + " has an unknown interpolation \"" + s.interpolation + "\"");
            }
            out_ch.times = ReadFloats(model, s.input, {TINYGLTF_TYPE_SCALAR},
                                      {TINYGLTF_COMPONENT_TYPE_FLOAT}, cw + " times", kMaxElements);
            for (std::size_t k = 1; k < out_ch.times.size(); ++k) {
                // Equal neighbouring times are allowed, going back is not. ReadFloats has refused
                // an empty list, so back() further down has a last key to return.
                if (out_ch.times[k] < out_ch.times[k - 1]) {
                    Fail(cw + " has key times that go back");
                }
            }
            const bool rotation = out_ch.property == AnimationClip::Property::Rotation;
            const bool weights = out_ch.property == AnimationClip::Property::BlendShapeWeights;
            // Asked only after the property and the weight count are set, as the number of
            // components of a key depends on them. It is also the step of the mirroring loop
            // below.
            const int comps = out_ch.Components();
            out_ch.values =
                ReadFloats(model, s.output,
                           {weights    ? TINYGLTF_TYPE_SCALAR
                            : rotation ? TINYGLTF_TYPE_VEC4
                                       : TINYGLTF_TYPE_VEC3},
                           rotation || weights
                               ? std::initializer_list<int>{TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                            TINYGLTF_COMPONENT_TYPE_BYTE,
                                                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                            TINYGLTF_COMPONENT_TYPE_SHORT,
                                                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}
                               : std::initializer_list<int>{TINYGLTF_COMPONENT_TYPE_FLOAT},
                           cw + " values", kMaxElements * 3);
            // A cubic key holds three entries in a row, the incoming tangent, the value and the
            // outgoing tangent. Ten rotation keys therefore have 10 * 4 = 40 numbers when linear
            // and 10 * 3 * 4 = 120 when cubic.
            const std::size_t perKey =
                out_ch.interpolation == AnimationClip::Interpolation::CubicSpline ? 3 : 1;
            if (out_ch.values.size() != out_ch.times.size() * perKey * comps) {
                Fail(cw + " has another number of values than its key times need");
            }
            // Into the engine's space, tangents included.
            for (std::size_t v = 0; v < out_ch.values.size(); v += comps) {
                // The keys stay in glTF's order x, y, z, w, so y and z of a rotation are at v + 1
                // and v + 2. Scales and weights look the same in the mirror and are left alone.
                if (out_ch.property == AnimationClip::Property::Position) {
                    out_ch.values[v] = -out_ch.values[v];
                } else if (rotation) {
                    out_ch.values[v + 1] = -out_ch.values[v + 1];
                    out_ch.values[v + 2] = -out_ch.values[v + 2];
                }
            }
            // The clip is as long as its longest channel; a shorter one simply has no keys towards
            // the end.
            out.length = std::max(out.length, out_ch.times.back());
            out.channels.push_back(std::move(mc));
        }
        data.animations.push_back(std::move(out));
    }
}

// tinygltf asks every primitive's indices accessor for a buffer view, which a compressed
// primitive's has not (its indices are in the compressed data): such primitives lose their
// "indices" before tinygltf reads the file (the decoder makes their indices). Empty for files
// without compressed meshes, which are read as they are.
std::vector<std::uint8_t> WithoutCompressedIndices(const std::vector<std::uint8_t>& bytes,
                                                   bool binary, const std::string& path) {
    static const std::string kKey = "KHR_draco_mesh_compression";
    std::size_t jsonStart = 0;
    std::size_t jsonLength = bytes.size();
    // A binary file starts with 12 bytes of header and 8 of the JSON chunk's, and only the JSON
    // matters here. A chunk length past the end of the file is cut to what is there, and the parse
    // decides about the rest.
    if (binary) {
        if (bytes.size() < 20) {
            return {};
        }
        std::uint32_t chunk = 0;
        std::memcpy(&chunk, bytes.data() + 12, 4);
        jsonStart = 20;
        jsonLength = std::min<std::size_t>(chunk, bytes.size() - 20);
    }
    const auto* text = reinterpret_cast<const char*>(bytes.data() + jsonStart);
    // A plain text search first, so that files without the extension, most of them, are not parsed
    // a second time. A hit may still be just the list of used extensions, which is why `changed`
    // decides in the end.
    if (std::string_view(text, jsonLength).find(kKey) == std::string_view::npos) {
        return {};
    }
    JsonValue root;
    try {
        root = Json::Parse(std::string(text, jsonLength));
    } catch (const JsonException& e) {
        Fail("the model \"" + path + "\" is not valid glTF 2.0: " + e.what());
    }
    bool changed = false;
    if (root.is_object() && root.contains("meshes") && root["meshes"].is_array()) {
        for (JsonValue& mesh : root["meshes"]) {
            if (!mesh.is_object() || !mesh.contains("primitives") ||
                !mesh["primitives"].is_array()) {
                continue;
            }
            for (JsonValue& primitive : mesh["primitives"]) {
                if (primitive.is_object() && primitive.contains("extensions") &&
                    primitive["extensions"].is_object() && primitive["extensions"].contains(kKey) &&
                    primitive.contains("indices")) {
                    primitive.erase("indices");
                    changed = true;
                }
            }
        }
    }
    if (!changed) {
        return {};
    }
    std::string json = root.dump();
    if (!binary) {
        return std::vector<std::uint8_t>(json.begin(), json.end());
    }
    // Chunks are a multiple of four bytes long, and the JSON is filled up with spaces: 101 bytes
    // become 104. Leaving this out would put the next chunk on an unaligned position.
    while (json.size() % 4) {
        json.push_back(' ');
    }
    // Puts the file together again: the old header, a new JSON chunk and everything after the old
    // one as it was. Buffer views count from the start of the binary chunk's data, so the shorter
    // JSON does not disturb them, nor the match with pictures started from the original bytes.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 12);
    const auto put = [&](std::uint32_t v) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
        out.insert(out.end(), b, b + 4);
    };
    put(static_cast<std::uint32_t>(json.size()));
    put(0x4E4F534Au); // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(jsonStart + jsonLength),
               bytes.end());
    const auto total = static_cast<std::uint32_t>(out.size());
    // The header holds the length of the whole file at byte 8, which has changed with the JSON.
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

// Extensions the viewer draws; a file that requires another is refused.
const std::set<std::string>& SupportedExtensions() {
    // Being listed here only lets a file through and silences the warning. A new name also needs
    // the code that reads the extension.
    static const std::set<std::string> supported = {"KHR_materials_unlit", "KHR_texture_transform",
                                                    "KHR_mesh_quantization",
                                                    "KHR_draco_mesh_compression"};
    return supported;
}

ModelData ReadModel(const BundleArchive& archive, const std::string& path,
                    const BundleLimits& limits, const GltfReader::Progress& progress) {
    // Progress runs from 0.1 once the file is read, over 0.3 after the parse and 0.45 after the
    // conversion, to 1. The span from 0.45 on is shared out by the encoded sizes of the pictures
    // and sounds.
    auto report = [&](float f) {
        if (progress.report) {
            progress.report(f);
        }
    };
    CheckCancel(progress);
    const std::vector<std::uint8_t> bytes = archive.Read(path);
    report(0.1f);
    CheckCancel(progress);
    // Decided by the name's ending in lower case, not by the contents; any other name is read as
    // JSON text.
    const bool binary = path.size() > 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    // Declared after `bytes`, so it is destroyed first and has joined its threads before the
    // file's bytes, which the early pictures are read from, are freed.
    PictureDecoder decoder(limits);
    const std::map<std::size_t, EarlyPicture> early =
        binary ? StartEmbeddedPictures(bytes, decoder) : std::map<std::size_t, EarlyPicture>{};

    tinygltf::TinyGLTF loader;
    ArchiveFiles files{&archive, limits.maxNameLength};
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&FileExists, &ExpandFilePath, &ReadWholeFile,
                                                &WriteWholeFile, &files});
    loader.SetImageLoader(&KeepImageBytes, nullptr);
    loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
    tinygltf::Model model;
    std::string err;
    std::string warn;
    const std::size_t slash = path.rfind('/');
    // Relative references are looked up from the model's folder: for "models/car.gltf" the base is
    // "models". The same slash gives the model's name further down, "car" in this case.
    const std::string base = slash == std::string::npos ? "" : path.substr(0, slash);
    bool ok = false;
    // tinygltf takes the size as a 32-bit number, so a longer file would be cut short without
    // notice.
    if (bytes.size() > UINT32_MAX) {
        Fail("the model \"" + path + "\" is too large");
    }
    const std::vector<std::uint8_t> rewritten = WithoutCompressedIndices(bytes, binary, path);
    const std::vector<std::uint8_t>& parsed = rewritten.empty() ? bytes : rewritten;
    if (binary) {
        // tinygltf reads any version; the layout of other versions differs.
        if (bytes.size() >= 12 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
            std::uint32_t version = 0;
            std::memcpy(&version, bytes.data() + 4, 4);
            if (version != 2) {
                Fail("the model \"" + path + "\" is a binary glTF of version " +
                     std::to_string(version) + " (its header's version field); only version 2 " +
                     "is read");
            }
        }
        ok = loader.LoadBinaryFromMemory(&model, &err, &warn, parsed.data(),
                                         static_cast<unsigned int>(parsed.size()), base);
    } else {
        ok = loader.LoadASCIIFromString(&model, &err, &warn,
                                        reinterpret_cast<const char*>(parsed.data()),
                                        static_cast<unsigned int>(parsed.size()), base);
    }
    if (!ok) {
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) {
            err.pop_back();
        }
        Fail("the model \"" + path + "\" is not valid glTF 2.0: " + err);
    }
    report(0.3f);
    // A required extension changes what the data means, so the model cannot be shown without it.
    // One that is merely used only gives a warning below and the model is shown without its
    // effect.
    for (const std::string& extension : model.extensionsRequired) {
        if (!SupportedExtensions().count(extension)) {
            Fail("the model \"" + path + "\" requires the extension \"" + extension +
                 "\" (extensionsRequired), which the viewer does not support");
        }
    }

    ModelData data;
    data.extensions = model.extensionsUsed;
    for (const std::string& extension : model.extensionsUsed) {
        if (!SupportedExtensions().count(extension)) {
            data.warnings.push_back("the extension " + extension +
                                    " is not supported: what it adds is not shown");
        }
    }
    if (model.scenes.size() > 1) {
        data.warnings.push_back("the file has " + std::to_string(model.scenes.size()) +
                                " scenes; only scene " +
                                std::to_string(std::max(model.defaultScene, 0)) + " is shown");
    }
    for (const std::string& extension : model.extensionsRequired) {
        if (std::find(data.extensions.begin(), data.extensions.end(), extension) ==
            data.extensions.end()) {
            data.extensions.push_back(extension);
        }
    }
    const std::size_t dot = path.rfind('.');
    data.name =
        path.substr(slash == std::string::npos ? 0 : slash + 1,
                    dot == std::string::npos ? std::string::npos
                                             : dot - (slash == std::string::npos ? 0 : slash + 1));
    // Compressed meshes are unpacked before ReadMeshes, which then finds ordinary accessors.
    // Materials come before meshes for the material numbers and the tangents, skins after nodes
    // and meshes, and animations after the meshes for their blend shapes.
    ReadNodes(model, data, limits);
    DecodeCompressedMeshes(model);
    CheckCancel(progress);
    std::vector<TextureSlot> slots;
    ReadMaterials(model, data, slots);
    CheckCancel(progress);
    ReadMeshes(model, data);
    ReadSkins(model, data);
    ReadAnimations(model, data);
    report(0.45f);

    // Component declarations, with the node they sit on named in any error.
    auto hasFile = [&](const std::string& p) {
        return BundleArchive::IsSafePath(p, limits.maxNameLength) && archive.Contains(p);
    };
    // A set of paths, so a sound that several components name is decoded and counted once.
    std::set<std::string> soundPaths;
    for (std::size_t i = 0; i < data.nodes.size(); ++i) {
        for (const ComponentDeclaration& d : data.nodes[i].components) {
            // Needs nodes, meshes and animations complete, since a declaration is judged against
            // the whole data. An empty answer means there is no objection.
            if (std::string why = BundleComponents::Validate(d, data, static_cast<int>(i), hasFile);
                !why.empty()) {
                Fail("node \"" + data.nodes[i].name + "\": " + why);
            }
            for (const std::string& s : BundleComponents::SoundPaths(d)) {
                soundPaths.insert(s);
            }
        }
    }

    // The images the materials use and the sounds, weighted by their sizes for the progress
    // figure.
    // Only the pictures the viewer draws are decoded (an unlit material draws its base colour
    // only); the others are listed, and a missing file is refused all the same.
    std::vector<bool> used(model.images.size(), false);
    for (const ModelMaterial& m : data.materials) {
        const bool lit = !m.unlit;
        for (const auto& [ref, drawn] : {std::pair{&m.baseColorMap, true},
                                         {&m.emissiveMap, lit},
                                         {&m.occlusionMap, lit},
                                         {&m.metallicRoughnessMap, lit},
                                         {&m.normalMap, lit}}) {
            if (drawn && ref->texture >= 0) {
                // A map refers to a slot and the slot to an image, hence the two lookups. An image
                // is decoded if at least one material draws it, even if another uses it only while
                // unlit.
                used[static_cast<std::size_t>(
                    slots[static_cast<std::size_t>(ref->texture)].image)] = true;
            }
        }
    }
    for (const TextureSlot& slot : slots) {
        const auto i = static_cast<std::size_t>(slot.image);
        if (!used[i]) {
            CheckHasBytes(model, i); // says what is missing
        }
    }
    // Starts at one, so a model without pictures and sounds does not divide by zero. The fraction
    // stays just below one for that reason, and the last report sets it to 1.
    std::uint64_t total = 1;
    for (std::size_t i = 0; i < model.images.size(); ++i) {
        total += used[i] ? EncodedBytes(model, i).size : 0;
    }
    for (const auto& s : soundPaths) {
        total += archive.SizeOf(s);
    }
    std::uint64_t done = 0;
    // The pictures started before the parse where it names the same bytes, the others now; in
    // order, the first refusal is the one reported.
    std::vector<std::shared_ptr<Texture2D>> pictures(model.images.size());
    std::vector<std::pair<std::size_t, PictureDecoder::Result>> jobs;
    for (std::size_t i = 0; i < model.images.size(); ++i) {
        if (!used[i]) {
            continue;
        }
        const tinygltf::Image& image = model.images[i];
        const auto it = early.find(i);
        if (it != early.end() && image.bufferView >= 0) {
            const auto& view = model.bufferViews[static_cast<std::size_t>(image.bufferView)];
            // An early picture counts only if the parsed file puts it in the first buffer at the
            // same offset with the same length. Otherwise its result is ignored and the picture is
            // decoded again from the parsed model. The check for empty bytes is not needed here,
            // as an empty range is not started early.
            if (view.buffer == 0 && view.byteOffset == it->second.offset &&
                view.byteLength == it->second.length) {
                jobs.emplace_back(i, it->second.result);
                continue;
            }
        }
        CheckHasBytes(model, i);
        const EncodedImage bytes = EncodedBytes(model, i);
        // The job reads straight from the model's buffers or images, so the model must not be
        // changed from here until the results are in.
        jobs.emplace_back(i, decoder.Start(bytes.data, bytes.size, ImageName(image, i),
                                           TextureName(image.name, i)));
    }
    try {
        for (auto& [i, job] : jobs) {
            CheckCancel(progress);
            // Waits for the images in the order of their index, whatever order the threads finish
            // in, so a model with several damaged pictures is refused with the same message each
            // time.
            pictures[i] = job.get(); // rethrows a refusal
            done += EncodedBytes(model, i).size;
            report(0.45f + 0.55f * static_cast<float>(done) / static_cast<float>(total));
        }
    } catch (...) {
        // The model is declared after the decoder and is therefore destroyed before it. Without
        // this, jobs still running while the exception travels up would read freed memory.
        decoder.Stop(); // before the parsed file its jobs read goes
        throw;
    }
    MakeTextures(model, slots, pictures, data);
    for (const std::string& s : soundPaths) {
        CheckCancel(progress);
        // Sounds are decoded one after another on this thread, and the encoded bytes are released
        // as soon as each is done. The path is the key under which a component finds its sound
        // again.
        data.sounds[s] = DecodeSound(archive.Read(s), s, limits);
        done += archive.SizeOf(s);
        report(0.45f + 0.55f * static_cast<float>(done) / static_cast<float>(total));
    }
    report(1.0f);
    return data;
}

} // namespace

ModelData GltfReader::Read(const BundleArchive& archive, const std::string& path,
                           const BundleLimits& limits, const Progress& progress) {
    try {
        return ReadModel(archive, path, limits, progress);
    } catch (const BundleError& e) {
        // Every refusal names the file it is about.
        const std::string why = e.what();
        // Messages that already name the model or are about the bundle itself pass unchanged, as
        // does the cancel text. The quote in the comparison matters: "the model's nodes form a
        // cycle" does not match and becomes: the model "car.glb": the model's nodes form a cycle.
        // Exceptions other than BundleError are not caught here.
        if (why == "cancelled" || why.rfind("the model \"", 0) == 0 ||
            why.rfind("the bundle", 0) == 0) {
            throw;
        }
        Fail("the model \"" + path + "\": " + why);
    }
}

} // namespace lumora
