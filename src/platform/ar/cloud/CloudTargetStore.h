#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/vision/TargetDatabase.h"

namespace lumora {

// A cloud target the device keeps: its own database (what the service served for it), the
// service's version of it, and when it was last seen.
struct KeptCloudTarget {
    std::string name;
    std::string version;
    double lastSeen = 0; // seconds since the epoch
    std::shared_ptr<const TargetDatabase> database;
};

// The cloud targets recognised once, kept in a folder of the app's data so that the next time
// their poster is in view the local tracker finds it at once, without the service. Bounded in
// count: beyond the capacity the least recently seen goes. The folder holds `index.json` and
// one database file per target, named by a hash of the target's name: names come from the
// service and never become paths. Every file is written beside its place and renamed into it;
// what cannot be read back (a damaged file, an index entry that does not match its file) is
// dropped with a log line, never trusted.
class CloudTargetStore {
public:
    static constexpr const char* kIndexFile = "index.json";

    CloudTargetStore(std::string folder, int capacity);

    const std::vector<KeptCloudTarget>& targets() const { return targets_; }
    const KeptCloudTarget* Find(const std::string& name) const;
    // Keeps (or replaces) the target `name` from the bytes the service served, which must hold
    // exactly that one target (TargetDatabaseError otherwise, and nothing changes). Returns the
    // names dropped to stay within the capacity.
    std::vector<std::string> Keep(const std::string& name, const std::string& version,
                                  const std::vector<std::uint8_t>& bytes, double now);
    void Seen(const std::string& name, double now);
    // The kept targets' databases, most recently seen first.
    std::vector<std::shared_ptr<const TargetDatabase>> Databases() const;
    const std::string& folder() const { return folder_; }
    int capacity() const { return capacity_; }

    // The file a target's database is kept in, inside the folder.
    static std::string FileNameFor(const std::string& name);

private:
    void Load();
    void SaveIndex() const;
    void SortBySeen();

    std::string folder_;
    int capacity_;
    std::vector<KeptCloudTarget> targets_; // most recently seen first
};

} // namespace lumora
