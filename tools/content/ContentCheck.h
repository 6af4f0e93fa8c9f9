#pragma once

#include <string>
#include <vector>

namespace lumora::tools {

// What a content check found about one file of a content folder.
struct ContentFinding {
    enum class Level { Note, Warning, Error };
    Level level = Level::Note;
    std::string file; // relative to the content folder
    std::string message;
};

struct ContentCheckOptions {
    // Where each target picture's feature preview goes (FOLDER/targets/NAME.features.png and
    // FOLDER/cloud/NAME.features.png); none are written when empty. A check never writes inside
    // the folder it checks: a previews folder there is refused.
    std::string previewFolder;
};

struct ContentCheckReport {
    std::vector<ContentFinding> findings;
    int errors() const;
    int warnings() const;
    // 0 clean, 1 warnings only, 2 errors.
    int exitStatus() const;
};

// Checks a development backend's content folder the way the app will meet it: every record read
// by the app's own record code, every file it names, every video opened by the app's player,
// every target picture rated for tracking, and every link between targets, offline codes and
// records. Starts a run of its own for the player, so no run may be going. Reads only what lies
// in the folder: an entry that is a link to outside it is skipped, with a finding saying so.
ContentCheckReport CheckContent(const std::string& dir, const ContentCheckOptions& options = {});

std::string LevelName(ContentFinding::Level level);
// One finding as a JSON object on one line.
std::string ToJsonLine(const ContentFinding& finding);

} // namespace lumora::tools
