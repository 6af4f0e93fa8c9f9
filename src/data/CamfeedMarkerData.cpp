/*
 * Turns the camera-feed strings of a marker into flags: one group says what the content supports,
 * the Init flags say what it starts in. Whatever strings come, exactly one starting orientation
 * and one starting camera are set.
 */
#include "data/CamfeedMarkerData.h"

#include "data/ObjectParser.h"

namespace lumora {

CamfeedMarkerData::CamfeedMarkerData(const JsonDictionary& dict) {
    // The backend spells landscape "lanscape"; the correct spelling is not one of its values.
    const std::string orientation = ObjectParser::ParseObjFromDictToString(dict, "camfeed_type");
    if (orientation == "portrait_lanscape") {
        IsBothRotContent = true;
        InitPortrait = true;
    } else if (orientation == "lanscape") {
        IsLandScapeContent = true;
        InitLandscape = true;
    } else if (orientation == "portrait") {
        IsPortraitContent = true;
        InitPortrait = true;
    } else {
        // A missing or unknown value starts in portrait but leaves the three content flags false,
        // unlike an explicit "portrait".
        InitPortrait = true;
    }

    camString = ObjectParser::ParseObjFromDictToString(dict, "camfeed_start");
    // The first word names the starting camera.
    if (camString == "front_to_back") {
        IsBothCam = true;
        InitFrontCam = true;
    } else if (camString == "back_to_front") {
        IsBothCam = true;
        InitBackCam = true;
    } else if (camString == "front") {
        IsFrontCamOnly = true;
        InitFrontCam = true;
    } else if (camString == "back") {
        IsBackCamOnly = true;
        InitBackCam = true;
    } else {
        // The fallback is the back camera, with no support flag set.
        InitBackCam = true;
    }

    IsMovable = ObjectParser::CompareParsedStringTOKey(dict, "camfeed_move", "yes");
    IsZoomable = ObjectParser::CompareParsedStringTOKey(dict, "camfeed_zoom", "yes");
}

} // namespace lumora
