#include "backend/InternetChecker.h"

#include <utility>

#include "platform/http/WebRequest.h"

namespace lumora {

Task InternetChecker::CheckInternetConnection(std::function<void(bool)> syncResult,
                                              Ref<Text> status) {
    if (status) {
        status->text = "Checking internetConnection...";
    }
    bool connected = false;
    {
        auto request = WebRequest::Head(connectivityProbeUrl.get());
        request.SetTimeout(probeTimeoutSeconds.get()).Send();
        co_await request;
        connected = request.result() == WebRequestResult::Success && request.responseCode() == 200;
    } // the probe is released before the caller hears the answer
    if (syncResult) {
        syncResult(connected);
    }
}

} // namespace lumora
