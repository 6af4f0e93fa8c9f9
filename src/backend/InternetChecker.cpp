/*
 * Judges whether the internet can be reached, either from the age of the last whole answer or by
 * sending a HEAD request. One coroutine probes; the other two wrap it, reducing its outcome to a
 * bool and passing that to a callback. A failed probe clears the success time kept by
 * WebRequestManager, so the quick check stops vouching for the connection.
 */
#include "backend/InternetChecker.h"

#include <chrono>
#include <utility>

#include "context/LanguageTable.h"
#include "platform/http/WebRequest.h"
#include "platform/http/WebRequestManager.h"

namespace lumora {

bool InternetChecker::IsKnownReachable() {
    const auto last = WebRequestManager::LastSuccessAt();
    if (!last) {
        return false;
    }
    const double age =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - *last).count();
    // Strictly less: with 10 seconds set, an age of 9.9 passes and 10.0 does not; a setting of 0
    // makes this false.
    return age < knownGoodSeconds.get();
}

Task<InternetChecker::ProbeOutcome> InternetChecker::Probe(Ref<Text> status) {
    if (status) {
        status->text = LanguageTable::Translate("Checking internetConnection...");
    }
    ProbeOutcome outcome;
    outcome.url = connectivityProbeUrl.get();
    auto request = WebRequest::Head(outcome.url);
    request.SetTimeout(probeTimeoutSeconds.get()).Send();
    co_await request;
    outcome.connected =
        request.result() == WebRequestResult::Success && request.responseCode() == 200;
    if (!outcome.connected) {
        // A 204 or a portal's page is a whole answer to the transfer, but not the internet.
        WebRequestManager::ForgetSuccess();
        // A 204 gives "it answered status 204"; a transfer that failed without an answer gives its
        // error text, or "no answer" if that is empty.
        const bool answered = request.result() == WebRequestResult::Success ||
                              request.result() == WebRequestResult::ProtocolError;
        outcome.failure = answered && request.responseCode() != 0
                              ? "it answered status " + std::to_string(request.responseCode())
                          : request.error().empty() ? std::string("no answer")
                                                    : request.error();
    }
    co_return outcome;
}

Task<bool> InternetChecker::IsInternetReachable(Ref<Text> status) {
    const ProbeOutcome outcome = co_await Probe(std::move(status));
    co_return outcome.connected;
}

Task<> InternetChecker::CheckInternetConnection(std::function<void(bool)> syncResult,
                                                Ref<Text> status) {
    const bool connected = co_await IsInternetReachable(std::move(status));
    if (syncResult) {
        syncResult(connected);
    }
}

} // namespace lumora
