#include "platform/ar/vision/VocabularyTree.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include "platform/ar/vision/BinaryIO.h"

namespace lumora {
namespace {

uint64_t NextRandom(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Descriptor Majority(const std::vector<int>& members, const std::vector<Descriptor>& data) {
    std::array<int, 256> counts{};
    for (int m : members) {
        for (int w = 0; w < 4; ++w) {
            uint64_t bits = data[m].bits[w];
            while (bits) {
                const int b = std::countr_zero(bits);
                ++counts[w * 64 + b];
                bits &= bits - 1;
            }
        }
    }
    Descriptor centre;
    const int half = static_cast<int>(members.size()) / 2;
    for (int i = 0; i < 256; ++i) {
        if (counts[i] > half) {
            centre.bits[i / 64] |= 1ULL << (i % 64);
        }
    }
    return centre;
}

} // namespace

void VocabularyTree::Train(const std::vector<Descriptor>& descriptors, const Params& params) {
    params_ = params;
    nodes_.clear();
    centres_.clear();
    leafCount_ = 0;
    nodes_.push_back({});
    centres_.push_back({});
    uint64_t rng = params.seed;
    std::vector<int> members(descriptors.size());
    std::iota(members.begin(), members.end(), 0);
    if (static_cast<int>(members.size()) > params.maxTrainingSamples) {
        // A seeded partial shuffle keeps training cost flat for large databases.
        for (int i = 0; i < params.maxTrainingSamples; ++i) {
            const size_t j = i + NextRandom(rng) % (members.size() - i);
            std::swap(members[i], members[j]);
        }
        members.resize(params.maxTrainingSamples);
    }
    Split(0, members, descriptors, 0, rng);
}

void VocabularyTree::Split(int node, std::vector<int>& members, const std::vector<Descriptor>& data,
                           int level, uint64_t& rng) {
    const int k = params_.branching;
    if (level >= params_.depth || static_cast<int>(members.size()) <= k) {
        nodes_[node].leaf = leafCount_++;
        return;
    }
    // k-means++ seeding on Hamming distance.
    std::vector<Descriptor> centres;
    centres.push_back(data[members[NextRandom(rng) % members.size()]]);
    std::vector<int> nearest(members.size(), std::numeric_limits<int>::max());
    while (static_cast<int>(centres.size()) < k) {
        uint64_t total = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const int d = Hamming(data[members[i]], centres.back());
            nearest[i] = std::min(nearest[i], d);
            total += static_cast<uint64_t>(nearest[i]) * nearest[i];
        }
        if (total == 0) {
            break;
        }
        uint64_t pick = NextRandom(rng) % total;
        size_t chosen = 0;
        for (; chosen < members.size(); ++chosen) {
            const uint64_t w = static_cast<uint64_t>(nearest[chosen]) * nearest[chosen];
            if (pick < w) {
                break;
            }
            pick -= w;
        }
        centres.push_back(data[members[std::min(chosen, members.size() - 1)]]);
    }
    const int clusters = static_cast<int>(centres.size());
    std::vector<int> assignment(members.size(), -1);
    std::vector<std::vector<int>> groups(clusters);
    for (int iteration = 0; iteration < params_.iterations; ++iteration) {
        bool changed = false;
        for (auto& g : groups) {
            g.clear();
        }
        for (size_t i = 0; i < members.size(); ++i) {
            int best = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (int c = 0; c < clusters; ++c) {
                const int d = Hamming(data[members[i]], centres[c]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
            changed |= assignment[i] != best;
            assignment[i] = best;
            groups[best].push_back(members[i]);
        }
        if (!changed && iteration > 0) {
            break;
        }
        for (int c = 0; c < clusters; ++c) {
            if (!groups[c].empty()) {
                centres[c] = Majority(groups[c], data);
            }
        }
    }
    members.clear();
    members.shrink_to_fit();

    std::vector<int> used;
    for (int c = 0; c < clusters; ++c) {
        if (!groups[c].empty()) {
            used.push_back(c);
        }
    }
    const int first = static_cast<int>(nodes_.size());
    nodes_[node].firstChild = first;
    nodes_[node].childCount = static_cast<int>(used.size());
    for (int c : used) {
        nodes_.push_back({});
        centres_.push_back(centres[c]);
    }
    for (size_t i = 0; i < used.size(); ++i) {
        Split(first + static_cast<int>(i), groups[used[i]], data, level + 1, rng);
    }
}

int VocabularyTree::Leaf(const Descriptor& d) const {
    int node = 0;
    while (nodes_[node].leaf < 0) {
        const Node& n = nodes_[node];
        int best = n.firstChild;
        int bestDistance = std::numeric_limits<int>::max();
        for (int c = n.firstChild; c < n.firstChild + n.childCount; ++c) {
            const int dist = Hamming(d, centres_[c]);
            if (dist < bestDistance) {
                bestDistance = dist;
                best = c;
            }
        }
        node = best;
    }
    return nodes_[node].leaf;
}

void VocabularyTree::Leaves(const Descriptor& d, int maxLeaves, std::vector<int>& leaves) const {
    leaves.clear();
    if (nodes_.empty()) {
        return;
    }
    // Branches not taken wait in a queue ordered by their centre's distance to the query; only
    // near-misses are kept, the rest could not beat the leaves already in hand.
    constexpr int kSlack = 12;
    using Branch = std::pair<int, int>; // (distance, node)
    std::array<Branch, 64> queue;
    int queued = 0;
    auto push = [&](int distance, int node) {
        if (queued < static_cast<int>(queue.size())) {
            queue[queued++] = {distance, node};
            std::push_heap(queue.begin(), queue.begin() + queued, std::greater<>());
        }
    };
    push(0, 0);
    while (queued > 0 && static_cast<int>(leaves.size()) < maxLeaves) {
        std::pop_heap(queue.begin(), queue.begin() + queued, std::greater<>());
        int node = queue[--queued].second;
        while (nodes_[node].leaf < 0) {
            const Node& n = nodes_[node];
            int distances[64];
            int best = -1;
            int bestDistance = std::numeric_limits<int>::max();
            const int count = std::min(n.childCount, 64);
            for (int c = 0; c < count; ++c) {
                distances[c] = Hamming(d, centres_[n.firstChild + c]);
                if (distances[c] < bestDistance) {
                    bestDistance = distances[c];
                    best = c;
                }
            }
            for (int c = 0; c < count; ++c) {
                if (c != best && distances[c] <= bestDistance + kSlack) {
                    push(distances[c], n.firstChild + c);
                }
            }
            node = n.firstChild + best;
        }
        leaves.push_back(nodes_[node].leaf);
    }
}

size_t VocabularyTree::MemoryBytes() const {
    return nodes_.capacity() * sizeof(Node) + centres_.capacity() * sizeof(Descriptor);
}

void VocabularyTree::Write(BinaryWriter& out) const {
    out.Put<int32_t>(params_.branching);
    out.Put<int32_t>(params_.depth);
    out.Put<int32_t>(leafCount_);
    std::vector<int32_t> flat;
    flat.reserve(nodes_.size() * 3);
    for (const Node& n : nodes_) {
        flat.push_back(n.firstChild);
        flat.push_back(n.childCount);
        flat.push_back(n.leaf);
    }
    out.PutArray(flat);
    out.PutArray(centres_);
}

void VocabularyTree::Read(BinaryReader& in) {
    params_.branching = in.Get<int32_t>();
    params_.depth = in.Get<int32_t>();
    leafCount_ = in.Get<int32_t>();
    const auto flat = in.GetArray<int32_t>();
    centres_ = in.GetArray<Descriptor>();
    if (flat.size() % 3 != 0 || flat.size() / 3 != centres_.size() || centres_.empty() ||
        leafCount_ <= 0 || leafCount_ > static_cast<int64_t>(centres_.size())) {
        throw TargetDatabaseError("damaged: the feature index is inconsistent");
    }
    nodes_.resize(centres_.size());
    const int count = static_cast<int>(nodes_.size());
    std::vector<bool> seenLeaf(leafCount_, false);
    for (int i = 0; i < count; ++i) {
        Node& n = nodes_[i];
        n.firstChild = flat[3 * i];
        n.childCount = flat[3 * i + 1];
        n.leaf = flat[3 * i + 2];
        const bool leafOk = n.leaf >= 0 && n.leaf < leafCount_ && !seenLeaf[n.leaf];
        // Children always come after their parent, so descent cannot loop.
        const bool innerOk = n.leaf < 0 && n.childCount > 0 && n.firstChild > i &&
                             n.firstChild + n.childCount <= count;
        if (!(leafOk || innerOk)) {
            throw TargetDatabaseError("damaged: the feature index is inconsistent");
        }
        if (n.leaf >= 0) {
            seenLeaf[n.leaf] = true;
        }
    }
}

} // namespace lumora
