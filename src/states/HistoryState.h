#pragma once

#include "states/BaseSubState.h"

namespace lumora {

// The history screen of the main state: the content kept in the cache, newest first.
class HistoryState : public BaseSubState {};

} // namespace lumora
