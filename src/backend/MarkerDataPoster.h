#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "context/SceneRoad.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

class MarkerData;

// The form of the last log post; every field reads "null" until the first post.
struct MarkerPostData {
    std::string TargetID = "null";
    std::string Uid = "null";
    std::string Platform = "null";
    std::string Activity = "null";
    std::string Other = "null";
};

// What the backend said in its last error answer.
struct MarkerErrorCallBackMsg {
    std::string ReasonMsg;
    std::string CallbackType;
    std::string MessageText;
};

// Posts marker log entries to the content backend and hands the answer's marker record to the
// caller; counts views (the scene's view counter). At most one online and one offline log post
// run at a time: a new post of a kind stops the running one, which then never calls back. A
// post that fails at the network level cancels what the scene's controller shows.
class MarkerDataPoster : public Component, public IViewCounter {
public:
    using MarkerCallback = std::function<void(std::shared_ptr<MarkerData>)>;

    static inline ClassValue<Ref<MarkerDataPoster>> Instance{};

    MarkerErrorCallBackMsg currentMarkerErrorCallBack;
    MarkerPostData currentMarkerPostData;
    Coroutine postOnline;
    Coroutine postOffline;

    void PostOnlineMarkerData(const std::string& markerId, const std::string& activity,
                              MarkerCallback callback);
    void PostOfflineMarkerData(const std::string& markerId, const std::string& activity,
                               MarkerCallback callback);
    void PostMarkerViewCount(std::int32_t id) override;
    // Logs an activity (a capture, a recording, a share) of the current marker through the
    // scene's poster, on the road of its mode; nothing without a current marker or a poster.
    static void PostCurrentMarkerActivity(const std::string& activity);
    // Stops both log posts (the emergency lost event).
    void StopAllPosting();

    std::string GetTypeName() const override { return "MarkerDataPoster"; }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    Task<> PostMarkerData(bool online, std::string markerId, std::string activity,
                          MarkerCallback callback);
    Task<> ViewCount(std::int32_t id);
    void BuildErrorRecord(const std::string& body, const std::string& markerId, bool online);
    void ProcessSuccess(const std::string& body, const std::string& markerId,
                        const MarkerCallback& callback);
};

// Development aid: posts `markerID` when Space is released or more than two fingers touch
// (online), or when F is released (offline).
class PosterTester : public Component {
public:
    std::string markerID;
    Ref<GameObject> spawnButton;

protected:
    void Update() override;
};

} // namespace lumora
