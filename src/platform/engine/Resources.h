#pragma once

#include <string>

#include "platform/engine/Scene.h"

namespace lumora {

// Built-in resources loaded by path, as templates. The composition root registers them at the
// start of a run; the registry is empty again at every new run.
class Resources {
public:
    // A later registration under the same path replaces the earlier one.
    static void Register(const std::string& path, Template resource);
    // The template registered under path, or an empty Template (false) when there is none.
    static Template Load(const std::string& path);
};

} // namespace lumora
