/*
 * Keeps templates in a map by path, held as a class value; Load searches with find, so asking for
 * an unknown path adds no entry.
 */
#include "platform/engine/Resources.h"

#include <map>

#include "platform/engine/ClassValue.h"

namespace lumora {
namespace {

ClassValue<std::map<std::string, Template>> gResources{};

} // namespace

void Resources::Register(const std::string& path, Template resource) {
    gResources.get()[path] = std::move(resource);
}

Template Resources::Load(const std::string& path) {
    const auto it = gResources.get().find(path);
    return it == gResources.get().end() ? Template{} : it->second;
}

} // namespace lumora
