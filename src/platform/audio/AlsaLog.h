#pragma once

namespace lumora {

// The sound library below SDL prints its own complaints (no card, no default device) straight to
// standard error. Once called, they go to the engine log as plain lines instead, so a machine
// without sound keeps a quiet terminal; the device's own open error still says why it failed.
void RouteAlsaMessagesToLog();

} // namespace lumora
