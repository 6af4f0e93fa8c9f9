/*
 * Runs the version check as a chain of coroutines: a reachability probe, a request for the version
 * record, its parsing and a comparison with the version number in the user settings. A failure in
 * the probe, the request or the parsing ends the chain and shows the retry button, which starts
 * again from the probe. Passing the comparison or dismissing the update dialog goes to the next
 * state and sets UserData::AppVerChecked, which makes later starts skip the check.
 */
#include "states/CheckVersionState.h"

#include "backend/AppVersionData.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "context/LanguageTable.h"
#include "context/UserData.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "platform/http/WebRequest.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

constexpr const char* kUpdateTitle = "Update Version";
constexpr const char* kUpdateMessage = "คุณสามารถอัพเดต Application เพื่อการใช้งานที่ดีที่สุด";

// Without user settings the app's own version counts as 0, so a backend version of 1 or more
// brings up the update dialog.
std::int32_t AppVersionNumber() {
    const auto& settings = UserData::UserSettings.get();
    return settings ? settings->appVersionNumber : 0;
}

} // namespace

void CheckVersionState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    if (retryButton) {
        retryButton->onClick.AddListener(*this, [self = Ref<CheckVersionState>(this)] {
            if (self) {
                self->Retry();
            }
        });
    }
    OfferRetry(false);
}

void CheckVersionState::OnStartState(const std::string& location) {
    // Once the check has passed, this returns before the base hook that shows the canvas, so the
    // state is left without a new request.
    if (UserData::AppVerChecked) {
        GoToNextState(GetTypeName() + " OnStartState()");
        return;
    }
    BaseState::OnStartState(location);
    OfferRetry(false);
    // An earlier check is stopped first; two running side by side could each show the dialog or
    // start the next state.
    StopCoroutine(checkTask_);
    checkTask_ = StartCoroutine(CheckVersion());
}

void CheckVersionState::OfferRetry(bool offer) {
    if (retryButton) {
        retryButton->gameObject().SetActive(offer);
    }
}

void CheckVersionState::Retry() {
    // A press that arrives after the check has passed is ignored, since another run could start
    // the next state a second time.
    if (UserData::AppVerChecked) {
        return;
    }
    Trace::Emit("version_check_retried", {});
    OfferRetry(false);
    if (detailText) {
        detailText->text.clear();
    }
    StopCoroutine(checkTask_);
    checkTask_ = StartCoroutine(CheckVersion());
}

// Dismissing the update dialog comes through here as well as a passed comparison, so a declined
// update is not offered again while the flag stays set.
void CheckVersionState::OnGoToNextState(const std::string& location) {
    BaseState::OnGoToNextState(location);
    UserData::AppVerChecked = true;
}

void CheckVersionState::SetStatus(const std::string& text) {
    if (statusText) {
        statusText->text = LanguageTable::Translate(text);
    }
}

Task<> CheckVersionState::CheckVersion() {
    const InternetChecker::ProbeOutcome probe = co_await InternetChecker::Probe(statusText);
    if (!probe.connected) {
        SetStatus("Network not reachable");
        // The person needs the address that failed to tell a dead backend from a missing
        // network.
        const std::string detail = "No answer from " + probe.url + ": " + probe.failure;
        if (detailText) {
            detailText->text = LanguageTable::Translate(detail);
        }
        Debug::LogError(GetTypeName() + " " + detail);
        Trace::Emit("probe_failed", {{"url", probe.url}, {"error", probe.failure}});
        OfferRetry(true);
        co_return;
    }
    co_await GetAppVerData();
}

Task<> CheckVersionState::GetAppVerData() {
    SetStatus("Getting Appver data...");
    auto request =
        WebRequest::Get(BackendSettings::backendBaseUrl.get() + "/v2/api/mobile_api_version");
    // The version answer is a small record; nothing larger is kept.
    request.SetMaximumBodySize(64 * 1024).Send();
    co_await request;
    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Debug(GetTypeName() + " Something went wrong");
        OfferRetry(true);
        co_return;
    }
    if (!ProcessAppVerJson(request.text())) {
        OfferRetry(true);
        co_return;
    }
    GetAccessVersion();
    co_await NextFrame{};
}

bool CheckVersionState::ProcessAppVerJson(const std::string& dataText) {
    // An unreadable answer stops the check; the state stays on screen with its last text.
    try {
        // The member is assigned only after parsing and construction succeed, so a failure here
        // keeps the record of an earlier answer.
        appVersionData = std::make_shared<AppVersionData>(Json::ParseObject(dataText));
    } catch (const std::exception& error) {
        Debug::LogError(GetTypeName() + " cannot read the version answer: " + error.what());
        return false;
    }
    SetStatus("Processing app data with status : " + appVersionData->status);
    return true;
}

void CheckVersionState::GetAccessVersion() {
    const std::int32_t own = AppVersionNumber();
    SetStatus("Comparing version... user version is : " + std::to_string(own) +
              " and data ver is : " + std::to_string(appVersionData->version));
    // Only a strictly newer backend version asks for the update: with own version 12, an answer of
    // 13 opens the dialog, while 12 or 11 moves on.
    if (appVersionData->version > own) {
        SetStatus("Asking to update version to " + std::to_string(appVersionData->version));
        ShowUpdatePopup();
    } else {
        SetStatus("Proceeding to next scene");
        GoToNextState(GetTypeName() + " GetAccessVersion()");
    }
}

void CheckVersionState::ShowUpdatePopup() {
    // The dialog can outlive the state (a scene load): its callbacks check that it is still here.
    Ref<CheckVersionState> self(this);
    // The update is optional: its button opens the store page and quits the app, while dismissing
    // the dialog continues with the installed version.
    NativeDialog::Show(kUpdateTitle, kUpdateMessage,
                       {{"Update",
                         [] {
                             Application::OpenURL(BackendSettings::storePageUrl.get());
                             Application::Quit();
                         }}},
                       [self] {
                           Debug::Log("dismiss listener");
                           if (self) {
                               self->GoToNextState(self->GetTypeName() + " ShowUpdatePopup()");
                           }
                       });
}

} // namespace lumora
