/*
 * Builds a glTF model in memory and writes it as a GLB or as JSON with a separate buffer. The Add
 * methods append to one tinygltf::Model and return the index of the new item, which later calls
 * take as a reference, so images come before materials, materials before meshes and meshes before
 * the nodes that show them. Binary data goes through AddView into a single shared buffer, and
 * AddAccessor describes how to read it. The shape functions return plain mesh descriptions to pass
 * to AddMesh or AddCompressedMesh, and the last two functions make a test picture and a test sound
 * without touching the builder.
 */
#include "GltfBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>
#include <sndfile.h>
#include <tiny_gltf.h>

#include "platform/engine/ImageCodec.h"
#include "platform/engine/Rendering.h"

namespace lumora::tools {
namespace {

// Converts by recursion, so arrays and objects may be nested. A null, or a kind not handled here,
// becomes an empty Value.
tinygltf::Value ToValue(const JsonValue& v) {
    if (v.is_boolean()) {
        return tinygltf::Value(v.get<bool>());
    }
    // Asked before is_number, which is true for integers too and would turn them into doubles. The
    // value is narrowed, so it has to fit an int.
    if (v.is_number_integer()) {
        return tinygltf::Value(static_cast<int>(v.get<std::int64_t>()));
    }
    if (v.is_number()) {
        return tinygltf::Value(v.get<double>());
    }
    if (v.is_string()) {
        return tinygltf::Value(v.get<std::string>());
    }
    if (v.is_array()) {
        tinygltf::Value::Array items;
        for (const auto& item : v) {
            items.push_back(ToValue(item));
        }
        return tinygltf::Value(std::move(items));
    }
    if (v.is_object()) {
        tinygltf::Value::Object members;
        for (const auto& [key, item] : v.items()) {
            members[key] = ToValue(item);
        }
        return tinygltf::Value(std::move(members));
    }
    return tinygltf::Value();
}

} // namespace

// The other methods count on what is made here: the binary data goes to buffer 0 and the nodes
// without a parent to scene 0.
GltfBuilder::GltfBuilder() : model_(std::make_unique<tinygltf::Model>()) {
    model_->asset.version = "2.0";
    model_->asset.generator = "lumora-bundle";
    model_->buffers.emplace_back();
    model_->scenes.emplace_back();
    model_->defaultScene = 0;
}

// Defined here, where tinygltf::Model is a complete type, as deleting it through the unique_ptr
// needs.
GltfBuilder::~GltfBuilder() = default;

tinygltf::Model& GltfBuilder::model() {
    return *model_;
}

std::vector<unsigned char>& GltfBuilder::Bin() {
    return model_->buffers[0].data;
}

// Copies the bytes to the end of the shared buffer and describes them as a view. The source may be
// freed after the call, but it must not lie in the buffer itself, which can move as it grows.
int GltfBuilder::AddView(const void* data, std::size_t bytes, int stride, int target) {
    auto& bin = Bin();
    // Floats and 32-bit indices must start at a multiple of 4. A buffer of 10 bytes is filled to
    // 12 first; the filling belongs to no view.
    while (bin.size() % 4) {
        bin.push_back(0);
    }
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = bin.size();
    view.byteLength = bytes;
    // A stride of 0 means that the elements follow each other without gaps.
    view.byteStride = static_cast<std::size_t>(stride);
    view.target = target;
    const auto* p = static_cast<const unsigned char*>(data);
    bin.insert(bin.end(), p, p + bytes);
    model_->bufferViews.push_back(view);
    return static_cast<int>(model_->bufferViews.size() - 1);
}

// The offset is counted from the start of the view, not of the buffer. A view of -1 describes data
// that comes from elsewhere, as AddCompressedMesh needs. The limits may be left empty, but glTF
// wants them for vertex positions and for animation times.
int GltfBuilder::AddAccessor(int view, std::size_t offset, int componentType, int type,
                             std::size_t count, const std::vector<double>& min,
                             const std::vector<double>& max) {
    tinygltf::Accessor a;
    a.bufferView = view;
    a.byteOffset = offset;
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    a.minValues = min;
    a.maxValues = max;
    model_->accessors.push_back(a);
    return static_cast<int>(model_->accessors.size() - 1);
}

// Stores the PNG bytes as they are, without decoding them. The index returned is the one to put in
// the image fields of a MaterialDesc.
int GltfBuilder::AddImage(const std::vector<std::uint8_t>& png, const std::string& name) {
    tinygltf::Image image;
    image.name = name;
    image.mimeType = "image/png";
    image.bufferView = AddView(png.data(), png.size());
    model_->images.push_back(image);
    return static_cast<int>(model_->images.size() - 1);
}

// Keeps just the address: nothing is added to the buffer, so a reader has to find the picture at
// that uri.
int GltfBuilder::AddExternalImage(const std::string& uri, const std::string& name) {
    tinygltf::Image image;
    image.name = name;
    image.uri = uri;
    model_->images.push_back(image);
    return static_cast<int>(model_->images.size() - 1);
}

// An image index below 0 means that the material has no such map. Every map that is present gets
// its own texture entry, even when two maps share an image, because a texture ties an image to a
// sampler.
int GltfBuilder::AddMaterial(const MaterialDesc& desc) {
    tinygltf::Material m;
    m.name = desc.name;
    m.pbrMetallicRoughness.baseColorFactor = {desc.color[0], desc.color[1], desc.color[2],
                                              desc.color[3]};
    m.pbrMetallicRoughness.metallicFactor = desc.metallic;
    m.pbrMetallicRoughness.roughnessFactor = desc.roughness;
    if (desc.image >= 0) {
        tinygltf::Texture texture;
        texture.source = desc.image;
        texture.sampler = desc.sampler;
        model_->textures.push_back(texture);
        m.pbrMetallicRoughness.baseColorTexture.index =
            static_cast<int>(model_->textures.size() - 1);
        // The transform moves, scales and turns the texture coordinates at reading time, so that
        // meshes can keep theirs. The rotation is written as given and is read in radians.
        if (desc.uvTransform) {
            tinygltf::Value::Object t;
            t["offset"] =
                tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double{desc.uvOffset[0]}),
                                                       tinygltf::Value(double{desc.uvOffset[1]})});
            t["scale"] =
                tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double{desc.uvScale[0]}),
                                                       tinygltf::Value(double{desc.uvScale[1]})});
            t["rotation"] = tinygltf::Value(double{desc.uvRotation});
            m.pbrMetallicRoughness.baseColorTexture.extensions["KHR_texture_transform"] =
                tinygltf::Value(std::move(t));
            // Not marked as required: a reader without the extension still opens the model, with
            // the map laid out untransformed.
            UseExtension("KHR_texture_transform", false);
        }
    }
    // Adds a texture with the material's sampler for one of the remaining maps and returns its
    // index.
    auto texture = [&](int image) {
        tinygltf::Texture t;
        t.source = image;
        t.sampler = desc.sampler;
        model_->textures.push_back(t);
        return static_cast<int>(model_->textures.size() - 1);
    };
    // A map's set and transform.
    auto coordinates = [&](const MapCoordinates& c, int& texCoord,
                           tinygltf::ExtensionMap& extensions) {
        // The coordinate set is written whether or not there is a transform, so a map can use
        // TEXCOORD_1 by itself.
        texCoord = c.texCoord;
        if (!c.transform) {
            return;
        }
        tinygltf::Value::Object t;
        t["offset"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double{c.offset[0]}),
                                                             tinygltf::Value(double{c.offset[1]})});
        t["scale"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(double{c.scale[0]}),
                                                            tinygltf::Value(double{c.scale[1]})});
        t["rotation"] = tinygltf::Value(double{c.rotation});
        extensions["KHR_texture_transform"] = tinygltf::Value(std::move(t));
        UseExtension("KHR_texture_transform", false);
    };
    if (desc.normalImage >= 0) {
        m.normalTexture.index = texture(desc.normalImage);
        m.normalTexture.scale = desc.normalScale;
        coordinates(desc.normalCoords, m.normalTexture.texCoord, m.normalTexture.extensions);
    }
    if (desc.metallicRoughnessImage >= 0) {
        auto& map = m.pbrMetallicRoughness.metallicRoughnessTexture;
        map.index = texture(desc.metallicRoughnessImage);
        coordinates(desc.metallicRoughnessCoords, map.texCoord, map.extensions);
    }
    if (desc.occlusionImage >= 0) {
        m.occlusionTexture.index = texture(desc.occlusionImage);
        coordinates(desc.occlusionCoords, m.occlusionTexture.texCoord,
                    m.occlusionTexture.extensions);
    }
    if (desc.emissiveImage >= 0) {
        m.emissiveTexture.index = texture(desc.emissiveImage);
        coordinates(desc.emissiveCoords, m.emissiveTexture.texCoord, m.emissiveTexture.extensions);
    }
    m.emissiveFactor = {desc.emissive[0], desc.emissive[1], desc.emissive[2]};
    m.alphaMode = desc.alphaMode;
    m.alphaCutoff = desc.alphaCutoff;
    m.doubleSided = desc.doubleSided;
    if (desc.unlit) {
        // The extension has no settings; the presence of the empty object is what makes the
        // material unlit.
        m.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
        if (std::find(model_->extensionsUsed.begin(), model_->extensionsUsed.end(),
                      "KHR_materials_unlit") == model_->extensionsUsed.end()) {
            model_->extensionsUsed.push_back("KHR_materials_unlit");
        }
    }
    model_->materials.push_back(m);
    return static_cast<int>(model_->materials.size() - 1);
}

// The four values are passed on unchanged, so they have to be the OpenGL constants that glTF uses,
// such as 10497 for repeat.
int GltfBuilder::AddSampler(int wrapS, int wrapT, int minFilter, int magFilter) {
    tinygltf::Sampler sampler;
    sampler.wrapS = wrapS;
    sampler.wrapT = wrapT;
    sampler.minFilter = minFilter;
    sampler.magFilter = magFilter;
    model_->samplers.push_back(sampler);
    return static_cast<int>(model_->samplers.size() - 1);
}

// Adds the name once however often it is called. A required extension is listed as used too, since
// glTF demands that the required ones are among the used ones.
void GltfBuilder::UseExtension(const std::string& name, bool required) {
    auto add = [&](std::vector<std::string>& list) {
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    };
    add(model_->extensionsUsed);
    if (required) {
        add(model_->extensionsRequired);
    }
}

// Makes a mesh of one triangle primitive. The optional attributes are written only when their
// arrays are filled, and each must then hold values for all n vertices, because the accessors take
// their count from the vertices and not from the arrays.
int GltfBuilder::AddMesh(const MeshDesc& desc) {
    const std::size_t n = desc.vertices.size();
    // Starts inside out so that the first vertex sets both ends. The result becomes the limits of
    // the POSITION accessor.
    std::vector<double> lo{1e30, 1e30, 1e30};
    std::vector<double> hi{-1e30, -1e30, -1e30};
    for (const Vertex& v : desc.vertices) {
        const double p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = desc.material;
    // Either one view holds whole vertices and the three accessors step through it by stride, or
    // each attribute gets a packed view of its own. A reader gets the same values both ways.
    if (desc.interleaved) {
        const int view = AddView(desc.vertices.data(), n * sizeof(Vertex), sizeof(Vertex),
                                 TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.attributes["POSITION"] =
            AddAccessor(view, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n, lo, hi);
        // Byte offsets inside a Vertex: the normal follows three floats (12 bytes) and the texture
        // coordinates follow six (24 bytes). They hold only while the struct starts with these
        // eight floats in this order.
        primitive.attributes["NORMAL"] =
            AddAccessor(view, 12, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
        primitive.attributes["TEXCOORD_0"] =
            AddAccessor(view, 24, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, n);
    } else {
        std::vector<float> pos;
        std::vector<float> nor;
        std::vector<float> uv;
        for (const Vertex& v : desc.vertices) {
            pos.insert(pos.end(), {v.x, v.y, v.z});
            nor.insert(nor.end(), {v.nx, v.ny, v.nz});
            uv.insert(uv.end(), {v.u, v.v});
        }
        // Sizes are in bytes, four to a float: 10 vertices give 30 floats and a view of 120 bytes.
        primitive.attributes["POSITION"] =
            AddAccessor(AddView(pos.data(), pos.size() * 4), 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                        TINYGLTF_TYPE_VEC3, n, lo, hi);
        primitive.attributes["NORMAL"] =
            AddAccessor(AddView(nor.data(), nor.size() * 4), 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                        TINYGLTF_TYPE_VEC3, n);
        primitive.attributes["TEXCOORD_0"] =
            AddAccessor(AddView(uv.data(), uv.size() * 4), 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                        TINYGLTF_TYPE_VEC2, n);
    }
    // Joints and weights go together, four of each to a vertex. The joint numbers are positions in
    // the list given to SetSkin, not node indices.
    if (!desc.joints.empty()) {
        primitive.attributes["JOINTS_0"] =
            AddAccessor(AddView(desc.joints.data(), desc.joints.size() * 2), 0,
                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, n);
        primitive.attributes["WEIGHTS_0"] =
            AddAccessor(AddView(desc.weights.data(), desc.weights.size() * 4), 0,
                        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, n);
    }
    if (!desc.uv2.empty()) {
        primitive.attributes["TEXCOORD_1"] =
            AddAccessor(AddView(desc.uv2.data(), desc.uv2.size() * 4), 0,
                        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, n);
    }
    // Four floats to a vertex: the fourth is the sign that gives the direction of the bitangent.
    if (!desc.tangents.empty()) {
        primitive.attributes["TANGENT"] =
            AddAccessor(AddView(desc.tangents.data(), desc.tangents.size() * 4), 0,
                        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, n);
    }
    if (!desc.colors.empty()) {
        // Three components give RGB colours; another number is described as RGBA.
        const int type = desc.colorComponents == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4;
        int accessor = -1;
        if (desc.colorType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
            accessor = AddAccessor(AddView(desc.colors.data(), desc.colors.size() * 4), 0,
                                   TINYGLTF_COMPONENT_TYPE_FLOAT, type, n);
        } else if (desc.colorType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
            // Colours come as floats from 0 to 1 and are rounded to the nearest step: 0.5 * 255 =
            // 127.5 becomes 128. Values outside that range do not fit the byte.
            std::vector<std::uint8_t> bytes;
            for (const float c : desc.colors) {
                bytes.push_back(static_cast<std::uint8_t>(std::lround(c * 255.0f)));
            }
            accessor = AddAccessor(AddView(bytes.data(), bytes.size()), 0,
                                   TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, type, n);
        } else {
            // Other types than float and byte are written as 16-bit numbers, where 1.0 becomes
            // 65535.
            std::vector<std::uint16_t> shorts;
            for (const float c : desc.colors) {
                shorts.push_back(static_cast<std::uint16_t>(std::lround(c * 65535.0f)));
            }
            accessor = AddAccessor(AddView(shorts.data(), shorts.size() * 2), 0,
                                   TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, type, n);
        }
        // Tells the reader to divide the whole numbers by their largest value, so that 255 or
        // 65535 is read as 1.0 again. Floats are taken as they are.
        model_->accessors[static_cast<std::size_t>(accessor)].normalized =
            desc.colorType != TINYGLTF_COMPONENT_TYPE_FLOAT;
        primitive.attributes["COLOR_0"] = accessor;
    }
    // Indices are written with 32 bits whatever the size of the mesh, so large meshes need no
    // special case.
    primitive.indices = AddAccessor(AddView(desc.indices.data(), desc.indices.size() * 4, 0,
                                            TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                                    0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                                    desc.indices.size());
    tinygltf::Mesh mesh;
    mesh.name = desc.name;
    mesh.primitives.push_back(primitive);
    model_->meshes.push_back(mesh);
    return static_cast<int>(model_->meshes.size() - 1);
}

// Like AddMesh, but the geometry is packed with Draco into one view. Positions, normals, the first
// texture coordinates and colours are packed; joints, weights, uv2 and tangents of the description
// are not read. Returns -1 when the encoder fails.
int GltfBuilder::AddCompressedMesh(const MeshDesc& desc) {
    const std::size_t n = desc.vertices.size();
    draco::Mesh mesh;
    mesh.set_num_points(static_cast<std::uint32_t>(n));
    // Adds one float attribute and asks `value` for the numbers of each vertex. The mapping is one
    // to one: value i belongs to point i, so a vertex has the same index in every attribute.
    auto add = [&](draco::GeometryAttribute::Type type, int comps, auto value) {
        draco::GeometryAttribute attribute;
        attribute.Init(type, nullptr, static_cast<std::uint8_t>(comps), draco::DT_FLOAT32, false,
                       static_cast<std::int64_t>(sizeof(float) * comps), 0);
        const int id = mesh.AddAttribute(attribute, true, static_cast<std::uint32_t>(n));
        draco::PointAttribute* stored = mesh.attribute(id);
        for (std::size_t i = 0; i < n; ++i) {
            // Room for the widest attribute, a colour with four components.
            float v[4];
            value(i, v);
            stored->SetAttributeValue(draco::AttributeValueIndex(static_cast<std::uint32_t>(i)), v);
        }
        // The glTF extension refers to attributes by their unique id, which is not promised to be
        // the same as the position returned by AddAttribute.
        return static_cast<int>(stored->unique_id());
    };
    const int position = add(draco::GeometryAttribute::POSITION, 3, [&](std::size_t i, float* v) {
        v[0] = desc.vertices[i].x, v[1] = desc.vertices[i].y, v[2] = desc.vertices[i].z;
    });
    const int normal = add(draco::GeometryAttribute::NORMAL, 3, [&](std::size_t i, float* v) {
        v[0] = desc.vertices[i].nx, v[1] = desc.vertices[i].ny, v[2] = desc.vertices[i].nz;
    });
    const int uv = add(draco::GeometryAttribute::TEX_COORD, 2, [&](std::size_t i, float* v) {
        v[0] = desc.vertices[i].u, v[1] = desc.vertices[i].v;
    });
    const int comps = desc.colorComponents;
    // Here -1 means that there are no colours, and no COLOR_0 is written below.
    const int colour =
        desc.colors.empty()
            ? -1
            : add(draco::GeometryAttribute::COLOR, comps, [&](std::size_t i, float* v) {
                  for (int k = 0; k < comps; ++k) {
                      v[k] = desc.colors[i * static_cast<std::size_t>(comps) +
                                         static_cast<std::size_t>(k)];
                  }
              });
    // Takes whole triangles; one or two indices left over at the end are ignored.
    for (std::size_t t = 0; t + 2 < desc.indices.size(); t += 3) {
        draco::Mesh::Face face;
        for (int k = 0; k < 3; ++k) {
            face[k] = draco::PointIndex(desc.indices[t + static_cast<std::size_t>(k)]);
        }
        mesh.AddFace(face);
    }
    draco::Encoder encoder;
    // The bits kept for each component, so the packing loses some precision. With 16 bits a mesh 1
    // unit wide has its positions on steps of about 0.000015; colours have the coarsest steps.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 16);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 14);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 12);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::COLOR, 10);
    draco::EncoderBuffer encoded;
    // Nothing has been added to the model yet, so a failure leaves it unchanged.
    if (!encoder.EncodeMeshToBuffer(mesh, &encoded).ok()) {
        return -1;
    }
    // The limits come from the vertices before packing, because the accessor below has no data of
    // its own from which to see them.
    std::vector<double> lo{1e30, 1e30, 1e30};
    std::vector<double> hi{-1e30, -1e30, -1e30};
    for (const Vertex& v : desc.vertices) {
        const double p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = desc.material;
    // Accessors without views: the decoder fills them.
    primitive.attributes["POSITION"] =
        AddAccessor(-1, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n, lo, hi);
    primitive.attributes["NORMAL"] =
        AddAccessor(-1, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n);
    primitive.attributes["TEXCOORD_0"] =
        AddAccessor(-1, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, n);
    // Ties each glTF attribute to its attribute in the packed data. The names must match those in
    // primitive.attributes.
    tinygltf::Value::Object ids{{"POSITION", tinygltf::Value(position)},
                                {"NORMAL", tinygltf::Value(normal)},
                                {"TEXCOORD_0", tinygltf::Value(uv)}};
    if (colour >= 0) {
        // Described as floats whatever desc.colorType says, since the colours were handed to Draco
        // as floats.
        primitive.attributes["COLOR_0"] =
            AddAccessor(-1, 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                        comps == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4, n);
        ids["COLOR_0"] = tinygltf::Value(colour);
    }
    primitive.indices = AddAccessor(-1, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TYPE_SCALAR, desc.indices.size());
    tinygltf::Value::Object extension{
        {"bufferView", tinygltf::Value(AddView(encoded.data(), encoded.size()))},
        {"attributes", tinygltf::Value(std::move(ids))}};
    primitive.extensions["KHR_draco_mesh_compression"] = tinygltf::Value(std::move(extension));
    // Required, as the accessors have no plain data to fall back on: a reader without Draco could
    // not show the mesh.
    UseExtension("KHR_draco_mesh_compression", true);
    tinygltf::Mesh out;
    out.name = desc.name;
    out.primitives.push_back(primitive);
    model_->meshes.push_back(out);
    return static_cast<int>(model_->meshes.size() - 1);
}

// Appends one target to a mesh that was added before. The offsets are three floats to a vertex, in
// the order of the mesh's vertices, and are added to the base values in proportion to the weight.
void GltfBuilder::AddMorphTarget(int mesh, const std::vector<float>& positionOffsets, float weight,
                                 const std::vector<float>& tangentOffsets) {
    auto& gltfMesh = model_->meshes[static_cast<std::size_t>(mesh)];
    std::map<std::string, int> target;
    target["POSITION"] =
        AddAccessor(AddView(positionOffsets.data(), positionOffsets.size() * 4), 0,
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, positionOffsets.size() / 3);
    // Tangent offsets have three components where tangents have four, because the sign is not
    // morphed.
    if (!tangentOffsets.empty()) {
        target["TANGENT"] = AddAccessor(AddView(tangentOffsets.data(), tangentOffsets.size() * 4),
                                        0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                        tangentOffsets.size() / 3);
    }
    // The primitives share the same accessors, so the offsets are stored once.
    for (auto& primitive : gltfMesh.primitives) {
        primitive.targets.push_back(target);
    }
    // One weight for each target, in the same order: the two lists have to stay equally long.
    gltfMesh.weights.push_back(weight);
}

// Replaces the positions of some vertices without touching the base data. The reader loads the
// base and then puts positions[i], three floats, at vertex indices[i]. glTF wants the indices in
// rising order. Only the first primitive is changed.
void GltfBuilder::MakePositionsSparse(int mesh, const std::vector<std::uint32_t>& indices,
                                      const std::vector<float>& positions) {
    auto& primitive = model_->meshes[static_cast<std::size_t>(mesh)].primitives[0];
    // A copy, so that the accessor already in the model keeps its plain values for whatever else
    // refers to it.
    tinygltf::Accessor base =
        model_->accessors[static_cast<std::size_t>(primitive.attributes["POSITION"])];
    base.sparse.isSparse = true;
    base.sparse.count = static_cast<int>(indices.size());
    base.sparse.indices.bufferView = AddView(indices.data(), indices.size() * 4);
    base.sparse.indices.byteOffset = 0;
    base.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    base.sparse.values.bufferView = AddView(positions.data(), positions.size() * 4);
    base.sparse.values.byteOffset = 0;
    // The replaced vertices may lie outside the old limits, so these no longer hold.
    base.minValues.clear();
    base.maxValues.clear();
    model_->accessors.push_back(base);
    // The mesh now reads its positions from the new accessor; the old one stays in the list, which
    // keeps the other indices valid.
    primitive.attributes["POSITION"] = static_cast<int>(model_->accessors.size() - 1);
}

// A null t, r or s leaves that part out, which glTF reads as no change. The rotation is a
// quaternion with w last. A parent has to be added before its children, since its index is needed
// here.
int GltfBuilder::AddNode(const std::string& name, int parent, const float t[3], const float r[4],
                         const float s[3], int mesh) {
    tinygltf::Node node;
    node.name = name;
    node.mesh = mesh;
    if (t) {
        node.translation = {t[0], t[1], t[2]};
    }
    if (r) {
        node.rotation = {r[0], r[1], r[2], r[3]};
    }
    if (s) {
        node.scale = {s[0], s[1], s[2]};
    }
    model_->nodes.push_back(node);
    const int index = static_cast<int>(model_->nodes.size() - 1);
    if (parent >= 0) {
        model_->nodes[static_cast<std::size_t>(parent)].children.push_back(index);
    } else {
        // Without a parent the node becomes a root of the scene; a node in neither list would not
        // be shown.
        model_->scenes[0].nodes.push_back(index);
    }
    return index;
}

// Matrix i, 16 floats in column order, belongs to joint i and takes a vertex from the mesh's space
// to that joint's space at rest. The node should be the one that carries the mesh with the joint
// numbers.
void GltfBuilder::SetSkin(int node, const std::vector<int>& joints,
                          const std::vector<float>& inverseBindMatrices) {
    tinygltf::Skin skin;
    skin.joints = joints;
    skin.inverseBindMatrices =
        AddAccessor(AddView(inverseBindMatrices.data(), inverseBindMatrices.size() * 4), 0,
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, joints.size());
    model_->skins.push_back(skin);
    model_->nodes[static_cast<std::size_t>(node)].skin = static_cast<int>(model_->skins.size() - 1);
}

// Replaces the node's extras as a whole.
void GltfBuilder::SetExtras(int node, const JsonValue& extras) {
    model_->nodes[static_cast<std::size_t>(node)].extras = ToValue(extras);
}

// Wraps the list as {"lumora": {"components": [...]}}. It goes through SetExtras, so a second call
// for the same node discards the first list: give all the components at once.
void GltfBuilder::AddComponents(int node, const JsonValue& components) {
    SetExtras(node, JsonValue{{"lumora", {{"components", components}}}});
}

// Channels with the same animation name end up in one animation and play together. The first use
// of a name creates the animation.
void GltfBuilder::AddChannel(const std::string& animation, int node, const std::string& path,
                             const std::string& interpolation, const std::vector<float>& times,
                             const std::vector<float>& values) {
    tinygltf::Animation* target = nullptr;
    for (auto& a : model_->animations) {
        if (a.name == animation) {
            target = &a;
        }
    }
    if (!target) {
        model_->animations.emplace_back();
        target = &model_->animations.back();
        target->name = animation;
    }
    // The first and last times serve as the limits, which is right only for times in rising order,
    // as glTF requires.
    const float lo = times.empty() ? 0.0f : times.front();
    const float hi = times.empty() ? 0.0f : times.back();
    tinygltf::AnimationSampler sampler;
    sampler.input =
        AddAccessor(AddView(times.data(), times.size() * 4), 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                    TINYGLTF_TYPE_SCALAR, times.size(), {lo}, {hi});
    // Rotations are quaternions; translations and scales have three components; morph weights are
    // single numbers, one for each target at each key.
    const int comps = path == "weights" ? 1 : path == "rotation" ? 4 : 3;
    // The count follows from the values and not from the times. Five rotation keys give 20 floats
    // and 5 elements; with CUBICSPLINE each key has two tangents as well, so 60 floats and 15
    // elements.
    sampler.output =
        AddAccessor(AddView(values.data(), values.size() * 4), 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                    comps == 1   ? TINYGLTF_TYPE_SCALAR
                    : comps == 4 ? TINYGLTF_TYPE_VEC4
                                 : TINYGLTF_TYPE_VEC3,
                    values.size() / static_cast<std::size_t>(comps));
    sampler.interpolation = interpolation;
    target->samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    // Counted within this animation, not over the whole model.
    channel.sampler = static_cast<int>(target->samplers.size() - 1);
    channel.target_node = node;
    channel.target_path = path;
    target->channels.push_back(channel);
}

// Can be called more than once and between additions, as the model itself stays unchanged.
std::vector<std::uint8_t> GltfBuilder::WriteGlb() {
    tinygltf::TinyGLTF writer;
    // The pictures are PNG bytes in views or plain addresses, so there are no pixels for tinygltf
    // to encode.
    writer.SetImageWriter(nullptr, nullptr);
    std::ostringstream out;
    if (Bin().empty() && model_->bufferViews.empty()) {
        // A model of nodes only: a GLB may not carry an empty binary chunk.
        tinygltf::Model copy = *model_;
        // Done on a copy, because the builder needs buffer 0 for later additions. No view refers
        // to the buffer here, so it can go.
        copy.buffers.clear();
        writer.WriteGltfSceneToStream(&copy, out, false, true);
    } else {
        writer.WriteGltfSceneToStream(model_.get(), out, false, true);
    }
    const std::string s = out.str();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Returns the JSON text and, when buffer is not null, hands out the binary data. The caller has to
// store those bytes where bufferUri points, seen from the JSON.
std::string GltfBuilder::WriteGltf(const std::string& bufferUri,
                                   std::vector<std::uint8_t>* buffer) {
    tinygltf::Model copy = *model_;
    if (buffer) {
        *buffer =
            std::vector<std::uint8_t>(copy.buffers[0].data.begin(), copy.buffers[0].data.end());
    }
    // The buffer goes beside the model as its own file: written by hand as an address.
    JsonValue root;
    {
        tinygltf::TinyGLTF writer;
        writer.SetImageWriter(nullptr, nullptr);
        std::ostringstream out;
        writer.WriteGltfSceneToStream(&copy, out, true, false);
        root = JsonValue::parse(out.str());
    }
    // tinygltf writes the bytes into the text as a data address. That is replaced by the name of
    // the separate file, while the byte length beside it still holds.
    root["buffers"][0].erase("uri");
    root["buffers"][0]["uri"] = bufferUri;
    return root.dump(2);
}

// Has four vertices for each of the six faces, 24 in all, because the faces that meet at a corner
// need different normals there.
GltfBuilder::MeshDesc GltfBuilder::Box(const std::string& name, float sx, float sy, float sz,
                                       int material) {
    MeshDesc desc;
    desc.name = name;
    desc.material = material;
    const float hx = sx / 2;
    const float hy = sy / 2;
    const float hz = sz / 2;
    // A face by its normal and the two directions in which its picture runs, right and up. The
    // cross product of u and v is n, which makes the triangles run counter-clockwise seen from
    // outside; a new entry has to keep that.
    struct Face {
        float n[3];
        float u[3];
        float v[3];
    };
    const Face faces[6] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
                           {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    for (const Face& f : faces) {
        const auto base = static_cast<std::uint32_t>(desc.vertices.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            Vertex v{};
            // Goes from the centre of the face to a corner. For the +z face and the corner (-1,
            // -1) this gives (-hx, -hy, hz).
            v.x = (f.n[0] + c[0] * f.u[0] + c[1] * f.v[0]) * hx;
            v.y = (f.n[1] + c[0] * f.u[1] + c[1] * f.v[1]) * hy;
            v.z = (f.n[2] + c[0] * f.u[2] + c[1] * f.v[2]) * hz;
            v.nx = f.n[0];
            v.ny = f.n[1];
            v.nz = f.n[2];
            v.u = (c[0] + 1) / 2;
            // glTF counts v from the top of the picture, so the lower corners get 1 and the upper
            // ones 0.
            v.v = 1 - (c[1] + 1) / 2;
            desc.vertices.push_back(v);
        }
        // Two triangles that share the diagonal from the first corner to the third.
        desc.indices.insert(desc.indices.end(),
                            {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return desc;
}

// A flat rectangle centred on the origin and facing +Z, seen from one side unless its material is
// double-sided. The corners start at the lower left and run counter-clockwise.
GltfBuilder::MeshDesc GltfBuilder::Quad(const std::string& name, float sx, float sy, int material) {
    MeshDesc desc;
    desc.name = name;
    desc.material = material;
    const float hx = sx / 2;
    const float hy = sy / 2;
    desc.vertices = {{-hx, -hy, 0, 0, 0, 1, 0, 1},
                     {hx, -hy, 0, 0, 0, 1, 1, 1},
                     {hx, hy, 0, 0, 0, 1, 1, 0},
                     {-hx, hy, 0, 0, 0, 1, 0, 0}};
    desc.indices = {0, 1, 2, 0, 2, 3};
    return desc;
}

// Builds rows of vertices from the top pole to the bottom one. Both rings and segments must be at
// least 1, as they are divided by. With 8 rings and 12 segments there are 9 * 13 = 117 vertices
// and 192 triangles.
GltfBuilder::MeshDesc GltfBuilder::Sphere(const std::string& name, float radius, int rings,
                                          int segments, int material) {
    MeshDesc desc;
    desc.name = name;
    desc.material = material;
    constexpr float kPi = 3.14159265f;
    for (int r = 0; r <= rings; ++r) {
        const float v = static_cast<float>(r) / static_cast<float>(rings);
        const float polar = v * kPi;
        // The last column lies on the first but has u = 1 instead of 0. Without it the last
        // segment would run back through the whole picture.
        for (int s = 0; s <= segments; ++s) {
            const float u = static_cast<float>(s) / static_cast<float>(segments);
            const float around = u * 2.0f * kPi;
            const float nx = std::sin(polar) * std::sin(around);
            const float ny = std::cos(polar);
            const float nz = std::sin(polar) * std::cos(around);
            // The normal of a sphere is its direction from the centre, so the same three numbers
            // serve for both.
            desc.vertices.push_back({nx * radius, ny * radius, nz * radius, nx, ny, nz, u, v});
        }
    }
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // The upper left corner of a cell; the one below it is a whole row further. With 4
            // segments a row has 5 vertices, so the cell at r = 1, s = 2 starts at 7 and has 12
            // below it. At the poles one of the two triangles has no area.
            const auto a = static_cast<std::uint32_t>(r) * row + static_cast<std::uint32_t>(s);
            desc.indices.insert(desc.indices.end(),
                                {a, a + row, a + row + 1, a, a + row + 1, a + 1});
        }
    }
    return desc;
}

// An upright band with its lower edge at y = 0, cut across into segments so that it can bend when
// its vertices are moved. Needs at least one segment; two give 6 vertices and 4 triangles.
GltfBuilder::MeshDesc GltfBuilder::Strip(const std::string& name, float width, float height,
                                         int segments, int material) {
    MeshDesc desc;
    desc.name = name;
    desc.material = material;
    for (int row = 0; row <= segments; ++row) {
        const float y = height * static_cast<float>(row) / static_cast<float>(segments);
        const float v = 1.0f - static_cast<float>(row) / static_cast<float>(segments);
        desc.vertices.push_back({-width / 2, y, 0, 0, 0, 1, 0, v});
        desc.vertices.push_back({width / 2, y, 0, 0, 0, 1, 1, v});
    }
    for (int row = 0; row < segments; ++row) {
        // Each row has two vertices, left then right, so a + 2 and a + 3 are the ones above a and
        // a + 1.
        const auto a = static_cast<std::uint32_t>(row * 2);
        desc.indices.insert(desc.indices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
    return desc;
}

// Draws the same number of cells across and up inside a dark border, so cells are square only in a
// square picture. The border is painted over the outer cells and does not shift them.
std::vector<std::uint8_t> CheckerPng(int width, int height, int cells, std::uint32_t colourA,
                                     std::uint32_t colourB) {
    Texture2D texture(width, height, TextureFormat::RGBA32);
    // Colours are packed with red in the highest byte and alpha in the lowest: 0xFF8000FF is red
    // 255, green 128, blue 0, alpha 255.
    auto unpack = [](std::uint32_t c) {
        return Color32{static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                       static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
    };
    const Color32 a = unpack(colourA);
    const Color32 b = unpack(colourB);
    const int border = std::max(1, width / 32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool edge =
                x < border || y < border || x >= width - border || y >= height - border;
            // The cell numbers are whole-number divisions. At a width of 256 with 8 cells, x = 40
            // is in cell 1; with y in cell 0 the sum is odd and colourB is used.
            const bool odd = ((x * cells / width) + (y * cells / height)) % 2 == 1;
            texture.SetPixel32(x, y, edge ? Color32{20, 20, 24, 255} : (odd ? b : a));
        }
    }
    return ImageCodec::EncodeToPNG(texture);
}

namespace {
// A file in memory for libsndfile, which reaches it through the five functions below. Their last
// argument is the pointer given to sf_open_virtual.
struct Sink {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;
};
sf_count_t SinkLength(void* u) {
    return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes.size());
}
sf_count_t SinkSeek(sf_count_t offset, int whence, void* u) {
    auto* s = static_cast<Sink*>(u);
    // Moves the position without checking it against the size; reading past the end gives nothing
    // and writing there makes the data longer.
    s->position = whence == SEEK_SET   ? offset
                  : whence == SEEK_CUR ? s->position + offset
                                       : static_cast<sf_count_t>(s->bytes.size()) + offset;
    return s->position;
}
sf_count_t SinkRead(void* out, sf_count_t count, void* u) {
    auto* s = static_cast<Sink*>(u);
    // Gives what is left when less than count remains, and 0 when the position is at or past the
    // end.
    const sf_count_t n = std::max<sf_count_t>(
        0, std::min<sf_count_t>(count, static_cast<sf_count_t>(s->bytes.size()) - s->position));
    std::memcpy(out, s->bytes.data() + s->position, static_cast<std::size_t>(n));
    s->position += n;
    return n;
}
sf_count_t SinkWrite(const void* data, sf_count_t count, void* u) {
    auto* s = static_cast<Sink*>(u);
    const auto end = static_cast<std::size_t>(s->position + count);
    // Grows the data only when the write goes past its end. A write further back, such as an
    // update of the header, replaces bytes in place and must not cut off what follows.
    if (s->bytes.size() < end) {
        s->bytes.resize(end);
    }
    std::memcpy(s->bytes.data() + s->position, data, static_cast<std::size_t>(count));
    s->position += count;
    return count;
}
sf_count_t SinkTell(void* u) {
    return static_cast<Sink*>(u)->position;
}
} // namespace

// Makes a mono 16-bit WAV of a sine tone whose loudness swells twice a second. Returns no bytes
// when libsndfile does not accept the format or the rate.
std::vector<std::uint8_t> ToneWav(float seconds, float frequency, int rate) {
    Sink sink;
    // The functions stand in the order of the struct's fields: length, seek, read, write, tell.
    SF_VIRTUAL_IO io{SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!file) {
        return {};
    }
    // Rounded down to whole samples: half a second at 8000 gives 4000. With one channel a frame is
    // one sample.
    const int frames = static_cast<int>(seconds * static_cast<float>(rate));
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        // The second factor runs from 0.2 to 1.0, so the samples stay within 0.25 of zero and
        // cannot clip.
        samples[static_cast<std::size_t>(i)] =
            0.25f * std::sin(2.0f * 3.14159265f * frequency * t) *
            (0.6f + 0.4f * std::sin(2.0f * 3.14159265f * 2.0f * t));
    }
    sf_writef_float(file, samples.data(), frames);
    // Has to come before the bytes are taken: closing completes the header with the final sizes.
    // It also ends libsndfile's use of the sink, which lives on this stack frame.
    sf_close(file);
    return sink.bytes;
}

} // namespace lumora::tools
