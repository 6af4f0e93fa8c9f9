#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

namespace lumora {

// A 256-bit binary feature descriptor, the layout of ORB's, held as four words so that the
// Hamming distance is four popcounts.
struct Descriptor {
    std::array<uint64_t, 4> bits{};

    static Descriptor FromBytes(const uint8_t* bytes) {
        Descriptor d;
        std::memcpy(d.bits.data(), bytes, 32);
        return d;
    }
};

inline int Hamming(const Descriptor& a, const Descriptor& b) {
    return std::popcount(a.bits[0] ^ b.bits[0]) + std::popcount(a.bits[1] ^ b.bits[1]) +
           std::popcount(a.bits[2] ^ b.bits[2]) + std::popcount(a.bits[3] ^ b.bits[3]);
}

// Hamming distances from `q` to `count` descriptors in a row, into `distances`; several at a
// time on processors that can.
void HammingRun(const Descriptor& q, const Descriptor* run, int count, int* distances);

// Rows of a CV_8UC1 N x 32 matrix as descriptors.
inline std::vector<Descriptor> DescriptorsFromMat(const cv::Mat& mat) {
    std::vector<Descriptor> out;
    if (mat.empty()) {
        return out;
    }
    CV_Assert(mat.type() == CV_8UC1 && mat.cols == 32);
    out.resize(mat.rows);
    for (int i = 0; i < mat.rows; ++i) {
        out[i] = Descriptor::FromBytes(mat.ptr<uint8_t>(i));
    }
    return out;
}

} // namespace lumora
