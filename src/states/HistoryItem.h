#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

class MarkerData;
class MainState;
class IState;

// One row of the history: a marker folder's thumbnail, name, size and date, opening its
// content again (ViewContent) or deleting it after a confirmation (Delete). A folder without a
// readable tag file has no record: its row shows the folder's name and only its delete works,
// removing the folder itself.
class HistoryItem : public Component {
public:
    Ref<Image> thumbnail;
    Ref<Text> fileSize;
    Ref<Text> nameText;
    Ref<Text> dateText;
    // Named after the folder once the row is filled ("HistoryOpen:NAME", "HistoryDelete:NAME"),
    // so that a scenario can press them.
    Ref<Button> openButton;
    Ref<Button> deleteButton;
    std::shared_ptr<MarkerData> markerData;
    Ref<IState> viewContent;
    Ref<MainState> mainState;

    // Fills the row from a marker folder; time is the folder's (HistoryState::FolderTime).
    void Initialize(const std::string& path, const std::string& name, std::int64_t time);
    void ViewContent();
    void Delete();

    const std::string& folderPath() const { return folderPath_; }
    const std::string& folderName() const { return folderName_; }

    std::string GetTypeName() const override { return "HistoryItem"; }

private:
    void DeleteConfirmed();
    void RemoveRow();

    std::string folderPath_;
    std::string folderName_;
};

} // namespace lumora
