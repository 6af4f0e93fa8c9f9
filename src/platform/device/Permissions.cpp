/*
 * Answers permission queries from a set of refused names and keeps a list of what was asked for.
 */
#include "platform/device/Permissions.h"

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"

namespace lumora {
namespace {

ClassValue<std::set<std::string>> gRefused{std::set<std::string>{}};
ClassValue<std::vector<std::string>> gRequests{std::vector<std::string>{}};

} // namespace

// A name counts as granted unless it is in the refused set, so an unknown name is granted too.
bool Permission::HasUserAuthorizedPermission(const std::string& name) {
    return gRefused->count(name) == 0;
}

void Permission::RequestUserPermission(const std::string& name) {
    // Requests are kept in call order with repeats, and asking does not change the grant.
    gRequests->push_back(name);
    Debug::Log("Permission requested: " + name +
               (HasUserAuthorizedPermission(name) ? " (granted)" : " (refused)"));
}

void Permission::SetRefused(const std::set<std::string>& refused) {
    gRefused = refused;
}
void Permission::Refuse(const std::string& name) {
    gRefused->insert(name);
}
void Permission::Grant(const std::string& name) {
    gRefused->erase(name);
}
const std::vector<std::string>& Permission::Requests() {
    return gRequests.get();
}

} // namespace lumora
