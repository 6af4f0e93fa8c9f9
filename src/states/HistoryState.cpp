/*
 * Turns the folders under the download root into a list sorted by time and hands it to the panel
 * control for display. The disk is read again at each start, so a folder added or removed since
 * the last visit shows up without any cached list to refresh. While the screen is up, the
 * screenshot and record buttons are off, and ending it turns them back on. Deleting everything
 * first lets go of tracked and locked content, then removes the root, then empties the rows.
 */
#include "states/HistoryState.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "cache/AssetDirectory.h"
#include "content/ContentSpawner.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "states/HistoryPanelControl.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/SceneControl.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {
namespace fs = std::filesystem;

std::int64_t HistoryState::FolderTime(const std::string& path) {
    // Zeroed first, and 0 is also the result on failure, so a folder whose time cannot be read
    // sorts behind those with a real date instead of stopping the listing.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) !=
        0) {
        return 0;
    }
    // The kernel sets the mask bit only for fields it filled in. Asking for the birth time does
    // not guarantee it, so the bit decides, not the request.
    const auto& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    // The cast comes before the multiplication so that it is done in 64 bits: 1,700,000,000 s and
    // 5 ns give 1,700,000,000,000,000,005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void HistoryState::SortNewestFirst(std::vector<HistoryFolder>& folders) {
    std::stable_sort(
        folders.begin(), folders.end(),
        [](const HistoryFolder& a, const HistoryFolder& b) { return a.time > b.time; });
}

std::vector<HistoryFolder> HistoryState::ListMarkerFolders(const std::string& root) {
    std::vector<HistoryFolder> out;
    std::error_code ec;
    // A missing root is a normal case, with nothing downloaded yet, so it gives an empty list and
    // no error message.
    if (!fs::is_directory(root, ec)) {
        return out;
    }
    // The error_code forms keep file system failures from throwing. A failed increment sets ec and
    // ends the loop; a failed status check on one entry merely skips it, because the next
    // increment overwrites ec.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status looks at the entry itself, so a link to a directory counts as a link and
        // is left out.
        if (!fs::is_directory(it->symlink_status(ec))) {
            continue;
        }
        const std::string path = it->path().string();
        out.push_back({path, it->path().filename().string(), FolderTime(path)});
    }
    // Reached with an error when the listing could not be opened or broke off; folders gathered
    // before that are still sorted and returned.
    if (ec) {
        DebugPanelManager::Error("HistoryState cannot list " + root + ": " + ec.message());
    }
    SortNewestFirst(out);
    return out;
}

void HistoryState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // The registry is asked first; the parent serves as fallback when no main state is registered.
    if (!mainState) {
        mainState = ParentState().As<MainState>();
    }
    if (exitButton) {
        exitButton->onClick.AddListener(*this, [this] { EndState(GetTypeName() + " ExitButton"); });
    }
    if (deleteAllButton) {
        deleteAllButton->onClick.AddListener(*this, [this] { DeleteAll(); });
    }
}

void HistoryState::OnStartState(const std::string& location) {
    BaseSubState::OnStartState(location);
    const std::string& root = AssetDirectory::GetDownloadContentPath();
    std::vector<HistoryFolder> folders = ListMarkerFolders(root);
    if (historyPanelControl) {
        historyPanelControl->SpawnHistoryItem(folders);
    }
    Trace::Emit("history_listed", {{"count", static_cast<std::int64_t>(folders.size())}});
    if (mainState) {
        mainState->EnableOptionPanel(false);
        // Recording itself lets the main state end this screen before it opens another one.
        mainState->SetCurrentSubState(Ref<ISubState>(this), GetTypeName() + " OnStartState");
    }
    UIControl::EnableScreenshotButton(false, GetTypeName() + " OnStartState");
    UIControl::EnableRecordButton(false, GetTypeName() + " OnStartState");
}

void HistoryState::OnEndState(const std::string& location) {
    BaseSubState::OnEndState(location);
    if (historyPanelControl) {
        historyPanelControl->OnEndState();
    }
    UIControl::EnableScreenshotButton(true, GetTypeName() + " OnEndState");
    UIControl::EnableRecordButton(true, GetTypeName() + " OnEndState");
}

void HistoryState::DeleteAll() {
    const std::string& root = AssetDirectory::GetDownloadContentPath();
    std::error_code ec;
    // Without a root there is nothing to remove, so no content is dropped and no trace is written.
    if (!fs::is_directory(root, ec)) {
        return;
    }
    // Content found meanwhile on a marker behind this screen plays from the folders about to
    // go: it goes first, so that nothing reads or writes them afterwards.
    if (const Ref<IEventHandler>& handler = UserData::CurrentEventHandler()) {
        ContentSpawner* spawner = SceneControl::CurrentSpawner();
        // The handler is told to drop its object only when the current spawner has something
        // loaded.
        if (spawner && spawner->CurrentLoaded()) {
            handler->ForceLostObjectOnError(GetTypeName() + " ", "deleteAllButton click", false);
        }
    }
    // Locked content is released separately, and also before the removal, since the block above
    // runs only with a handler and loaded content.
    if (LockContentHandler::isLockNow) {
        if (auto lock = LockContentHandler::Instance.get()) {
            lock->ClearLockObject();
        }
    }
    // Removes the root folder too, not just its contents; a later listing then takes the
    // missing-root path and comes back empty.
    fs::remove_all(root, ec);
    if (ec) {
        const std::string message = "HistoryState cannot delete " + root + ": " + ec.message();
        DebugPanelManager::Error(message);
        Debug::LogError(message);
    }
    Trace::Emit("history_cleared", {{"ok", !ec}});
    if (historyPanelControl) {
        // Used here just to clear the rows and the scroll position; the state itself is not ended.
        historyPanelControl->OnEndState();
    }
}

} // namespace lumora
