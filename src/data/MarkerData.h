#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/CamfeedMarkerData.h"
#include "data/MarkerTransformData.h"
#include "data/MarkerVideoSetData.h"
#include "data/VirtualButtonData.h"
#include "platform/json/Json.h"

namespace lumora {

// One thumbnail picture of a marker; only the first one is used.
class ImageData {
public:
    std::string image_url;
    std::string image_name;

    ImageData() = default;
    explicit ImageData(const JsonDictionary& dataDict);
};

// The marker record built from the backend's answer to a marker lookup. The cache layout fills
// the path fields later; the field order is the order of the stored record.
class MarkerData {
public:
    std::string Msg;
    std::int32_t BackendMarkerID = 0;
    std::string MarkerID;
    std::string OfflineCode;
    std::string MarkerMode; // "online" for a cloud marker, anything else is offline
    std::string MarkerName;
    std::string TargetID;
    std::string VideoName;
    std::string BundleFileName; // model asset in the bundle, and the cache folder's name
    std::string FolderName;
    std::string MarkerType; // "video_mp4", "video_alpha", "3dmodel", "3dmodel_video"
    std::string FileName;
    std::string MarkerFolderPath;
    std::string BundleFolderPath;
    std::string BundleFilePath;
    std::string VideoFolderPath;
    std::string ThumbnailPath;
    std::string GetAssetURL; // bundle address for the running platform
    std::string Get_td_url_ios;
    std::string Get_td_url_android;
    std::shared_ptr<lumora::MarkerTransformData> MarkerTransformData;
    std::vector<ImageData> get_image_marker_thumbnail;
    std::vector<MarkerVideoSetData> MarkerVideoSetDataList;
    bool RandomizeVid = false;
    bool LockScreen = false;
    bool IsARHeadContent = false;
    bool IsCamfeedContent = false;
    std::shared_ptr<lumora::CamfeedMarkerData> CamfeedMarkerData; // only for camera-feed content
    std::vector<VirtualButtonData> VirtualButtonDatas;
    // The animation a model plays when shown ("model_animation"): a name of the model's, "none"
    // for none, empty to leave it to the bundle.
    std::string ModelAnimation;

    // ModelAnimation as the bundle takes it: unset to leave it to the bundle, empty for none.
    std::optional<std::string> ModelAnimationChoice() const {
        if (ModelAnimation.empty()) {
            return std::nullopt;
        }
        return ModelAnimation == "none" ? std::string() : ModelAnimation;
    }

    MarkerData() = default;
    // Builds the record from the whole answer. A value of the wrong kind or one that does not
    // convert throws ObjectParseException: no partial record is ever handed on.
    MarkerData(const JsonDictionary& markerData, const std::string& markerID);

    // "_Android" or "_iOS" for the running platform, then the content-bundle extension.
    static std::string PlatformBundleSuffix();

private:
    void AddVideoSetToList(const MarkerVideoSetData& videoSet);
    void AddVirtualButtonToList(const VirtualButtonData& button);
};

} // namespace lumora
