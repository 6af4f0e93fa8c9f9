#pragma once

#include <cstdint>
#include <vector>

#include "platform/ar/vision/BinaryDescriptor.h"

namespace lumora {

class BinaryReader;
class BinaryWriter;

// A hierarchical clustering of binary descriptors (k-majority at every level). Its leaves are the
// cells of the index over all targets' features: a query descends to its nearest leaves and only
// the features filed there are compared.
class VocabularyTree {
public:
    struct Params {
        int branching = 16;
        int depth = 3; // at least; deeper while leaves would hold more than leafFeatures each
        int leafFeatures = 256;
        int maxDepth = 5;
        int iterations = 6;
        // Trained on a sample of at most this many features, or samplesPerLeaf for each leaf if
        // that is more, so that deep trees still see enough of every cell.
        int maxTrainingSamples = 120000;
        int samplesPerLeaf = 16;
        uint64_t seed = 0x7ee5;
    };

    void Train(const std::vector<Descriptor>& descriptors, const Params& params);

    int leafCount() const { return leafCount_; }
    bool empty() const { return nodes_.empty(); }
    // The leaf nearest to `d` by greedy descent.
    int Leaf(const Descriptor& d) const;
    // Up to `maxLeaves` leaves nearest to `d`, best first, by best-bin-first descent.
    void Leaves(const Descriptor& d, int maxLeaves, std::vector<int>& leaves) const;

    size_t MemoryBytes() const;
    void Write(BinaryWriter& out) const;
    // Reads and validates; throws TargetDatabaseError when the structure is inconsistent.
    void Read(BinaryReader& in);

    // Most children a node can have.
    static constexpr int kMaxBranching = 64;

private:
    struct Node {
        int32_t firstChild = -1; // index of the first child in nodes_; children are contiguous
        int32_t childCount = 0;
        int32_t leaf = -1; // leaf id for leaves
    };

    void Split(int node, std::vector<int>& members, const std::vector<Descriptor>& data, int level,
               uint64_t& rng);
    // Lays the children's centres of every node out word by word for ChildDistances.
    void PrepareSearch();
    // Distances from `d` to the centres of the children of inner node `node`, in child order;
    // returns how many.
    int ChildDistances(int node, const Descriptor& d, int* distances) const;

    Params params_;
    std::vector<Node> nodes_;
    std::vector<Descriptor> centres_; // one per node
    int leafCount_ = 0;
    // Per inner node, its children's centres as four rows of words (first words of all children,
    // then second words, ...), each row padded to a multiple of eight, so that eight distances
    // are worked out together; childRows_[node] is where the node's rows start.
    std::vector<uint64_t> childWords_;
    std::vector<uint32_t> childRows_;
};

} // namespace lumora
