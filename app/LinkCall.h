#pragma once

#include <optional>
#include <string>

namespace lumora::app {

// `lumora --link URL` and `--link-socket PATH`, before any viewer starts.

// Makes `socketPath` absolute and checks its folder (private to this user, nobody else able to
// change a folder above it); a refused folder ends the process with its reason. With a link,
// hands it to the viewer listening there: the process ends once the viewer took it (or said
// why not). The exit status when the process is done; none when it goes on to be the viewer
// (for a link: nobody listens, so this process opens it itself).
std::optional<int> PrepareLinks(const std::string& link, std::string& socketPath);

// The scenario of a viewer that a link call started, when no scenario was asked for: the link
// is the whole job (the sample road never runs). Headless, the run ends once the linked
// content is shown (within `seconds`); in a window there is nothing to script, the person looks
// on and closes it.
std::string LinkRunSteps(bool headless, double seconds);

} // namespace lumora::app
