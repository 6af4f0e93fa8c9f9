// lumora-targets: builds the tracker's target database from a folder of pictures, shows what a
// database holds, and paints seeded sample pictures.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRating.h"

using namespace lumora;

// Offers three subcommands over the target library: build turns a folder into a database file,
// info prints what such a file holds, and generate writes one painted picture. Options are first
// bound to local variables, the parse then fills them, and one branch does the work. A
// TargetDatabaseError or OpenCV exception from that branch ends as a message on standard error and
// exit status 1.
int main(int argc, char** argv) {
    CLI::App cli{"Lumora target database tool"};
    cli.require_subcommand(1);

    auto* build = cli.add_subcommand("build", "Build a target database from a folder of pictures");
    std::string dir, output;
    // The default comes from the library's own options, so a build without --features uses the
    // same count as other code that leaves the field alone.
    int features = TargetDatabaseOptions{}.featuresPerTarget;
    build->add_option("DIR", dir, "Folder of .png/.jpg pictures, each with an optional NAME.json")
        ->required();
    build->add_option("-o,--output", output, "Database file to write")->required();
    // Both ends are allowed: 50 and 5000 pass, while 49 stops at the parse before any picture is
    // read.
    build->add_option("--features", features, "Features per target")->check(CLI::Range(50, 5000));

    auto* info = cli.add_subcommand("info", "List the targets of a database");
    std::string file;
    info->add_option("FILE", file, "Database file")->required();

    auto* generate = cli.add_subcommand("generate", "Paint a seeded sample picture");
    uint64_t seed = 1;
    int width = 400, height = 300;
    std::string picture;
    double grain = 2.0;
    generate->add_option("--grain", grain, "Grey levels of grain (0: none, smaller files)")
        ->check(CLI::Range(0.0, 20.0));
    generate->add_option("--seed", seed, "Seed of the picture");
    generate->add_option("--width", width)->check(CLI::Range(64, 4096));
    generate->add_option("--height", height)->check(CLI::Range(64, 4096));
    generate->add_option("-o,--output", picture, "PNG or JPEG file to write")->required();

    CLI11_PARSE(cli, argc, argv);
    try {
        // A subcommand converts to true once it was given on the command line. As exactly one is
        // required, exactly one of these branches runs.
        if (*build) {
            TargetDatabaseOptions options;
            options.featuresPerTarget = features;
            const TargetDatabase db = TargetDatabase::BuildFromDirectory(dir, options);
            // A picture rated 0 would never be found; the database is not written with it.
            bool refused = false;
            // Goes through all ratings before giving up, so a single run names every refused
            // picture and not just the first.
            for (const TargetRating& rating : RateTargets(db)) {
                if (rating.rating == 0) {
                    std::fprintf(stderr, "lumora-targets: %s: rated 0 for tracking: %s\n",
                                 rating.name.c_str(), rating.reason.c_str());
                    refused = true;
                }
            }
            if (refused) {
                // Leaves before Save, so this run does not touch a database already at the output
                // path.
                return 1;
            }
            db.Save(output);
            // MB means a million bytes here: 2,500,000 bytes print as 2.5.
            std::printf("%s: %d targets, %zu features, %.1f MB in memory\n", output.c_str(),
                        db.size(), db.descriptors().size(), db.MemoryBytes() / 1e6);
        } else if (*info) {
            const TargetDatabase db = TargetDatabase::Load(file);
            std::printf("%s: %d targets, %zu features, %.1f MB in memory\n", file.c_str(),
                        db.size(), db.descriptors().size(), db.MemoryBytes() / 1e6);
            for (const TargetRecord& t : db.targets()) {
                std::printf("  %-24s %.3f m wide  %dx%d px  %u features  %zu buttons\n",
                            t.name.c_str(), t.widthMetres, t.imageSize.width, t.imageSize.height,
                            t.featureCount, t.buttons.size());
                for (const VirtualButtonRegion& b : t.buttons) {
                    std::printf("    button %-16s [%.3f, %.3f, %.3f, %.3f]\n", b.name.c_str(),
                                b.rect.x, b.rect.y, b.rect.width, b.rect.height);
                }
            }
        } else if (*generate) {
            const cv::Mat image = PictureGenerator::Picture(seed, {width, height}, grain);
            // OpenCV picks the format from the file extension. A failed write returns false and is
            // reported here, while an extension with no encoder throws and reaches the
            // cv::Exception handler below.
            if (!cv::imwrite(picture, image)) {
                std::fprintf(stderr, "lumora-targets: cannot write %s\n", picture.c_str());
                return 1;
            }
        }
    } catch (const TargetDatabaseError& e) {
        std::fprintf(stderr, "lumora-targets: %s\n", e.what());
        return 1;
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumora-targets: %s\n", e.what());
        return 1;
    }
    return 0;
}
