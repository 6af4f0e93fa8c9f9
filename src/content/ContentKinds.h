#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/ContentFiles.h"
#include "platform/engine/Scene.h"

namespace lumora {

class ContentSpawner;
class MarkerData;

// One kind of content a marker record can ask for, by its type string. Everything the app
// decides by a record's type is read here: which template the spawner makes, which files the
// downloader fetches and waits for, what the clean-up removes, whether showing it counts a
// view, and how the lock and the screens treat it.
struct ContentKind {
    // The record's "type" (MarkerType), compared exactly.
    std::string type;
    // The template the spawner makes the content object from; null or empty: none.
    std::function<const Template*(const ContentSpawner&)> templateOf;
    // The files it needs, the one it waits for, and what its removal deletes.
    ContentFiles files;
    // Making a record of this kind current posts a view count.
    bool viewCounted = true;
    // Its content plays the record's playlist on its video surfaces (a record without one is
    // reported); false: video surfaces without a playlist simply stay idle.
    bool playsPlaylist = true;
    // Locked to the screen, its video moves into the full-screen video panel.
    bool locksIntoFullScreen = false;
    // What the screens call it.
    std::string englishName;
    std::string thaiName;
};

// The table of content kinds: the four the backend serves, and any added to it (a kind made for
// a test, say). An unknown type is refused at one place, the spawner, with the reason on screen.
class ContentKinds {
public:
    // The kind of that type string, or null.
    static const ContentKind* Find(const std::string& type);
    // The kind of the record's type, or null (also for no record).
    static const ContentKind* Of(const std::shared_ptr<MarkerData>& marker);
    static const ContentKind* Of(const MarkerData& marker);
    // Adds a kind, or replaces the one of the same type.
    static void Add(ContentKind kind);
    // Takes an added kind out again; the four built-in kinds stay.
    static void Remove(const std::string& type);
    // The words the status line gives for a type that is not in the table.
    static std::string RefusalReason(const std::string& type);
    // The cached files of the record's kind go as the cache settings say; for an unknown kind
    // only the emptied marker folder.
    static void RemoveCachedFiles(const std::shared_ptr<MarkerData>& marker);

private:
    static std::vector<ContentKind>& Table();
};

} // namespace lumora
