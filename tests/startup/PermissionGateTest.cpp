/*
 * Boots the registered app into its first scene with a chosen device model and set of refused
 * permissions, then checks what happens before the Main scene loads. A refused model shows its
 * text, asks for no permission and requests a quit about three seconds later; an accepted model
 * has its missing permissions requested and reaches Main one frame after Boot. The model and the
 * refusals are static state read during start-up, so tests set them before Boot.
 */
#include "AppRegistration.h"
#include "EngineFixture.h"
#include "context/UserData.h"
#include "platform/device/Permissions.h"
#include "platform/engine/Application.h"
#include "platform/engine/Scene.h"
#include "platform/engine/UI.h"

namespace lumora::test {
namespace {

class PermissionGateTest : public EngineTest {
protected:
    // Runs a single frame on purpose: the requests and texts are read while the Permission scene
    // is still active, and one more frame brings in Main.
    void Boot() {
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        RunFrames(1);
    }
    // Matches the name of the object that carries the text, not its content; the first match wins
    // and null means no such object.
    Text* FindText(const std::string& name) {
        for (Text* text : FindComponentsOfType<Text>(true)) {
            if (text->gameObject().name() == name) {
                return text;
            }
        }
        return nullptr;
    }
};

struct ModelCase {
    const char* model;
    bool refused;
};

class UnsupportedModelTest : public PermissionGateTest,
                             public ::testing::WithParamInterface<ModelCase> {};

TEST_P(UnsupportedModelTest, RefusedModelsSeeTheTextForThreeSecondsThenTheAppCloses) {
    SystemInfo::SetDeviceModel(GetParam().model);
    Permission::Refuse(Permission::Camera);
    // Starts from true so that the false expected after Boot can only come from the start-up
    // resetting it, not from a default.
    UserData::AppVerChecked = true;
    Boot();
    EXPECT_FALSE(UserData::AppVerChecked.get()) << "every start checks the version again";
    Text* unsupport = FindText("UnsupportText");
    ASSERT_NE(unsupport, nullptr);
    if (!GetParam().refused) {
        RunFrames(1);
        EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
        EXPECT_FALSE(Permission::Requests().empty());
        return;
    }
    EXPECT_TRUE(unsupport->gameObject().activeSelf());
    EXPECT_EQ(unsupport->text,
              "Device Model " + std::string(GetParam().model) + " is not supported");
    EXPECT_TRUE(Permission::Requests().empty()) << "a refused device is asked nothing";
    // 2.9 s and then 0.2 s more bracket the three-second delay: no quit yet at 2.9 s, a quit by
    // 3.1 s.
    RunFor(2.9);
    EXPECT_FALSE(runtime->quitRequested());
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Permission");
    RunFor(0.2);
    EXPECT_TRUE(runtime->quitRequested());
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Permission");
}

// An entry has to contain the model, not the other way round, so a model longer than its entry,
// such as "OPPO CPH1913 Pro", is accepted.
INSTANTIATE_TEST_SUITE_P(Table, UnsupportedModelTest,
                         ::testing::Values(ModelCase{"OPPO CPH1913", true},
                                           ModelCase{"CPH1911", true}, // a part of an entry
                                           ModelCase{"", true},        // every entry holds ""
                                           ModelCase{"OPPO CPH1913 Pro", false},
                                           ModelCase{"Pixel 7", false}));

TEST_F(PermissionGateTest, MissingPermissionsAreAskedInOrderAndMainLoadsAtOnce) {
    SystemInfo::SetDeviceModel("Pixel 7");
    Permission::Refuse(Permission::Microphone);
    Permission::Refuse(Permission::ExternalStorageWrite);
    Boot();
    EXPECT_EQ(Permission::Requests(),
              (std::vector<std::string>{"android.permission.RECORD_AUDIO",
                                        "android.permission.WRITE_EXTERNAL_STORAGE"}));
    // One text serves all requests in turn, so after two of them it holds the wording of the last.
    EXPECT_EQ(FindText("PermissionText")->text, "Asking for external storage write");
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
}

TEST_F(PermissionGateTest, AllGrantedShowsNoTextAndLoadsMain) {
    SystemInfo::SetDeviceModel("Pixel 7");
    Boot();
    EXPECT_TRUE(Permission::Requests().empty());
    EXPECT_EQ(FindText("PermissionText")->text, "");
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
}

} // namespace
} // namespace lumora::test
