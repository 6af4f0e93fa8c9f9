#pragma once

#include <string>

#include "platform/json/Json.h"

namespace lumora {

// Camera-feed options of a marker: which orientations and cameras the content supports, which
// ones it starts in, and whether it may be moved and zoomed.
class CamfeedMarkerData {
public:
    bool IsLandScapeContent = false;
    bool IsPortraitContent = false;
    bool IsBothRotContent = false;
    bool IsFrontCamOnly = false;
    bool IsBackCamOnly = false;
    bool IsBothCam = false;

private:
    std::string camString; // the raw "camfeed_start"; not part of the stored record

public:
    bool InitFrontCam = false;
    bool InitBackCam = false;
    bool InitPortrait = false;
    bool InitLandscape = false;
    bool IsMovable = false;
    bool IsZoomable = false;

    CamfeedMarkerData() = default;
    // From the "marker_data" dictionary.
    explicit CamfeedMarkerData(const JsonDictionary& dict);

    const std::string& CamString() const { return camString; }
};

} // namespace lumora
