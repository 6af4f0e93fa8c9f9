#pragma once

#include <functional>
#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Ref.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"

namespace lumora {

// The connectivity test shared by the version check and the downloader: the internet counts as
// reachable when the probe address answers a HEAD request with status 200. The downloader skips
// the probe while the connection is known good (IsKnownReachable).
class InternetChecker {
public:
    // What one probe found: whether it answered 200, the address asked, and otherwise why not
    // (the transfer's error, or the status it answered).
    struct ProbeOutcome {
        bool connected = false;
        std::string url;
        std::string failure;
    };

    // Settings: the probe address, and how long the probe may take.
    static inline ClassValue<std::string> connectivityProbeUrl{std::string{}};
    static inline ClassValue<double> probeTimeoutSeconds{5.0};
    // How long a whole answer (the probe's, or any transfer's) keeps the connection known good.
    static inline ClassValue<double> knownGoodSeconds{10.0};

    // True while the connection is known good: some transfer ended with a whole answer within
    // `knownGoodSeconds`, and since then no transfer has failed to connect and no probe failed.
    static bool IsKnownReachable();

    // Sets `status` (when given) to the checking text, probes, and yields whether the probe
    // answered 200; a failed probe ends the connection's known-good time. The probe is released
    // before the awaiting task goes on; stopping the task drops it.
    static Task<bool> IsInternetReachable(Ref<Text> status = {});
    // The same probe with its address and the reason it failed.
    static Task<ProbeOutcome> Probe(Ref<Text> status = {});
    // The same, handing the answer to `syncResult`; stopping the task calls nothing.
    static Task<> CheckInternetConnection(std::function<void(bool)> syncResult,
                                          Ref<Text> status = {});
};

} // namespace lumora
