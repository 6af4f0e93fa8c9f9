/*
 * Queues the statuses a script sets and applies them in order on Update, passing them to the
 * scripted tracker once the scene has the target.
 */
#include "platform/ar/cloud/ScriptedCloudRecognition.h"

#include <algorithm>

#include "platform/ar/TrackerManager.h"
#include "platform/engine/Trace.h"

namespace lumora {

ScriptedCloudRecognition::ScriptedCloudRecognition(std::shared_ptr<ScriptedTracker> tracker)
    : tracker_(std::move(tracker)) {}

void ScriptedCloudRecognition::SetStatus(const std::string& name, TrackingStatus status) {
    pending_.emplace_back(name, status);
}

void ScriptedCloudRecognition::Update(CloudRecognizer& scene) {
    // Taken out whole, so statuses put back to wait go into pending_ without disturbing the list
    // being walked; they are tried again on the next Update.
    auto pending = std::move(pending_);
    pending_.clear();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto& [name, status] = pending[i];
        if (scene.FindTarget(name)) {
            tracker_->SetStatus(name, status);
            continue;
        }
        if (!IsFoundStatus(status)) {
            // Gone before it was recognised: what waited for it goes too.
            std::erase_if(pending_, [&name](const auto& p) { return p.first == name; });
            continue;
        }
        if (!scanning_) {
            pending_.push_back(pending[i]); // in view, but nobody is looking yet
            continue;
        }
        // If the scene makes no object, the status is dropped and not queued again.
        if (scene.EnableTarget(name, kWidthMetres)) {
            Trace::Emit("cloud_answer", {{"target", name},
                                         {"version", std::string()},
                                         {"status", static_cast<std::int64_t>(200)}});
            tracker_->SetStatus(name, status);
        }
    }
}

} // namespace lumora
