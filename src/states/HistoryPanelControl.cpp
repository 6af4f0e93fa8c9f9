/*
 * Builds the history list and clears it again. SpawnHistoryItem adds one row per folder, in the
 * order given, under a shared spawn position and keeps the rows already there, so OnEndState has
 * to run between two fills or the folders appear twice.
 */
#include "states/HistoryPanelControl.h"

#include "states/HistoryItem.h"
#include "states/HistoryState.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void HistoryPanelControl::SpawnHistoryItem(const std::vector<HistoryFolder>& directories) {
    // Without the template or the position no row can be made, so the whole list is skipped with
    // one error.
    if (!historyItemPrefab || !historySpawnPos) {
        DebugPanelManager::Error(GetTypeName() + " needs its row template and spawn position",
                                 &gameObject());
        return;
    }
    for (const HistoryFolder& folder : directories) {
        GameObject& row = Instantiate(historyItemPrefab, historySpawnPos.get());
        row.transform().setLocalScale({1.0f, 1.0f, 1.0f});
        if (auto* item = row.GetComponent<HistoryItem>()) {
            item->Initialize(folder.path, folder.name, folder.time);
        } else {
            DebugPanelManager::Error(GetTypeName() + " row template has no HistoryItem", &row);
        }
    }
}

void HistoryPanelControl::OnEndState() {
    if (historySpawnPos) {
        for (Transform* child : historySpawnPos->children()) {
            // Only children carrying a HistoryItem are removed; other objects under the spawn
            // position stay.
            if (child->gameObject().GetComponent<HistoryItem>()) {
                // Out of the layout at once; gone at the end of the frame.
                child->gameObject().SetActive(false);
                Object::Destroy(child->gameObject());
            }
        }
    }
    if (scrollRect) {
        // Stops any leftover scrolling before the jump to 1, the top, so the next opening starts
        // at the first row.
        scrollRect->StopMovement();
        scrollRect->setVerticalNormalizedPosition(1.0f);
    }
}

} // namespace lumora
