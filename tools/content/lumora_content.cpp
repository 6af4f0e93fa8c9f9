// lumora-content: checks a content folder of the development backend before it goes live.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "ContentCheck.h"

using namespace lumora;

// Turns the command line into one CheckContent call, prints its findings in the report's order and
// hands the report's verdict back as the process exit status. Findings and summary go to stdout,
// as text or as JSON lines, and nothing is printed until the whole check has returned.
int main(int argc, char** argv) {
    CLI::App cli{"Lumora content tool"};
    cli.require_subcommand(1);
    auto* check = cli.add_subcommand(
        "check", "Check a content folder: records, files, videos, target pictures and links");
    std::string dir;
    bool json = false;
    std::string previews;
    bool noPreviews = false;
    check->add_option("DIR", dir, "The backend's content folder")->required();
    check->add_flag("--json", json, "One JSON object per finding, then a summary line");
    check->add_option("--previews", previews,
                      "Write each target picture's feature preview into this folder "
                      "(targets/NAME.features.png, cloud/NAME.features.png); never inside DIR");
    check->add_flag("--no-previews", noPreviews, "No previews (the default without --previews)");
    check->footer("Exit status: 0 clean, 1 warnings, 2 errors.");
    // Returns from main on --help or a bad command line, with CLI11's own exit code, so the 0 to 2
    // statuses hold only once parsing succeeds.
    CLI11_PARSE(cli, argc, argv);

    tools::ContentCheckOptions options;
    // --no-previews wins when both options are given, since an empty folder turns previews off.
    options.previewFolder = noPreviews ? std::string() : previews;
    const tools::ContentCheckReport report = tools::CheckContent(dir, options);
    for (const auto& finding : report.findings) {
        if (json) {
            std::printf("%s\n", tools::ToJsonLine(finding).c_str());
        } else {
            // Pads the level to seven columns so that the file names line up.
            std::printf("%-7s %s: %s\n", tools::LevelName(finding.level).c_str(),
                        finding.file.c_str(), finding.message.c_str());
        }
    }
    if (json) {
        std::printf("{\"summary\":{\"errors\":%d,\"warnings\":%d,\"exit\":%d}}\n", report.errors(),
                    report.warnings(), report.exitStatus());
    } else {
        // With 0 errors and 3 warnings the status is 1, so "(clean)" is left off.
        std::printf("\n%s: %d errors, %d warnings%s\n", dir.c_str(), report.errors(),
                    report.warnings(), report.exitStatus() == 0 ? " (clean)" : "");
    }
    return report.exitStatus();
}
