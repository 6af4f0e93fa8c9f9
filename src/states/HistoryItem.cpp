/*
 * Fills one row of the history list from a marker folder on disk and lets the person open or
 * delete that content. Initialize has to run first, because it stores the folder path and reads
 * the record that opening and deleting rely on. Opening makes the record current, then either
 * loads the camera-feed scene or ends the main state and starts the content view. A confirmed
 * deletion removes the record's folder, then what is left at the row's own path, and finally the
 * row.
 */
#include "states/HistoryItem.h"

#include "tracking/MarkerDataProcessor.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "cache/AssetDirectory.h"
#include "cache/FileManagement.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ViewContentState.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace fs = std::filesystem;

void HistoryItem::Initialize(const std::string& path, const std::string& name, std::int64_t time) {
    folderPath_ = path;
    folderName_ = name;
    if (openButton) {
        openButton->gameObject().setName("HistoryOpen:" + name);
    }
    if (deleteButton) {
        deleteButton->gameObject().setName("HistoryDelete:" + name);
    }
    if (fileSize) {
        // A folder that cannot be measured is logged and shown with a size of 0, and the rest of
        // the row is still filled.
        std::int64_t bytes = 0;
        try {
            bytes = FileManagement::GetDirectorySize(path);
        } catch (const fs::filesystem_error& error) {
            DebugPanelManager::Error(GetTypeName() + " cannot measure " + path + ": " +
                                     error.what());
        }
        fileSize->text = FileManagement::ToFileSize(static_cast<double>(bytes));
    }
    try {
        markerData = AssetDirectory::ReadTrackingMarkerFile(path + "/" +
                                                            AssetDirectory::kTagFileStem + ".txt");
    } catch (const fs::filesystem_error& error) {
        DebugPanelManager::Error(GetTypeName() + " cannot read the tag file of " + path + ": " +
                                 error.what());
        // A null record keeps the row usable for deletion: the open button is disabled, the folder
        // name stands in for the marker name, and DeleteConfirmed works from the folder path
        // alone.
        markerData = nullptr;
    }
    if (markerData) {
        // Taken by reference so that the pairs are set up in the record itself, which ViewContent
        // later makes current.
        for (MarkerVideoSetData& playlist : markerData->MarkerVideoSetDataList) {
            playlist.SetupVideoPair();
        }
    }
    if (openButton) {
        openButton->interactable = markerData != nullptr;
    }
    if (nameText) {
        nameText->text =
            markerData && !markerData->MarkerName.empty() ? markerData->MarkerName : name;
    }
    if (dateText) {
        // The time is in nanoseconds and is cut to whole seconds: 1'700'000'000'500'000'000
        // becomes 1'700'000'000. Zero or a negative time leaves the date blank.
        const auto seconds = static_cast<std::time_t>(time / 1'000'000'000);
        dateText->text = time > 0 ? Culture::Current().FormatGeneral(DateTime::FromTimeT(seconds))
                                  : std::string{};
    }
    if (auto picture = FileManagement::LoadImage(path + "/" + AssetDirectory::kThumbnailFileName)) {
        if (thumbnail) {
            const Rect whole{0.0f, 0.0f, static_cast<float>(picture->width()),
                             static_cast<float>(picture->height())};
            thumbnail->sprite = Sprite::Create(picture, whole, {0.5f, 0.5f});
        }
    } else {
        DebugPanelManager::Error(GetTypeName() + " no thumbnail picture in " + path);
    }
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    viewContent = MainSceneStateManager::GetStateByType(typeid(ViewContentState));
    Trace::Emit("history_item", {{"folder", name},
                                 {"marker", markerData ? markerData->MarkerName : std::string{}},
                                 {"size", fileSize ? fileSize->text : std::string{}}});
}

void HistoryItem::ViewContent() {
    if (!markerData) {
        DebugPanelManager::Error(GetTypeName() + " " + folderName_ + " has no record to open");
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(folderPath_, ec)) {
        // Deleted while the list was shown: its files are gone, so there is nothing to open.
        DebugPanelManager::Error(GetTypeName() + " " + folderPath_ + " is gone");
        RemoveRow();
        return;
    }
    try {
        // The record has to be current before the scene or the content view starts: CamfeedState,
        // for one, does nothing on its start without current marker data.
        MarkerDataProcessor::SetCurrentMarkerData(markerData);
    } catch (const fs::filesystem_error& error) {
        DebugPanelManager::Error(GetTypeName() + " cannot make " + markerData->MarkerName +
                                 " current: " + error.what());
        return;
    }
    Trace::Emit("history_opened",
                {{"marker", markerData->MarkerName}, {"camfeed", markerData->IsCamfeedContent}});
    if (markerData->IsCamfeedContent) {
        SceneManager::LoadScene("Camfeed");
        return;
    }
    // Keep the targets: ending the main state ends this row's screen and removes the row.
    const Ref<MainState> main = mainState;
    const Ref<IState> view = viewContent;
    if (main) {
        main->EndState(GetTypeName() + " ViewContent");
    }
    if (view) {
        view->StartState(GetTypeName() + " ViewContent");
    }
}

void HistoryItem::Delete() {
    // The dialog may be answered after the row is gone, so the callback holds a Ref and tests it
    // before deleting.
    const Ref<HistoryItem> self(this);
    NativeDialog::Show("Alert", "Are you sure to delete content?",
                       {{"Delete",
                         [self] {
                             Debug::Log("Delete was pressed");
                             if (self) {
                                 self->DeleteConfirmed();
                             }
                         }},
                        {"Cancel", [] { Debug::Log("Cancel was pressed"); }}});
}

void HistoryItem::DeleteConfirmed() {
    if (markerData) {
        DebugPanelManager::Debug("Delete folder " + markerData->MarkerFolderPath);
        try {
            AssetDirectory::DeleteAssetDirectory(*markerData);
        } catch (const fs::filesystem_error& error) {
            DebugPanelManager::Error(GetTypeName() + " cannot delete " +
                                     markerData->MarkerFolderPath + ": " + error.what());
            // The row stays in the list so the deletion can be tried again, and the removal by
            // path below is not attempted.
            return;
        }
    }
    // Without a record, or with one whose paths lead elsewhere (kept from another data folder),
    // what is left of the row's own folder goes by its path, inside the content root only.
    std::error_code ec;
    // If the call above has already removed this folder, exists returns false and leaves ec clear,
    // so the code goes straight on to removing the row.
    if (fs::exists(folderPath_, ec) &&
        AssetDirectory::CheckInsideContentRoot(folderPath_, "delete the marker folder")) {
        DebugPanelManager::Debug("Delete folder " + folderPath_);
        fs::remove_all(folderPath_, ec);
    }
    // The folder is looked up again because a refused path sets no error: a folder outside the
    // content root still exists here, so the failure is logged and the row is kept.
    if (ec || fs::exists(folderPath_)) {
        DebugPanelManager::Error(GetTypeName() + " cannot delete " + folderPath_ +
                                 (ec ? ": " + ec.message() : std::string{}));
        return;
    }
    Trace::Emit("history_deleted", {{"folder", folderName_}});
    RemoveRow();
}

void HistoryItem::RemoveRow() {
    // Hiding the row first takes it off the screen at once, whenever the destruction itself takes
    // effect.
    gameObject().SetActive(false);
    Object::Destroy(gameObject());
}

} // namespace lumora
