// lumora-bundle: packs glTF 2.0 models into content bundles and checks them with the viewer's
// own loader, lists what a bundle holds, and writes the sample content's bundles.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "SampleModels.h"
#include "content/BundleContentKinds.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/bundle/ModelSummary.h"

using namespace lumora;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    // Binary mode keeps line ends from being translated on Windows, and the stream-buffer iterator
    // passes on whitespace and zero bytes that formatted reading would skip.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A model file, or a folder whose .glb/.gltf files are the assets, every regular file under it
// going into the bundle under its relative path.
std::vector<BundleWriter::Entry> Collect(const fs::path& input) {
    BundleManifest manifest;
    std::vector<BundleWriter::Entry> entries;
    auto asAsset = [&](const std::string& relative) {
        const fs::path p(relative);
        const std::string ext = p.extension().string();
        // The comparison is case-sensitive, so "Fox.GLB" is packed but does not become an asset,
        // while "fox.glb" becomes the asset "fox".
        if (ext == ".glb" || ext == ".gltf") {
            manifest.assets.push_back({p.stem().string(), relative, {}});
        }
    };
    if (fs::is_regular_file(input)) {
        const std::string name = input.filename().string();
        entries.push_back({name, ReadBytes(input)});
        asAsset(name);
    } else if (fs::is_directory(input)) {
        for (const auto& item : fs::recursive_directory_iterator(input)) {
            // is_regular_file follows links, so the second test is what leaves out links to files.
            if (!item.is_regular_file() || item.is_symlink()) {
                continue;
            }
            // The generic form has forward slashes on every platform; the manifest comparison and
            // the search for '/' below depend on it.
            const std::string relative = fs::relative(item.path(), input).generic_string();
            // A manifest already in the folder is passed over because a fresh one is inserted at
            // the end; keeping it would give the bundle two entries with one path.
            if (relative == BundleManifest::kPath) {
                continue;
            }
            entries.push_back({relative, ReadBytes(item.path())});
            // Models in subfolders travel as plain files: "fox.glb" is an asset, "parts/wheel.glb"
            // is not.
            if (relative.find('/') == std::string::npos) {
                asAsset(relative);
            }
        }
    } else {
        throw BundleError(input.string() + " is neither a model file nor a folder");
    }
    // Also reached when the models lie solely in subfolders.
    if (manifest.assets.empty()) {
        throw BundleError(input.string() + " holds no .glb or .gltf model");
    }
    const std::string json = manifest.ToJson();
    // Built after the walk, when the asset list is complete, yet placed ahead of the other
    // entries.
    entries.insert(entries.begin(),
                   {BundleManifest::kPath, std::vector<std::uint8_t>(json.begin(), json.end())});
    return entries;
}

// Loads every asset the way the viewer does; throws what the viewer would refuse.
void Validate(const std::string& file) {
    auto bundle = ContentBundle::LoadFromFile(file);
    for (const auto& asset : bundle->manifest().assets) {
        // The loaded model is thrown away; what counts is whether reading it throws.
        bundle->ReadAsset(asset.name);
    }
}

void Info(const std::string& file) {
    auto bundle = ContentBundle::LoadFromFile(file);
    std::printf("bundle %s: %zu assets\n", file.c_str(), bundle->manifest().assets.size());
    for (const auto& asset : bundle->manifest().assets) {
        const ModelData data = bundle->ReadAsset(asset.name);
        std::printf("asset %s (%s): %zu nodes, %zu triangles, %zu textures, %zu skins\n",
                    asset.name.c_str(), asset.model.c_str(), data.nodes.size(),
                    data.TriangleCount(), data.textures.size(), data.skins.size());
        for (const ModelMesh& mesh : data.meshes) {
            std::size_t triangles = 0;
            for (const auto& p : mesh.primitives) {
                triangles += p.mesh->triangleCount();
            }
            std::printf("  mesh %s: %zu primitives, %zu triangles\n", mesh.name.c_str(),
                        mesh.primitives.size(), triangles);
        }
        const ModelSummary summary = ModelSummary::Of(data);
        for (const std::string& line : summary.lines) {
            std::printf("  %s\n", line.c_str());
        }
        for (const std::string& warning : summary.warnings) {
            std::printf("  warning: %s\n", warning.c_str());
        }
        // Goes by index because PathOf takes the node's number.
        for (std::size_t i = 0; i < data.nodes.size(); ++i) {
            for (const ComponentDeclaration& d : data.nodes[i].components) {
                std::printf("  component %s on %s\n", d.kind.c_str(),
                            data.PathOf(static_cast<int>(i)).c_str());
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Lumora content bundle tool"};
    // Exactly one subcommand per run, which is why pack and sample can share `output`.
    cli.require_subcommand(1);
    auto* pack = cli.add_subcommand("pack", "Pack a model or a folder into a bundle and check it");
    std::string input;
    std::string output;
    pack->add_option("MODEL", input, "A .glb or .gltf file, or a folder of them")->required();
    pack->add_option("-o,--output", output, "Bundle file to write")->required();
    auto* info =
        cli.add_subcommand("info", "List a bundle's assets, meshes, animations, components");
    std::string file;
    info->add_option("FILE", file, "Bundle file")->required();
    auto* sample = cli.add_subcommand("sample", "Write a sample content bundle");
    std::string name;
    int benchTriangles = 50000;
    int benchTexture = 2600;
    sample->add_option("NAME", name, "robot, kiosk, booth, gallery or bench")->required();
    sample->add_option("-o,--output", output, "Bundle file to write")->required();
    sample->add_option("--triangles", benchTriangles, "Triangles of the bench model");
    sample->add_option("--texture", benchTexture, "Picture size of the bench model");
    // Returns from main by itself on a bad command line or a request for help, so nothing below
    // runs then.
    CLI11_PARSE(cli, argc, argv);

    // Called ahead of the branches, so Validate and Info load bundles with the kinds registered.
    RegisterBundleContentKinds();
    try {
        if (*pack) {
            // Collect finishes before Write is entered, so an input without a model is rejected
            // before the output file is touched.
            BundleWriter::Write(output, Collect(input));
            try {
                Validate(output);
            } catch (...) {
                // Takes away a bundle the loader refused, then passes the same exception on to the
                // outer handler for its message.
                fs::remove(output);
                throw;
            }
            std::printf("packed %s\n", output.c_str());
        } else if (*info) {
            Info(file);
        } else if (*sample) {
            // "bench" is picked out first because SampleBundle throws on that name. The two size
            // options matter in this case alone.
            BundleWriter::Write(output, name == "bench"
                                            ? tools::BenchBundle(benchTriangles, benchTexture)
                                            : tools::SampleBundle(name));
            // Reads the written file back, so a sample the loader refuses ends in the error
            // message and exit code 1.
            Validate(output);
            std::printf("wrote %s\n", output.c_str());
        }
    } catch (const std::exception& e) {
        // Errors go to stderr, apart from the listing on stdout, and the exit code tells scripts
        // of the failure.
        std::fprintf(stderr, "lumora-bundle: %s\n", e.what());
        return 1;
    }
    return 0;
}
