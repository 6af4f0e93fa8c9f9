#include "platform/ar/vision/BinaryDescriptor.h"

#if defined(__x86_64__)
// The compiler's own AVX-512 helpers start from registers it leaves undefined on purpose, which
// its uninitialised-value warnings then report.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace lumora {
namespace {

void HammingRunScalar(const Descriptor& q, const Descriptor* run, int count, int* distances) {
    for (int i = 0; i < count; ++i) {
        distances[i] = Hamming(q, run[i]);
    }
}

#if defined(__x86_64__)
// Eight descriptors at a time: two to a register, the words' bit counts summed across.
__attribute__((target("avx512f,avx512vpopcntdq"))) void
HammingRunWide(const Descriptor& q, const Descriptor* run, int count, int* distances) {
    const __m512i query =
        _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.bits.data())));
    // After the two folds below the sums come as descriptors 0 2 1 3 4 6 5 7.
    const __m512i order = _mm512_setr_epi64(0, 2, 1, 3, 4, 6, 5, 7);
    const auto* words = reinterpret_cast<const uint64_t*>(run);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t* w = words + 4 * i;
        const __m512i v0 = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w), query));
        const __m512i v1 = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 8), query));
        const __m512i v2 = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 16), query));
        const __m512i v3 = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 24), query));
        // Pairs of words, then pairs of pairs.
        const __m512i t01 =
            _mm512_add_epi64(_mm512_unpacklo_epi64(v0, v1), _mm512_unpackhi_epi64(v0, v1));
        const __m512i t23 =
            _mm512_add_epi64(_mm512_unpacklo_epi64(v2, v3), _mm512_unpackhi_epi64(v2, v3));
        const __m512i sums = _mm512_add_epi64(_mm512_shuffle_i64x2(t01, t23, 0x88),
                                              _mm512_shuffle_i64x2(t01, t23, 0xdd));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(distances + i),
                            _mm512_cvtepi64_epi32(_mm512_permutexvar_epi64(order, sums)));
    }
    HammingRunScalar(q, run + i, count - i, distances + i);
}
#endif

using RunFunction = void (*)(const Descriptor&, const Descriptor*, int, int*);

RunFunction ChooseRun() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) {
        return HammingRunWide;
    }
#endif
    return HammingRunScalar;
}

const RunFunction kRun = ChooseRun();

} // namespace

void HammingRun(const Descriptor& q, const Descriptor* run, int count, int* distances) {
    kRun(q, run, count, distances);
}

} // namespace lumora
