#include "backend/InternetChecker.h"

#include <utility>

#include "platform/http/WebRequest.h"

namespace lumora {

Task<bool> InternetChecker::IsInternetReachable(Ref<Text> status) {
    if (status) {
        status->text = "Checking internetConnection...";
    }
    auto request = WebRequest::Head(connectivityProbeUrl.get());
    request.SetTimeout(probeTimeoutSeconds.get()).Send();
    co_await request;
    co_return request.result() == WebRequestResult::Success&& request.responseCode() == 200;
}

Task<> InternetChecker::CheckInternetConnection(std::function<void(bool)> syncResult,
                                                Ref<Text> status) {
    const bool connected = co_await IsInternetReachable(std::move(status));
    if (syncResult) {
        syncResult(connected);
    }
}

} // namespace lumora
