#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class HistoryPanelControl;
class MainState;

// One marker folder of the content cache as the history lists it.
struct HistoryFolder {
    std::string path;
    std::string name;
    std::int64_t time = 0; // nanoseconds since the epoch: made, or last changed where unknown
};

// The history screen of the main state: the content kept in the cache, newest first, each row
// opening or deleting its marker's content; a button deletes the whole cache. Nothing here
// needs the network. The main state's history button opens it; its exit button closes it.
class HistoryState : public BaseSubState {
public:
    Ref<Button> exitButton;
    Ref<Button> deleteAllButton;
    Ref<HistoryPanelControl> historyPanelControl;
    Ref<MainState> mainState;

    // The folders directly under root, newest first; folders of the same time keep the order
    // the file system lists them in. Links are not followed. Empty when root is missing.
    static std::vector<HistoryFolder> ListMarkerFolders(const std::string& root);
    static void SortNewestFirst(std::vector<HistoryFolder>& folders);
    // The time the folder was made where the file system keeps it, else its last change.
    static std::int64_t FolderTime(const std::string& path);

    // Removes the content root with everything in it and empties the list; the screen stays.
    void DeleteAll();

protected:
    void OnInitializeState(Ref<IState> parentState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;
};

} // namespace lumora
