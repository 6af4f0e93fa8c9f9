#pragma once

#include <string>

#include "platform/engine/ClassValue.h"

namespace lumora {
class MarkerDataProcessor;
}

namespace lumora::app {

// The folder of the packaged targets: one picture per target with a JSON sidecar giving its
// offline code, its printed width in metres and its virtual buttons. Set by the viewer.
inline ClassValue<std::string> PackagedTargetsFolder{std::string{}};

// Builds one image target per packaged target that has an offline code: the tracker's target,
// its found/lost component, its handler and a `target` child for the content, and its virtual
// buttons. Targets the folder cannot describe are skipped with a log line.
void BuildImageTargets();

// The marker processor with its downloader, on one object.
MarkerDataProcessor& MakeMarkerDataProcessor();

} // namespace lumora::app
