/*
 * Checks the path-to-template registry: lookup by exact path, replacement, and clearing when a new
 * runtime starts.
 */
#include "platform/engine/Resources.h"
#include "EngineFixture.h"

namespace lumora::test {
namespace {

// The lambda captures the name by value because the template outlives this call.
Template Named(const std::string& objectName) {
    return Template{objectName, [objectName](Transform* parent) -> GameObject& {
                        return GameObject::Create(objectName, parent);
                    }};
}

class ResourcesTest : public EngineTest {};

TEST_F(ResourcesTest, LoadsWhatWasRegisteredUnderThePath) {
    EXPECT_FALSE(Resources::Load("StatusMessage")) << "nothing is registered at a fresh start";
    Resources::Register("StatusMessage", Named("first"));
    Resources::Register("Other", Named("other"));
    const Template loaded = Resources::Load("StatusMessage");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Instantiate(loaded).name(), "first");
    EXPECT_FALSE(Resources::Load("statusmessage")) << "paths are exact";

    // Registering a path again replaces its template, so later loads build the new object.
    Resources::Register("StatusMessage", Named("second"));
    EXPECT_EQ(Instantiate(Resources::Load("StatusMessage")).name(), "second");
}

TEST_F(ResourcesTest, ANewRunStartsWithoutResources) {
    Resources::Register("StatusMessage", Named("first"));
    // Starts a second run inside one test; the registration above must not carry over.
    StartRuntime();
    EXPECT_FALSE(Resources::Load("StatusMessage"));
}

} // namespace
} // namespace lumora::test
