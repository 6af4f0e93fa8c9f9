/*
 * Condenses a run into a short text block by reading the trace events once, in order, and joining
 * the result with the facts handed in. The pass collects markers, contents, videos and
 * screenshots; the lines are then appended one after another to a single string. It keeps no state
 * between calls.
 */
#include "RunSummary.h"

#include <cstdio>
#include <map>

#include "TraceText.h"

namespace lumora::app {
namespace {

// Finds a field by name and returns its text. A missing field and one that holds something other
// than a string both come back empty.
std::string Field(const TraceEvent& event, const std::string& key) {
    for (const auto& [name, value] : event.fields) {
        if (name == key) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                return *text;
            }
        }
    }
    return {};
}

// The content kinds as a person names them.
std::string KindWords(const std::string& kind) {
    static const std::map<std::string, std::string> words = {
        {"LoadVideo", "a video"},
        {"LoadVideoAlpha", "a video with transparency"},
        {"LoadModel", "a 3D model"},
        {"LoadVideoModel", "a 3D model with a video"},
    };
    const auto it = words.find(kind);
    return it == words.end() ? kind : it->second;
}

void Line(std::string& out, const char* key, const std::string& value) {
    char head[32];
    // Pads the key to 15 characters so that the colons line up; a longer key would push its own
    // colon to the right.
    std::snprintf(head, sizeof head, "  %-15s: ", key);
    out += head + OneLineText(value) + "\n";
}

// Searches the list before adding, which keeps the order of first appearance.
void AddUnique(std::vector<std::string>& list, const std::string& item) {
    for (const auto& existing : list) {
        if (existing == item) {
            return;
        }
    }
    list.push_back(item);
}

} // namespace

std::string RunSummary(const RunFacts& facts, const std::vector<TraceEvent>& events) {
    std::vector<std::string> seen;
    std::vector<std::string> shown;
    std::vector<std::string> screenshots;
    std::string spawned; // the marker and kind of the content being loaded
    int videos = 0;
    for (const TraceEvent& event : events) {
        // Any status but no_pose counts as seen, limited included.
        if (event.name == "target_status" && Field(event, "status") != "no_pose") {
            AddUnique(seen, Field(event, "target"));
        } else if (event.name == "content_spawned") {
            // Kept until the next spawn, because content_shown is credited to the latest one:
            // marker "m1" with kind LoadModel becomes "m1 (a 3D model)".
            spawned = Field(event, "marker") + " (" + KindWords(Field(event, "kind")) + ")";
        } else if (event.name == "content_shown" && !spawned.empty()) {
            AddUnique(shown, spawned);
        } else if (event.name == "video_started") {
            // Counts starts, not different videos: one that starts twice adds two.
            ++videos;
        } else if (event.name == "screenshot") {
            screenshots.push_back(Field(event, "path"));
        }
    }
    const auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (const auto& item : list) {
            out += (out.empty() ? "" : ", ") + item;
        }
        return out;
    };

    char outcome[96];
    std::snprintf(outcome, sizeof outcome, " in %.1f s (%lld frames)", facts.seconds, facts.frames);
    std::string out = "\nLumora " + facts.version + "\n";
    // Reads like "completed in 12.3 s (740 frames)"; a failure text takes the place of
    // "completed".
    Line(out, "result", (facts.failure.empty() ? "completed" : facts.failure) + outcome);
    Line(out, "backend", facts.backend + (facts.embedded ? " (embedded development backend)" : ""));
    Line(out, "markers from", facts.tracker);
    Line(out, "seen", seen.empty() ? "no marker" : joined(seen));
    std::string content = shown.empty() ? "nothing" : joined(shown);
    if (videos > 0) {
        content +=
            videos == 1 ? "; a video played" : "; " + std::to_string(videos) + " videos played";
    }
    Line(out, "shown", content);
    for (const auto& path : screenshots) {
        Line(out, "picture", path);
    }
    Line(out, "version check",
         facts.versionChecked ? std::string("passed")
                              : "not passed" + (facts.versionCheckNote.empty()
                                                    ? std::string()
                                                    : " (" + facts.versionCheckNote + ")"));
    if (facts.exceptions > 0) {
        Line(out, "exceptions", std::to_string(facts.exceptions) + " (see the log)");
    }
    if (facts.writeFailures > 0) {
        Line(out, "write failures",
             std::to_string(facts.writeFailures) + " (first: " + facts.firstWriteFailure + ")");
    }
    if (!facts.soundFile.empty()) {
        Line(out, "sound", facts.soundFile);
    }
    Line(out, "trace", facts.tracePath + " (" + std::to_string(events.size()) + " events)");
    Line(out, "log", facts.logPath);
    return out;
}

} // namespace lumora::app
