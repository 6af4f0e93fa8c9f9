/*
 * Keeps a list of targets in memory, sorted by when they were last seen, and mirrors it in a
 * folder. The constructor rebuilds the list from the index and the database files; Keep and Seen
 * change it, sort it again and rewrite the index. Sorting comes before trimming, since the entries
 * cut are taken from the back. A database passes the same check whether it comes from the service
 * or from disk. The class has no lock of its own, so calls must not overlap.
 */
#include "platform/ar/cloud/CloudTargetStore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/engine/Debug.h"
#include "platform/json/Json.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers see no difference between a
// missing and an empty file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written beside the place under a name of this process's own, then renamed over it: the place
// holds the old file or the whole new one.
bool WriteAtomically(const fs::path& path, const char* data, std::size_t size) {
    // Counts writes within the process, so two of them never share a temporary name: the first
    // write of index.json by process 812 could go to index.json.part-812-0.
    static std::atomic<unsigned> written{0};
    const fs::path temporary =
        path.string() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(written++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
        // Pushes buffered bytes out before the stream is tested; otherwise a full disk might show
        // only at closing, after the test.
        out.flush();
        if (!out) {
            std::error_code error;
            fs::remove(temporary, error);
            return false;
        }
    }
    std::error_code error;
    // The temporary lies in the same folder and so normally on the same file system, which rename
    // needs. The stream was closed by the end of the block above.
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

std::shared_ptr<const TargetDatabase> OneTarget(const std::vector<std::uint8_t>& bytes,
                                                const std::string& name, const std::string& what) {
    auto db = std::make_shared<const TargetDatabase>(TargetDatabase::FromBytes(bytes, what));
    // The name is compared as well as the count, because a file found by its hashed name could
    // still hold another target.
    if (db->size() != 1 || db->target(0).name != name) {
        throw TargetDatabaseError(what + ": not the one target " + name);
    }
    return db;
}

} // namespace

// The result must stay the same from run to run: Load finds a database only by computing its name
// again, so changing the hash would orphan the files already kept.
std::string CloudTargetStore::FileNameFor(const std::string& name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash. The
    // multiplication wraps modulo 2^64, which is well defined for unsigned types.
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx.target", static_cast<unsigned long long>(hash));
    return text;
}

// A capacity of zero or less becomes 1, so there is room for one target.
CloudTargetStore::CloudTargetStore(std::string folder, int capacity)
    : folder_(std::move(folder)), capacity_(std::max(1, capacity)) {
    Load();
}

void CloudTargetStore::Load() {
    const fs::path index = fs::path(folder_) / kIndexFile;
    std::error_code error;
    if (!fs::exists(index, error)) {
        return;
    }
    JsonValue entries;
    try {
        entries = Json::Parse(ReadAll(index));
    } catch (const JsonException& e) {
        Debug::LogError("Kept cloud targets: " + index.string() + " is unreadable (" + e.what() +
                        "); starting without them");
        return;
    }
    if (!entries.is_array()) {
        Debug::LogError("Kept cloud targets: " + index.string() + " is not a list");
        return;
    }
    for (const JsonValue& entry : entries) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("version") || !entry["version"].is_string() ||
            !entry.contains("last_seen") || !entry["last_seen"].is_number()) {
            Debug::LogError("Kept cloud targets: an entry of the index is malformed; dropped");
            continue;
        }
        KeptCloudTarget kept;
        kept.name = entry["name"].get<std::string>();
        kept.version = entry["version"].get<std::string>();
        kept.lastSeen = entry["last_seen"].get<double>();
        // The first of two entries with one name wins. The file is left in place, since both
        // entries lead to the same one.
        if (kept.name.empty() || Find(kept.name)) {
            continue;
        }
        const fs::path file = fs::path(folder_) / FileNameFor(kept.name);
        try {
            const std::string text = ReadAll(file);
            kept.database = OneTarget(std::vector<std::uint8_t>(text.begin(), text.end()),
                                      kept.name, file.string());
        } catch (const TargetDatabaseError& e) {
            Debug::LogError(std::string("Kept cloud targets: dropped: ") + e.what());
            fs::remove(file, error);
            continue;
        }
        targets_.push_back(std::move(kept));
    }
    // The order in the index is not relied upon. The capacity may also be smaller than in the run
    // that wrote it: with 16 entries and a capacity of 4, the 12 least recently seen go.
    SortBySeen();
    while (static_cast<int>(targets_.size()) > capacity_) {
        fs::remove(fs::path(folder_) / FileNameFor(targets_.back().name), error);
        targets_.pop_back();
    }
}

// The pointer leads into targets_ and holds only until the next Keep or Seen, which may move the
// entries.
const KeptCloudTarget* CloudTargetStore::Find(const std::string& name) const {
    for (const auto& t : targets_) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

std::vector<std::string> CloudTargetStore::Keep(const std::string& name, const std::string& version,
                                                const std::vector<std::uint8_t>& bytes,
                                                double now) {
    auto database = OneTarget(bytes, name, "the cloud target " + name);
    std::error_code error;
    // The error is not looked at: if the folder could not be made, the write below fails and
    // throws.
    fs::create_directories(folder_, error);
    const fs::path file = fs::path(folder_) / FileNameFor(name);
    if (!WriteAtomically(file, reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        throw TargetDatabaseError("cannot write " + file.string());
    }
    // The list changes only after the check and the write have succeeded, so a throw above leaves
    // it as it was.
    std::erase_if(targets_, [&name](const KeptCloudTarget& t) { return t.name == name; });
    targets_.insert(targets_.begin(), KeptCloudTarget{name, version, now, std::move(database)});
    // Placed in front and sorted stably, the new entry wins a tie. With capacity 2, A seen at 100
    // and B at 50, keeping C at 120 gives C, A, B, and B is dropped and returned.
    SortBySeen();
    std::vector<std::string> dropped;
    while (static_cast<int>(targets_.size()) > capacity_) {
        dropped.push_back(targets_.back().name);
        fs::remove(fs::path(folder_) / FileNameFor(targets_.back().name), error);
        targets_.pop_back();
    }
    // Comes last, so a new name enters the index only once its file is in place.
    SaveIndex();
    return dropped;
}

void CloudTargetStore::Seen(const std::string& name, double now) {
    for (auto& t : targets_) {
        if (t.name == name) {
            // A wall clock set back does not make a target look older than it already was.
            t.lastSeen = std::max(t.lastSeen, now);
            SortBySeen();
            SaveIndex();
            // The sort may have moved the entries, so t is not used again. An unknown name changes
            // nothing and writes nothing.
            return;
        }
    }
}

// Ownership is shared, so a database stays alive for whoever holds it after its target is dropped
// here.
std::vector<std::shared_ptr<const TargetDatabase>> CloudTargetStore::Databases() const {
    std::vector<std::shared_ptr<const TargetDatabase>> out;
    for (const auto& t : targets_) {
        out.push_back(t.database);
    }
    return out;
}

void CloudTargetStore::SortBySeen() {
    std::stable_sort(
        targets_.begin(), targets_.end(),
        [](const KeptCloudTarget& a, const KeptCloudTarget& b) { return a.lastSeen > b.lastSeen; });
}

void CloudTargetStore::SaveIndex() const {
    JsonValue entries = JsonValue::array();
    for (const auto& t : targets_) {
        entries.push_back({{"name", t.name}, {"version", t.version}, {"last_seen", t.lastSeen}});
    }
    const std::string text = Json::Write(entries);
    std::error_code error;
    fs::create_directories(folder_, error);
    if (!WriteAtomically(fs::path(folder_) / kIndexFile, text.data(), text.size())) {
        // Only logged: the list in memory stays valid, and the next change writes it out whole
        // again.
        Debug::LogError("Kept cloud targets: cannot write the index in " + folder_);
    }
}

} // namespace lumora
