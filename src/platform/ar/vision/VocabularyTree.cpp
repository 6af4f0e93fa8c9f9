/*
 * Clusters 256-bit binary descriptors into a tree and answers which leaves lie nearest to a query
 * by Hamming distance. Train builds nodes_ and centres_ in step, one centre per node, while Read
 * restores the same pair from a stream and checks it. Both end in PrepareSearch, which copies the
 * centres into the rows that the lookups compare against, so a lookup needs one of them to have
 * finished first. Lookups change no members, and the routine that compares rows is picked once per
 * process to suit the processor.
 */
#include "platform/ar/vision/VocabularyTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/ar/vision/BinaryIO.h"

#if defined(__x86_64__)
// The compiler's own AVX-512 helpers start from registers it leaves undefined on purpose, which
// its uninitialised-value warnings then report.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace lumora {
namespace {

// Eight 64-bit words fill one 512-bit register, so a row padded to this multiple can be handled in
// whole steps.
constexpr int kRowAlign = 8;

// Rounds up to the next multiple of kRowAlign: 5 children give (5 + 7) / 8 * 8 = 8, 16 stay 16 and
// 17 become 24.
int PaddedRow(int children) {
    return (children + kRowAlign - 1) / kRowAlign * kRowAlign;
}

// Distances from `q` to `count` centres laid out as four rows of `stride` words.
void RowDistances(const uint64_t* rows, int stride, int count, const Descriptor& q, int* out) {
    for (int c = 0; c < count; ++c) {
        // Word w of centre c sits at rows[w * stride + c], so the four counts add up to a distance
        // between 0 and 256.
        out[c] = std::popcount(rows[c] ^ q.bits[0]) + std::popcount(rows[stride + c] ^ q.bits[1]) +
                 std::popcount(rows[2 * stride + c] ^ q.bits[2]) +
                 std::popcount(rows[3 * stride + c] ^ q.bits[3]);
    }
}

#if defined(__x86_64__)
// The same eight at a time, on processors that count the bits of eight words in one step.
__attribute__((target("avx512f,avx512vpopcntdq"))) void
RowDistancesWide(const uint64_t* rows, int stride, int count, const Descriptor& q, int* out) {
    const __m512i q0 = _mm512_set1_epi64(static_cast<long long>(q.bits[0]));
    const __m512i q1 = _mm512_set1_epi64(static_cast<long long>(q.bits[1]));
    const __m512i q2 = _mm512_set1_epi64(static_cast<long long>(q.bits[2]));
    const __m512i q3 = _mm512_set1_epi64(static_cast<long long>(q.bits[3]));
    // Whole steps of eight touch entries past `count` unless it is a multiple of eight.
    // ChildDistances therefore passes the padded width, and `out` needs that much room.
    for (int c = 0; c < count; c += kRowAlign) {
        __m512i sum = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(rows + c), q0));
        sum = _mm512_add_epi64(
            sum, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(rows + stride + c), q1)));
        sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(
                                        _mm512_loadu_si512(rows + 2 * stride + c), q2)));
        sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(
                                        _mm512_loadu_si512(rows + 3 * stride + c), q3)));
        // The sums are narrowed to 32 bits to match the int output; none exceeds 256, so nothing
        // is lost.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm512_cvtepi64_epi32(sum));
    }
}
#endif

using RowDistanceFunction = void (*)(const uint64_t*, int, int, const Descriptor&, int*);

RowDistanceFunction ChooseRowDistances() {
#if defined(__x86_64__)
    // This runs during static initialisation, when the processor data behind
    // __builtin_cpu_supports may not be filled in yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) {
        return RowDistancesWide;
    }
#endif
    return RowDistances;
}

// Set during static initialisation and null before that, so no other static initialiser may search
// a tree.
const RowDistanceFunction kRowDistances = ChooseRowDistances();

// One SplitMix64 step. The sequence depends on the state alone, so the same seed and input pick
// the same samples and seeds.
uint64_t NextRandom(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Sets each bit that more than half of the members have, which minimises their summed Hamming
// distance to the centre. With 4 members half is 2, so a bit found in 2 of them stays clear and
// one found in 3 is set.
Descriptor Majority(const std::vector<int>& members, const std::vector<Descriptor>& data) {
    std::array<int, 256> counts{};
    for (int m : members) {
        for (int w = 0; w < 4; ++w) {
            uint64_t bits = data[m].bits[w];
            // Clearing the lowest set bit each round makes the work follow the number of set bits,
            // not the word's width.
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
    params_.branching = std::clamp(params.branching, 2, kMaxBranching);
    // The depth grows with the database, so that a lookup reads about as many features at
    // 10,000 targets as at a few hundred.
    params_.depth = std::max(1, params.depth);
    // With the default parameters, 16^3 = 4,096 leaves of 256 features hold 1,048,576 descriptors;
    // more than that adds a fourth level, and more than 16,777,216 a fifth, where maxDepth stops
    // the growth.
    double leaves = std::pow(double(params_.branching), params_.depth);
    while (params_.depth < params.maxDepth && descriptors.size() > leaves * params.leafFeatures) {
        ++params_.depth;
        leaves *= params_.branching;
    }
    // By default three levels ask for 4,096 * 16 = 65,536 samples, so the floor of 120,000 wins;
    // four levels ask for 1,048,576. The cap of 1e9 keeps the double in range for the cast.
    const size_t samples =
        std::max<size_t>(params.maxTrainingSamples,
                         static_cast<size_t>(std::min(1e9, leaves * params.samplesPerLeaf)));
    nodes_.clear();
    centres_.clear();
    leafCount_ = 0;
    nodes_.push_back({});
    // The root's centre is a placeholder that is never compared; it keeps node and centre indices
    // equal.
    centres_.push_back({});
    uint64_t rng = params.seed;
    std::vector<int> members(descriptors.size());
    std::iota(members.begin(), members.end(), 0);
    if (members.size() > samples) {
        // A seeded partial shuffle keeps training cost flat for large databases.
        for (size_t i = 0; i < samples; ++i) {
            // Drawing j from the part not yet fixed means no descriptor is sampled twice.
            const size_t j = i + NextRandom(rng) % (members.size() - i);
            std::swap(members[i], members[j]);
        }
        members.resize(samples);
    }
    Split(0, members, descriptors, 0, rng);
    PrepareSearch();
}

// Has to run again whenever nodes_ or centres_ change, because the rows are copies.
void VocabularyTree::PrepareSearch() {
    childWords_.clear();
    childRows_.assign(nodes_.size(), 0);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        // A leaf keeps row offset 0, which is not read because descents stop at leaves.
        if (n.leaf >= 0) {
            continue;
        }
        const int stride = PaddedRow(n.childCount);
        childRows_[i] = static_cast<uint32_t>(childWords_.size());
        // 17 children have a stride of 24 and take 96 words, with child 2's third word at 2 * 24 +
        // 2 = 50. The row pointer is taken after the resize, which may move the buffer.
        childWords_.resize(childWords_.size() + 4 * stride, 0);
        uint64_t* rows = childWords_.data() + childRows_[i];
        for (int c = 0; c < n.childCount; ++c) {
            for (int w = 0; w < 4; ++w) {
                rows[w * stride + c] = centres_[n.firstChild + c].bits[w];
            }
        }
    }
}

// `distances` must hold the padded row, not just the children. kMaxBranching is a multiple of
// eight, so an array of that size suits every node; entries past the returned count come from
// padding and mean nothing.
int VocabularyTree::ChildDistances(int node, const Descriptor& d, int* distances) const {
    const Node& n = nodes_[node];
    const int stride = PaddedRow(n.childCount);
    kRowDistances(childWords_.data() + childRows_[node], stride, stride, d, distances);
    return n.childCount;
}

// Makes `node` a leaf, or clusters its members, appends one child per non-empty cluster and
// recurses into each. An inner node empties `members`, so the caller must not use that list
// afterwards.
void VocabularyTree::Split(int node, std::vector<int>& members, const std::vector<Descriptor>& data,
                           int level, uint64_t& rng) {
    const int k = params_.branching;
    if (level >= params_.depth || static_cast<int>(members.size()) <= k) {
        // Ids are handed out in depth-first order without gaps, so they run from 0 to leafCount_ -
        // 1.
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
            // `nearest` already covers the earlier centres, so each round compares with the newest
            // one only.
            const int d = Hamming(data[members[i]], centres.back());
            nearest[i] = std::min(nearest[i], d);
            total += static_cast<uint64_t>(nearest[i]) * nearest[i];
        }
        // Every member now equals some centre, and the modulo below would divide by zero.
        // Identical members thus give a single child per level until the depth limit ends the
        // chain.
        if (total == 0) {
            break;
        }
        // Picks a member with probability proportional to its squared distance. For weights 0, 100
        // and 400, a pick of 250 passes the first, drops to 150 after the second and stops at the
        // third. A member equal to a centre has weight 0 and is not picked.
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
        // Unchanged assignments mean the centres are already the majorities of these groups, so
        // further rounds would change nothing.
        if (!changed && iteration > 0) {
            break;
        }
        for (int c = 0; c < clusters; ++c) {
            // A cluster without members keeps its centre and may win some in a later round.
            if (!groups[c].empty()) {
                centres[c] = Majority(groups[c], data);
            }
        }
    }
    // The groups hold their own copies of the indices, so this list is freed before recursing and
    // does not pile up level by level.
    members.clear();
    members.shrink_to_fit();

    std::vector<int> used;
    for (int c = 0; c < clusters; ++c) {
        if (!groups[c].empty()) {
            used.push_back(c);
        }
    }
    // All children are appended before any recursion, which keeps them contiguous and after their
    // parent, as Read demands. Nodes are addressed by index because push_back may move the array.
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

// Needs a tree that is not empty, as the root is read at once. Branches passed over are not
// revisited, so a closer leaf elsewhere can be missed; on a tie the first child wins.
int VocabularyTree::Leaf(const Descriptor& d) const {
    int node = 0;
    int distances[kMaxBranching];
    while (nodes_[node].leaf < 0) {
        const int count = ChildDistances(node, d, distances);
        int best = 0;
        for (int c = 1; c < count; ++c) {
            if (distances[c] < distances[best]) {
                best = c;
            }
        }
        node = nodes_[node].firstChild + best;
    }
    return nodes_[node].leaf;
}

void VocabularyTree::Leaves(const Descriptor& d, int maxLeaves, std::vector<int>& leaves) const {
    leaves.clear();
    if (nodes_.empty()) {
        return;
    }
    // Branches not taken wait, with their centre's distance to the query, and the nearest is
    // taken up next; only near-misses are kept, the rest could not beat the leaves already in
    // hand. A few are ever taken up, so they wait unsorted and the nearest is looked for when
    // needed: a branch is its distance and its node in one number, which orders them by distance
    // first, as a heap would.
    constexpr int kSlack = 12;
    // Once this many branches wait, further ones are dropped, even nearer ones.
    constexpr int kMaxWaiting = 64;
    std::array<uint64_t, kMaxWaiting + 1> waiting; // one spare: written before it is counted
    int waitingCount = 0;
    auto branch = [](int distance, int node) {
        // Distance 40 and node 7 become 40 * 2^32 + 7, so equal distances are ordered by node
        // index.
        return (static_cast<uint64_t>(distance) << 32) | static_cast<uint32_t>(node);
    };
    waiting[waitingCount++] = branch(0, 0);
    while (waitingCount > 0 && static_cast<int>(leaves.size()) < maxLeaves) {
        int nearest = 0;
        for (int i = 1; i < waitingCount; ++i) {
            if (waiting[i] < waiting[nearest]) {
                nearest = i;
            }
        }
        int node = static_cast<int>(waiting[nearest] & 0xffffffffu);
        // The last entry fills the gap, which is fine because the list has no order.
        waiting[nearest] = waiting[--waitingCount];
        // Branches passed on the way to the last leaf wanted would never be taken up.
        const bool keepBranches = static_cast<int>(leaves.size()) + 1 < maxLeaves;
        while (nodes_[node].leaf < 0) {
            const Node& n = nodes_[node];
            int distances[kMaxBranching];
            const int count = ChildDistances(node, d, distances);
            int best = 0;
            for (int c = 1; c < count; ++c) {
                if (distances[c] < distances[best]) {
                    best = c;
                }
            }
            const int bestDistance = distances[best];
            for (int c = 0; keepBranches && c < count; ++c) {
                // Without branches: near-misses are close to the nearest as often as not.
                waiting[waitingCount] = branch(distances[c], n.firstChild + c);
                // With a best distance of 60, a child at 72 is kept and one at 73 is not. The
                // entry is written regardless and counts only if all three conditions hold;
                // otherwise the next write replaces it.
                waitingCount += (c != best) & (distances[c] <= bestDistance + kSlack) &
                                (waitingCount < kMaxWaiting);
            }
            node = n.firstChild + best;
        }
        // Each node has one parent and is taken up once, so no leaf appears twice. Fewer than
        // maxLeaves come back when the waiting branches run out.
        leaves.push_back(nodes_[node].leaf);
    }
}

// Uses capacity, not size, so memory reserved but unfilled is counted too.
size_t VocabularyTree::MemoryBytes() const {
    return nodes_.capacity() * sizeof(Node) + centres_.capacity() * sizeof(Descriptor) +
           childWords_.capacity() * sizeof(uint64_t) + childRows_.capacity() * sizeof(uint32_t);
}

// The order of fields must match Read. The search rows are left out because Read rebuilds them
// from the centres.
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

// Members are filled while the checks run, so after an exception the object holds a partial tree
// that must not be searched.
void VocabularyTree::Read(BinaryReader& in) {
    params_.branching = in.Get<int32_t>();
    params_.depth = in.Get<int32_t>();
    leafCount_ = in.Get<int32_t>();
    const auto flat = in.GetArray<int32_t>();
    centres_ = in.GetArray<Descriptor>();
    // Three numbers and one centre belong to each node. The leaf count is bounded here before it
    // sizes seenLeaf.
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
        // A leaf id may occur once only, otherwise two cells of the index would share one id.
        const bool leafOk = n.leaf >= 0 && n.leaf < leafCount_ && !seenLeaf[n.leaf];
        // Children always come after their parent, so descent cannot loop.
        const bool innerOk = n.leaf < 0 && n.childCount > 0 && n.childCount <= kMaxBranching &&
                             n.firstChild > i && n.firstChild + n.childCount <= count;
        if (!(leafOk || innerOk)) {
            throw TargetDatabaseError("damaged: the feature index is inconsistent");
        }
        if (n.leaf >= 0) {
            seenLeaf[n.leaf] = true;
        }
    }
    // Waits until every node has passed, since it indexes centres_ through firstChild and
    // childCount.
    PrepareSearch();
}

} // namespace lumora
