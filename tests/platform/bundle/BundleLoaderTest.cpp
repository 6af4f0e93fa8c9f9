#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <zip.h>

#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include "EngineFixture.h"
#include "GltfBuilder.h"
#include "SampleModels.h"
#include "content/BaseClickTo.h"
#include "content/BaseVirtualClickTo.h"
#include "content/BundleContentKinds.h"
#include "content/VideoPlayerControl.h"
#include "platform/bundle/BundleArchive.h"
#include "platform/bundle/BundleComponents.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"

namespace lumora {
namespace {

using tools::GltfBuilder;
using Entries = std::vector<BundleWriter::Entry>;

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

BundleWriter::Entry Manifest(const std::string& name, const std::string& model) {
    BundleManifest m;
    m.assets.push_back({name, model, {}});
    return {BundleManifest::kPath, Bytes(m.ToJson())};
}

class BundleLoaderTest : public test::EngineTest {
protected:
    BundleLoaderTest() { RegisterBundleContentKinds(); }

    // The subdirectory matters: an entry called ../evil.txt, unpacked beside the bundle, would
    // still land inside the test's own directory, where it can be looked for. Writing the same
    // name again replaces the file.
    std::string Write(const Entries& entries, const std::string& name = "b.lmb") {
        const std::string path = (dir.path() / "cache" / name).string();
        std::filesystem::create_directories(dir.path() / "cache");
        BundleWriter::Write(path, entries);
        return path;
    }
    // Loads the bundle and its asset through the asynchronous requests, as the viewer does.
    std::string LoadError(const std::string& path, const std::string& asset,
                          const BundleLimits& limits = {}) {
        auto request = ContentBundle::LoadFromFileAsync(path, limits);
        // At most 2000 rounds, so a request that never finishes ends the wait instead of hanging
        // the test. The sleep adds real time, which frames alone hardly take.
        for (int i = 0; i < 2000 && !request->isDone(); ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!request->assetBundle()) {
            // `loaded` keeps its earlier value on this path, since no asset was asked for.
            return request->error();
        }
        auto assetRequest = request->assetBundle()->LoadAssetAsync(asset);
        for (int i = 0; i < 2000 && !assetRequest->isDone(); ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loaded = assetRequest->asset();
        return assetRequest->error();
    }

    test::TempDir dir;
    // Holds the asset once the requests, which are local to LoadError(), are gone.
    std::shared_ptr<ModelAsset> loaded;
};

// A triangle pair with a red 2x2 picture, the picture embedded or beside the model.
GltfBuilder& TexturedQuad(GltfBuilder& b, bool externalImage) {
    GltfBuilder::MaterialDesc m;
    m.name = "red";
    m.image = externalImage ? b.AddExternalImage("tex/red%20one.png", "red")
                            : b.AddImage(tools::CheckerPng(8, 8, 2, 0xff0000ff, 0xff0000ff), "red");
    b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
    return b;
}

// What compresses is compressed; a file that would shrink by less than a tenth (a model made of
// pictures, a sound) is stored as it is; both read back the same, and so does a bundle that
// compressed everything, as bundles written before did.
TEST_F(BundleLoaderTest, FilesThatDoNotCompressAreStoredAndEveryFileReadsBack) {
    std::vector<std::uint8_t> noise(300 * 1024);
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        // A linear congruential generator with a fixed seed gives the same noise on every run. The
        // top byte is taken because the low bits of such a generator repeat after short periods
        // and might compress.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    std::string text;
    while (text.size() < 300 * 1024) {
        text += "{\"node\": \"screen\", \"component\": \"VideoToRendererHandler\"}\n";
    }
    const Entries entries{{"noise.bin", noise}, {"notes.json", Bytes(text)}, {"tiny", Bytes("x")}};
    EXPECT_FALSE(BundleWriter::Compresses(noise));
    EXPECT_TRUE(BundleWriter::Compresses(Bytes(text)));
    const std::string path = Write(entries);

    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    auto method = [&](const char* name) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat(zip, name, 0, &stat), 0) << name;
        return stat.comp_method;
    };
    EXPECT_EQ(method("noise.bin"), ZIP_CM_STORE);
    EXPECT_EQ(method("notes.json"), ZIP_CM_DEFLATE);
    zip_close(zip);

    // Everything deflated, the noise included.
    const std::string old = (dir.path() / "cache" / "old.lmb").string();
    zip = zip_open(old.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, bytes] : entries) {
        // The 0 after the size leaves the bytes with `entries`. libzip reads them only in
        // zip_close(), so `entries` has to live until then.
        const zip_int64_t index = zip_file_add(
            zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // The archive is written here, so this is where a failed write shows up.
    ASSERT_EQ(zip_close(zip), 0);

    for (const std::string& file : {path, old}) {
        std::ifstream in(file, std::ios::binary);
        const BundleArchive archive(
            std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), BundleLimits{});
        for (const auto& [name, bytes] : entries) {
            EXPECT_EQ(archive.Read(name), bytes) << file << " " << name;
        }
    }
}

TEST_F(BundleLoaderTest, HostileBundlesAreRefusedWithAClearErrorAndNothingWritten) {
    GltfBuilder good;
    TexturedQuad(good, false);
    const auto glb = good.WriteGlb();

    // An accessor that claims more elements than its buffer view holds.
    GltfBuilder past;
    TexturedQuad(past, false);
    // Only the claim grows while the buffer stays as it was, so reading by the count would run far
    // past the end.
    past.model().accessors[0].count = 100000;
    const auto pastGlb = past.WriteGlb();

    const std::string okPath = Write({Manifest("m", "m.glb"), {"m.glb", glb}}, "ok.lmb");
    std::vector<std::uint8_t> whole;
    {
        std::ifstream in(okPath, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string truncated = (dir.path() / "cache" / "cut.lmb").string();
    {
        // A zip's directory is at its end, so the first half of the file has none. Leaving the
        // block closes the stream and flushes the file before it is loaded.
        std::ofstream out(truncated, std::ios::binary);
        out.write(reinterpret_cast<const char*>(whole.data()),
                  static_cast<std::streamsize>(whole.size() / 2));
    }
    // 1 MiB, against the 8 MiB of zeros below. Those deflate to a few kilobytes, so the file on
    // disk is small and the limit has to go by the unpacked size.
    BundleLimits tight;
    tight.maxTotalBytes = 1 << 20;
    tight.maxEntryBytes = 1 << 20;

    struct Case {
        std::string path;
        std::string asset;
        BundleLimits limits;
        std::string expected;
    };
    // The files are all written before the first one is loaded, so each needs a name of its own.
    // The last text of a case is a part of the message that must appear.
    const std::vector<Case> cases = {
        {Write({Manifest("m", "m.glb"), {"m.glb", glb}, {"../evil.txt", Bytes("x")}}, "slip.lmb"),
         "m",
         {},
         "outside it"},
        {Write({Manifest("m", "m.glb"), {"m.glb", glb}, {"/tmp/evil.txt", Bytes("x")}}, "abs.lmb"),
         "m",
         {},
         "outside it"},
        {Write({Manifest("m", "m.glb"),
                {"m.glb", glb},
                {"zeros.bin", std::vector<std::uint8_t>(8u << 20, 0)}},
               "bomb.lmb"),
         "m", tight, "unpacks to"},
        {Write({Manifest("m", "m.glb"), {"m.glb", pastGlb}}, "past.lmb"),
         "m",
         {},
         "reaches past the end"},
        {truncated, "m", {}, "not a readable zip"},
        {Write({Manifest("m", "gone.glb"), {"m.glb", glb}}, "missing.lmb"),
         "m",
         {},
         "does not hold"},
        {okPath, "nope", {}, "no asset named \"nope\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = LoadError(c.path, c.asset, c.limits);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil.txt"));
    // The undamaged bundle still loads after all the refusals, which shows that the errors came
    // from the damage and not from the model or the fixture.
    EXPECT_EQ(LoadError(okPath, "m"), "");
    ASSERT_TRUE(loaded);
}

// Runs the same quad through both containers against one set of expectations, so neither the
// container nor the place of the picture may make a difference.
TEST_F(BundleLoaderTest, InterleavedSparseAndBothImageKindsReadIntoEngineSpace) {
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external ? "external image, text glTF" : "embedded image, binary glTF");
        GltfBuilder b;
        TexturedQuad(b, external);
        // Vertex 2 (0.5, 0.5) moves to (2, 3, 4) through a sparse accessor.
        b.MakePositionsSparse(0, {2}, {2.0f, 3.0f, 4.0f});
        Entries entries;
        if (external) {
            std::vector<std::uint8_t> buffer;
            // The text names its buffer m.bin, relative to the model. As the model sits in
            // models/, the buffer and the picture have to be there too.
            const std::string text = b.WriteGltf("m.bin", &buffer);
            entries = {
                Manifest("m", "models/m.gltf"),
                {"models/m.gltf", Bytes(text)},
                {"models/m.bin", buffer},
                {"models/tex/red one.png", tools::CheckerPng(8, 8, 2, 0xff0000ff, 0xff0000ff)}};
        } else {
            entries = {Manifest("m", "m.glb"), {"m.glb", b.WriteGlb()}};
        }
        ASSERT_EQ(LoadError(Write(entries, external ? "t.lmb" : "g.lmb"), "m"), "");
        const ModelData& data = loaded->data();
        ASSERT_EQ(data.meshes.size(), 1u);
        const Mesh& mesh = *data.meshes[0].primitives[0].mesh;
        ASSERT_EQ(mesh.vertices.size(), 4u);
        // glTF's x is mirrored; the uv's v runs upwards.
        EXPECT_EQ(mesh.vertices[0], Vector3(0.5f, -0.5f, 0.0f));
        // The sparse value replaces the one in the base buffer and is then mirrored: (2, 3, 4)
        // becomes (-2, 3, 4). Vertex 0 is not in the sparse list and keeps its base position.
        EXPECT_EQ(mesh.vertices[2], Vector3(-2.0f, 3.0f, 4.0f));
        EXPECT_EQ(mesh.uv[0], Vector2(0.0f, 0.0f));
        // Mirroring x reverses the way a triangle winds, so the order of the indices is checked
        // and not just which corners are joined.
        EXPECT_EQ(mesh.triangles, (std::vector<int>{0, 2, 1, 0, 3, 2}));
        ASSERT_EQ(data.textures.size(), 1u);
        EXPECT_EQ(data.textures[0]->width(), 8);
        // Both checker colours are the same red, so it does not matter which square the pixel
        // falls in. Swapped red and blue would show as r = 0.
        const Color32 p = data.textures[0]->GetPixel32(4, 4);
        EXPECT_EQ(p.r, 255);
        EXPECT_EQ(p.g, 0);
    }
}

TEST_F(BundleLoaderTest, AnimationsSampleStepLinearAndCubicSplineKeys) {
    GltfBuilder b;
    // All the channels drive this node, but each has a clip of its own, so a sample shows one kind
    // of interpolation at a time.
    const int node = b.AddNode("Mover", -1);
    b.AddChannel("Move", node, "translation", "STEP", {0, 1}, {1, 0, 0, 3, 0, 0});
    b.AddChannel("Slide", node, "translation", "LINEAR", {0, 1}, {0, 0, 0, 0, 2, 0});
    // Cubic: (in, value, out) per key; from 0 to 1 with zero tangents: smoothstep.
    b.AddChannel("Ease", node, "translation", "CUBICSPLINE", {0, 1},
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    // Quaternions in the order x, y, z, w: from no turn to a half turn about y.
    b.AddChannel("Turn", node, "rotation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, 1, 0, 0});
    ASSERT_EQ(LoadError(Write({Manifest("m", "m.glb"), {"m.glb", b.WriteGlb()}}), "m"), "");
    GameObject& model = loaded->Instantiate(nullptr);
    auto* animator = model.GetComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    ASSERT_EQ(animator->clips.size(), 4u);
    // The values below hold only if Play() starts a clip at time 0, so that Advance(t) lands on t.
    auto at = [&](const std::string& clip, float t) {
        animator->Play(clip);
        animator->Advance(t);
        return model.transform().Find("Mover")->localPosition();
    };
    // The first key's x of 1 is mirrored to -1; at 0.6 s the second key, 3, has no effect yet.
    EXPECT_EQ(at("Move", 0.6f), Vector3(-1, 0, 0));     // step holds the first key
    EXPECT_EQ(at("Slide", 0.25f), Vector3(0, 0.5f, 0)); // linear
    // 3 x 0.0625 - 2 x 0.015625 = 0.15625, where linear keys would give 0.25.
    EXPECT_NEAR(at("Ease", 0.25f).z, 0.15625f, 1e-5f);  // 3t^2 - 2t^3
    animator->Play("Turn");
    animator->Advance(0.5f);
    // Only the size of the turn is compared, so the direction of the axis after mirroring plays no
    // part.
    const float angle = glm::degrees(glm::angle(model.transform().Find("Mover")->localRotation()));
    EXPECT_NEAR(angle, 90.0f, 0.1f); // half way of a half turn, spherically
}

TEST_F(BundleLoaderTest, SampleModelsLoadWithSkinSoundAndDeclaredComponents) {
    ASSERT_EQ(LoadError(Write(tools::SampleBundle("robot")), "robot"), "");
    const ModelData& data = loaded->data();
    ASSERT_EQ(data.skins.size(), 1u);
    EXPECT_EQ(data.skins[0].joints.size(), 3u);
    ASSERT_EQ(data.sounds.size(), 1u);
    EXPECT_GT(data.sounds.begin()->second->length(), 1.9f);
    GameObject& model = loaded->Instantiate(nullptr);
    auto* skin = model.GetComponentInChildren<SkinnedMeshRenderer>(true);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->bones.size(), 3u);
    EXPECT_NE(model.GetComponentInChildren<AudioSource>(true), nullptr);
    auto* body = model.transform().Find("Robot/Body");
    ASSERT_NE(body, nullptr);
    // The tap action is attached as itself, linked to the components other nodes declare.
    auto* button = body->gameObject().GetComponent<ChangeAnimButton>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->animID, 1);
    // Links are compared by address, as they must lead to components of this very instance: first
    // to one on the same node, then on to the Animator of the parent node.
    ASSERT_TRUE(button->changeAnimatorFloat);
    EXPECT_EQ(button->changeAnimatorFloat.TryGet(),
              body->gameObject().GetComponent<ChangeAnimatorFloat>());
    EXPECT_EQ(button->changeAnimatorFloat->animator.TryGet(),
              model.transform().Find("Robot")->gameObject().GetComponent<Animator>());
}

TEST_F(BundleLoaderTest, TapActionsGetTheirLinksAndAColliderFittedToTheirMesh) {
    ASSERT_EQ(LoadError(Write(tools::SampleBundle("booth")), "booth"), "");
    GameObject& model = loaded->Instantiate(nullptr);
    RunFrames(1);
    auto part = [&](const std::string& path) -> GameObject& {
        Transform* found = model.transform().Find("Booth/" + path);
        EXPECT_NE(found, nullptr) << path;
        return found->gameObject();
    };
    // The link declares no collider: a box around its 0.14 x 0.08 x 0.06 mesh.
    auto* fitted = part("LinkButton").GetComponent<BoxCollider>();
    ASSERT_NE(fitted, nullptr);
    EXPECT_NEAR(fitted->size.x, 0.14f, 1e-5f);
    EXPECT_NEAR(fitted->size.y, 0.08f, 1e-5f);
    EXPECT_NEAR(fitted->size.z, 0.06f, 1e-5f);
    // A box fitted here as well would make two colliders.
    EXPECT_EQ(part("NextButton").GetComponents<Collider>().size(), 1u); // its own, declared
    // The screen's player is attached after the frame's actions that name it.
    auto* screen = part("Frame/Screen").GetComponent<VideoPlayerControl>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(part("NextButton").GetComponent<ClickToPlayVideo>()->videoPlayerControl.TryGet(),
              screen);
    auto* play = part("Frame").GetComponent<SubToPlayVideo>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->buttonID, 1);
    // The player did not exist yet when this action was attached, so the link can be filled only
    // once the components of all nodes are there.
    EXPECT_EQ(play->videoPlayerControl.TryGet(), screen);
    // This link names a whole object and not a component, so it is compared with the GameObject
    // itself.
    EXPECT_EQ(part("HideButton").GetComponent<ClickToDisableObj>()->disableObj.front().TryGet(),
              &part("Banner"));
}

// Node trees a hostile file can draw: too deep for any walk of it, a node used twice (which
// multiplies the objects made from it), too many nodes for a frame. Each is refused while the
// model is read, by the tools as by the viewer; a tree at the depth limit is made without
// recursion.
TEST_F(BundleLoaderTest, HostileNodeTreesAreRefusedBeforeAnyObjectIsMade) {
    auto chain = [](int depth) {
        auto b = std::make_unique<GltfBuilder>();
        int parent = -1;
        for (int i = 0; i < depth; ++i) {
            parent = b->AddNode("n", parent);
        }
        return b;
    };
    auto rootTwice = [](int times) {
        auto b = std::make_unique<GltfBuilder>();
        b->AddNode("only", -1);
        for (int i = 1; i < times; ++i) {
            b->model().scenes[0].nodes.push_back(0);
        }
        return b;
    };
    auto siblings = [](int count) {
        auto b = std::make_unique<GltfBuilder>();
        const int root = b->AddNode("root", -1);
        for (int i = 0; i < count; ++i) {
            b->AddNode("leaf", root);
        }
        return b;
    };
    auto childTwice = [] {
        auto b = std::make_unique<GltfBuilder>();
        const int root = b->AddNode("root", -1);
        const int leaf = b->AddNode("leaf", root);
        b->model().nodes[static_cast<std::size_t>(root)].children.push_back(leaf);
        return b;
    };
    struct Case {
        std::string name;
        std::unique_ptr<GltfBuilder> model;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"257 deep", chain(257), "is 257 levels deep; a model's node tree may be at most 256"});
    cases.push_back({"30,000 deep", chain(30000), "30000 nodes; at most 20000"});
    cases.push_back(
        {"a root listed 100,000 times", rootTwice(100000), "lists node 0 more than once"});
    cases.push_back({"a root listed twice", rootTwice(2), "lists node 0 more than once"});
    cases.push_back({"a child listed twice", childTwice(), "node 1 is a child twice"});
    cases.push_back({"200,000 siblings", siblings(200000), "200001 nodes; at most 20000"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write({Manifest("m", "m.glb"), {"m.glb", c.model->WriteGlb()}});
        auto bundle = ContentBundle::LoadFromFile(path);
        try {
            bundle->ReadAsset("m");
            ADD_FAILURE() << "read";
        } catch (const BundleError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // At the depth limit, and many siblings of one name (made unique as " (1)", " (2)"...).
    for (auto& model : {chain(256), siblings(2000)}) {
        ASSERT_EQ(LoadError(Write({Manifest("m", "m.glb"), {"m.glb", model->WriteGlb()}}), "m"),
                  "");
        GameObject& made = loaded->Instantiate(nullptr);
        EXPECT_EQ(made.GetComponentsInChildren<Transform>(true).size(),
                  loaded->data().nodes.size() + 1);
        Object::Destroy(made);
        RunFrames(1);
    }
}

// A model of as many nodes as a model may have, made and destroyed: every object goes, every
// renderer with it, and the scene is as before (the teardown's time is bundle_bench's).
TEST_F(BundleLoaderTest, TheLargestModelIsDestroyedWhole) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    const int quad = b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m)));
    const int root = b.AddNode("root", -1);
    // A wide level under the root, each with a short branch, up to the limit; every other one
    // with a mesh.
    std::size_t wide = 0;
    std::size_t meshes = 0;
    for (; b.model().nodes.size() + 5 <= 20000; ++wide) {
        meshes += wide % 2;
        int parent = b.AddNode("wide", root, nullptr, nullptr, nullptr, wide % 2 ? quad : -1);
        for (int d = 0; d < 4; ++d) {
            parent = b.AddNode("branch", parent);
        }
    }
    ASSERT_EQ(LoadError(Write({Manifest("m", "m.glb"), {"m.glb", b.WriteGlb()}}), "m"), "");
    const std::size_t before = runtime->objectCount();
    GameObject& made = loaded->Instantiate(nullptr);
    EXPECT_EQ(runtime->objectCount(), before + loaded->data().nodes.size() + 1);
    EXPECT_GT(loaded->data().nodes.size(), 19990u);
    EXPECT_EQ(FindComponentsOfType<MeshRenderer>().size(), meshes);
    Object::Destroy(made);
    RunFrames(1);
    EXPECT_EQ(runtime->objectCount(), before);
    EXPECT_TRUE(FindComponentsOfType<MeshRenderer>().empty());
    // What stays goes on working: made again, and destroyed one by one.
    GameObject& again = loaded->Instantiate(nullptr);
    const auto children = again.transform().Find("root")->children();
    for (std::size_t i = 0; i < children.size(); i += 2) {
        Object::Destroy(children[i]->gameObject());
    }
    RunFrames(1);
    EXPECT_EQ(static_cast<std::size_t>(again.transform().Find("root")->childCount()), wide / 2);
    EXPECT_EQ(FindComponentsOfType<MeshRenderer>().size(), meshes);
    Object::Destroy(again);
    RunFrames(1);
    EXPECT_EQ(runtime->objectCount(), before);
}

TEST_F(BundleLoaderTest, BadDeclarationsAreLoadErrorsNamingTheNode) {
    struct Case {
        JsonValue components;
        std::string expected;
        bool onEmptyNode = false; // a node without a mesh
    };
    // Each case is refused for a reason of its own: an unknown kind, a file the bundle lacks, a
    // value of the wrong type, a tap action with no collider, a field the kind does not have.
    // Ignoring that last one would hide a misspelt name.
    const std::vector<Case> cases = {
        {JsonValue::array({{{"kind", "Teleporter"}}}),
         "node \"Quad\": unknown component \"Teleporter\""},
        {JsonValue::array({{{"kind", "AudioSource"}, {"clip", "none.wav"}}}), "does not hold"},
        {JsonValue::array({{{"kind", "SubToWeb"}, {"buttonID", "two"}, {"url", "x"}}}),
         "field 'buttonID' must be a whole number"},
        {JsonValue::array({{{"kind", "ClickToWeb"}, {"url", "https://example.org"}}}),
         "needs a BoxCollider", true},
        {JsonValue::array({{{"kind", "BoxCollider"}, {"colour", 1}}}), "unknown field 'colour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        GltfBuilder b;
        TexturedQuad(b, false);
        // Node 0 is the quad, and the empty node is its child. Without a mesh there is nothing to
        // fit a box to, so the tap action fails here although the booth's LinkButton gets its
        // collider unasked.
        const int node = c.onEmptyNode ? b.AddNode("Empty", 0) : 0;
        b.AddComponents(node, c.components);
        const std::string error =
            LoadError(Write({Manifest("m", "m.glb"), {"m.glb", b.WriteGlb()}}), "m");
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// The load waits for the meshes and the textures drawn as a base colour (or by no material);
// a texture only ever drawn as a normal, metallic-roughness, occlusion or emission map goes up
// after, and one that is both a base colour and another map goes with the first.
TEST_F(BundleLoaderTest, UploadsTheBaseColoursWithTheMeshesAndTheOtherMapsAfter) {
    ModelData data;
    for (int i = 0; i < 5; ++i) {
        data.textures.push_back(std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32));
    }
    ModelMesh mesh;
    mesh.primitives.push_back({std::make_shared<Mesh>(), 0});
    data.meshes.push_back(mesh);
    ModelMaterial a;
    a.baseColorMap.texture = 0;
    a.normalMap.texture = 1;
    a.occlusionMap.texture = 0;
    ModelMaterial b;
    b.metallicRoughnessMap.texture = 2;
    b.emissiveMap.texture = 3;
    data.materials = {a, b}; // texture 4 is no material's
    auto textures = [&](const std::vector<GpuUploads::Item>& items) {
        std::vector<const Texture*> found;
        for (const auto& item : items) {
            if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&item)) {
                found.push_back(t->get());
            }
        }
        return found;
    };
    const auto first = data.UploadItems();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Mesh>>(first[0])); // meshes first
    EXPECT_EQ(textures(first),
              (std::vector<const Texture*>{data.textures[0].get(), data.textures[4].get()}));
    EXPECT_EQ(textures(data.UploadItems(true)),
              (std::vector<const Texture*>{data.textures[1].get(), data.textures[2].get(),
                                           data.textures[3].get()}));
    EXPECT_EQ(data.UploadItems(true).size(), 3u); // no meshes
}

// One warm-up for each way the model's meshes are drawn: a material drawn rigid and skinned is
// two, a mesh drawn by two nodes or a second primitive with the same material and streams is
// one, a primitive without a material takes the default one, and a mesh with vertex colours
// is drawn another way than one without.
TEST_F(BundleLoaderTest, WarmsEachWayTheModelsMeshesAreDrawnOnce) {
    auto data = std::make_shared<ModelData>();
    auto plain = std::make_shared<Mesh>(*Mesh::Quad());
    auto coloured = std::make_shared<Mesh>(*Mesh::Quad());
    coloured->colors.assign(coloured->vertices.size(), Color::white());
    auto skinnedMesh = std::make_shared<Mesh>(*Mesh::Quad());
    skinnedMesh->bindposes.assign(2, Matrix4x4(1.0f));
    ModelMesh a;
    a.primitives = {{plain, 0}, {std::make_shared<Mesh>(*plain), 0}, {coloured, 0}, {plain, -1}};
    ModelMesh b;
    b.primitives = {{skinnedMesh, 0}};
    data->meshes = {a, b};
    data->materials.resize(1);
    ModelNode first;
    first.mesh = 0;
    ModelNode again = first;
    ModelNode skinned;
    skinned.mesh = 1;
    skinned.skin = 0;
    data->nodes = {first, again, skinned};
    data->roots = {0, 1, 2};
    ModelSkin skin;
    skin.joints = {0, 1};
    data->skins = {skin};
    ModelAsset asset("m", data);
    std::vector<std::tuple<const Mesh*, bool>> ways;
    const Material* material = nullptr;
    std::set<const Material*> materials;
    for (const auto& w : asset.Warmups()) {
        ASSERT_TRUE(w->mesh && w->material);
        ways.emplace_back(w->mesh.get(), w->skinned);
        materials.insert(w->material.get());
        if (w->mesh == plain && !material) {
            material = w->material.get();
        }
    }
    EXPECT_EQ(ways, (std::vector<std::tuple<const Mesh*, bool>>{{plain.get(), false},
                                                                {coloured.get(), false},
                                                                {plain.get(), false},
                                                                {skinnedMesh.get(), true}}));
    EXPECT_EQ(materials.size(), 2u); // the file's one and the default
    // The instances draw with the very materials warmed.
    GameObject& model = asset.Instantiate();
    const auto* renderer = model.GetComponentInChildren<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->material().get(), material);
}

} // namespace
} // namespace lumora
