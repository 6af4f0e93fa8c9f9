/*
 * Builds the main scene's marker road for the tracking tests and gives them the means to drive it:
 * scripted tracking reports, served backend answers and content whose activation can be held back.
 * RoadTest's constructor points the backend and probe addresses at the test server, creates and
 * links the components, then runs a frame. Its spawner prefabs come from HeldTemplate, so Shown()
 * can cast the loaded content to HeldContent. Activation goes straight on to the base class or,
 * while hold is set, waits for Show().
 */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "HttpEngineTest.h"
#include "PanelTrace.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "backend/MarkerDataPoster.h"
#include "cache/MarkerLoader.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentMediaControl.h"
#include "content/ContentSpawner.h"
#include "content/ContentTestSupport.h"
#include "context/UserData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/UI.h"
#include "tracking/CloudTargetHandler.h"
#include "tracking/ImageTargetHandler.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora::test {

// Content that is shown at once, or, while `hold` is set, only when the test says so: the
// window in which a target can be lost while its content still loads.
class HeldContent : public BaseLoadedAsset {
public:
    // Read when content activates, so clearing it later does not release content that is already
    // waiting; only Show() does.
    static inline ClassValue<bool> hold{false};

    // Tests the stored callback itself, so content held with an empty callback would read as not
    // waiting.
    bool Waiting() const { return static_cast<bool>(pending_); }
    void Show() {
        // The callback is taken out and the member cleared before activation goes on, so code run
        // by the callback already finds the content no longer waiting. The explicit reset is
        // needed because a moved-from callback is not guaranteed to be empty.
        auto onActivated = std::move(pending_);
        pending_ = nullptr;
        // The qualified call skips the override below, which would park the callback again while
        // hold is still set.
        BaseLoadedAsset::OnActivate(std::move(onActivated));
    }

    std::string GetTypeName() const override { return "HeldContent"; }

protected:
    void OnActivate(Callback onActivated) override {
        // While held, neither the base activation nor the callback runs, so the processor goes on
        // treating the content as loading.
        if (hold.get()) {
            pending_ = std::move(onActivated);
            return;
        }
        BaseLoadedAsset::OnActivate(std::move(onActivated));
    }

private:
    // Destroying waiting content drops this callback without calling it.
    Callback pending_;
};

// The name is copied into the factory, which runs later, whenever the template is spawned, and
// builds a new object tree each time.
inline Template HeldTemplate(const std::string& name) {
    return Template{name, [name](Transform* parent) -> GameObject& {
                        GameObject& root = GameObject::Create(name, parent);
                        auto& asset = root.AddComponent<HeldContent>();
                        auto& media = root.AddComponent<ContentMediaControl>();
                        // A child of the content's root, so it is destroyed together with the
                        // content.
                        asset.loadingCanvas = MakeLoadingDisplay(root.transform());
                        asset.contentMediaControl = media;
                        return root;
                    }};
}

// A marker answer as the backend sends it: a marker without files to fetch, a plain video
// unless said otherwise.
inline std::string OfflineAnswer(const std::string& code, const std::string& folder,
                                 const std::string& lockScreen = "notlock",
                                 const std::string& type = "video_mp4") {
    // The arguments are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes. The folder serves as marker name too: OfflineAnswer("OFF", "other") describes a
    // marker "other" in folder "other" with offline code "OFF".
    return R"({"msg": "success", "marker_data": {"id": 5, "marker_name": ")" + folder +
           R"(", "type": ")" + type + R"(", "folder_name": ")" + folder +
           R"(", "mode": "offline", "offline_code": ")" + code + R"(", "lock_screen": ")" +
           lockScreen + R"("}})";
}

// The same for an online marker, identified by its cloud target's name.
inline std::string OnlineAnswer(const std::string& targetId, const std::string& folder,
                                const std::string& lockScreen = "notlock",
                                const std::string& type = "video_mp4") {
    // Carries a target_id in place of the offline code, and id 8 instead of 5, so the two kinds of
    // answer can be told apart.
    return R"({"msg": "success", "marker_data": {"id": 8, "marker_name": ")" + folder +
           R"(", "type": ")" + type + R"(", "folder_name": ")" + folder +
           R"(", "mode": "online", "target_id": ")" + targetId + R"(", "lock_screen": ")" +
           lockScreen + R"("}})";
}

// The main scene's marker road without its screens: user context, cloud scanning, marker
// poster, spawner (every type makes held content), processor with its downloader, content lock
// and the controller, against a test server that answers the probe and the view counter.
class RoadTest : public HttpEngineTest {
protected:
    static constexpr const char* kOfflinePath = "/v2/api/mobile_add_log_by_marker_offline";
    static constexpr const char* kOnlinePath = "/v2/api/mobile_add_log_by_marker";

    RoadTest() {
        server.Serve("/probe", TestReply::Status(200));
        server.Serve("/v2/api/plus_view", TestReply::Body("{}"));
        // The addresses are set before the components exist, so none of them can start with
        // another one.
        BackendSettings::backendBaseUrl = server.Url("");
        InternetChecker::connectivityProbeUrl = server.Url("/probe");
        settings = std::make_shared<AppSettings>();
        {
            // Fields are assigned after AddComponent, so the components may set themselves up only
            // when the block ends and all the links are in place.
            BuildScope scope;
            GameObject::Create("UserData").AddComponent<UserData>().userSettings = settings;
            cloud = &GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
            poster = &GameObject::Create("MarkerDataPoster").AddComponent<MarkerDataPoster>();
            spawner = &GameObject::Create("ContentSpawner").AddComponent<ContentSpawner>();
            spawner->loadVideoPrefab = HeldTemplate("VideoContent");
            spawner->loadVideoAlphaPrefab = HeldTemplate("AlphaContent");
            spawner->loadModelPrefab = HeldTemplate("ModelContent");
            spawner->loadVideoModelPrefab = HeldTemplate("VideoModelContent");
            GameObject& processorObject = GameObject::Create("MarkerDataProcessor");
            // No field links the loader to the processor, so it has to sit on the same object.
            processorObject.AddComponent<MarkerLoader>();
            processor = &processorObject.AddComponent<MarkerDataProcessor>();
            lock = &GameObject::Create("LockContentHandler").AddComponent<LockContentHandler>();
            lock->onLock = GameObject::Create("OnLock").transform();
            lock->clearLockButton = GameObject::Create("ClearLockButton").AddComponent<Button>();
            lock->rotateButton = GameObject::Create("RotateButton").AddComponent<Button>();
            control = &GameObject::Create("SceneControl").AddComponent<MainSceneControl>();
            control->markerDataProcessor = *processor;
            control->contentSpawner = *spawner;
            control->cloudBehave = *cloud;
        }
        RunFrames(1); // the poster joins the emergency event on its first frame
    }

    // A packaged image target as the main scene has one.
    ImageTargetHandler& AddTarget(const std::string& name, const std::string& code) {
        // Declared outside the block because the build scope must close before the frame runs,
        // while the handler is still needed for the return.
        ImageTargetHandler* handler = nullptr;
        {
            BuildScope scope;
            GameObject& object = GameObject::Create(name);
            object.AddComponent<TrackedImage>().TrackableName = name;
            object.AddComponent<ObjectTrackableEventHandler>();
            GameObject& content = GameObject::Create("target", &object.transform());
            handler = &object.AddComponent<ImageTargetHandler>();
            handler->offlineMarkerID = code;
            handler->target = content;
        }
        RunFrames(1);
        return *handler;
    }

    // Reported at the next tracking update, as a tracker would.
    void See(const std::string& target, TrackingStatus status) {
        // The scripted driver is installed on the first report and reused afterwards, so tests
        // that never call See() run without it.
        if (!tracker) {
            tracker = std::make_shared<ScriptedTracker>();
            TrackerManager::Instance().SetDriver(tracker);
        }
        tracker->SetStatus(target, status);
        RunFrames(1);
    }

    // Serving a path again replaces its earlier reply, so a test can change the answer between two
    // scans.
    void ServeOffline(const std::string& body) {
        server.Serve(kOfflinePath, TestReply::Body(body, "application/json"));
    }
    void ServeOnline(const std::string& body) {
        server.Serve(kOnlinePath, TestReply::Body(body, "application/json"));
    }

    // A tracked target made from a cloud target template, as the cloud service makes one.
    CloudTargetHandler& AddCloudTarget(const std::string& name) {
        CloudTargetHandler* handler = nullptr;
        {
            BuildScope scope;
            // Only the scene object's name gets the prefix; the trackable keeps the bare name.
            GameObject& object = GameObject::Create("Cloud " + name);
            object.AddComponent<TrackedImage>().TrackableName = name;
            object.AddComponent<ObjectTrackableEventHandler>();
            GameObject& content = GameObject::Create("target", &object.transform());
            handler = &object.AddComponent<CloudTargetHandler>();
            handler->target = content;
        }
        RunFrames(1);
        return *handler;
    }

    // Null when nothing is loaded and also when the content is of another type. The lookup is made
    // afresh on each call, because a kept pointer would dangle once the content is replaced.
    HeldContent* Shown() { return dynamic_cast<HeldContent*>(spawner->CurrentLoaded().TryGet()); }
    // Loaded content alone is not enough, since the object appears before its files are there; the
    // processor has to be finished too.
    bool ContentShown() {
        return RunUntil([&] { return Shown() && processor->IsFinishedProcessing(); });
    }

    // Where a line sits in the engine log, or npos.
    static std::size_t LogIndex(const std::string& fragment) {
        // Gives the first matching line, so a test that repeats an action should clear the history
        // in between.
        const auto& history = Debug::History();
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (history[i].message.find(fragment) != std::string::npos) {
                return i;
            }
        }
        return std::string::npos;
    }
    // Counts log lines, not occurrences: a line that contains the fragment twice adds one.
    static std::size_t LogCount(const std::string& fragment) {
        std::size_t count = 0;
        for (const auto& entry : Debug::History()) {
            count += entry.message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Members are constructed before the constructor body runs, so the trace is in place while the
    // scene is being built.
    PanelTrace panel;
    std::shared_ptr<AppSettings> settings;
    // These pointers do not own anything: the components belong to their scene objects and must
    // not be used once those are destroyed.
    CloudRecognizer* cloud = nullptr;
    MarkerDataPoster* poster = nullptr;
    ContentSpawner* spawner = nullptr;
    MarkerDataProcessor* processor = nullptr;
    MainSceneControl* control = nullptr;
    LockContentHandler* lock = nullptr;
    std::shared_ptr<ScriptedTracker> tracker;
};

} // namespace lumora::test
