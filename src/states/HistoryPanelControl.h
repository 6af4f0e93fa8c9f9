#pragma once

#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"
#include "platform/engine/ScrollRect.h"

namespace lumora {

struct HistoryFolder;

// The history's list: one row per marker folder, made from the row template under the scroll
// view's content. Rows live from the screen's start to its end.
class HistoryPanelControl : public Component {
public:
    Template historyItemPrefab; // carries a HistoryItem
    Ref<ScrollRect> scrollRect;
    Ref<Transform> historySpawnPos;

    // Adds one row per folder, in the given order.
    void SpawnHistoryItem(const std::vector<HistoryFolder>& directories);
    // Removes every row and scrolls back to the top.
    void OnEndState();

    std::string GetTypeName() const override { return "HistoryPanelControl"; }
};

} // namespace lumora
