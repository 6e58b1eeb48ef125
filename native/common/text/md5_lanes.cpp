// The multi-lane MD5 kernels: the compression of one block of 8 (SSE2) or 16
// (AVX2) messages at once, in two groups of 4 (8) lanes, one message per
// 32-bit lane of a register.
//
// SSE2 is part of every x86-64 CPU. The AVX2 kernel is compiled for AVX2
// through a function attribute only (the rest of the build stays generic)
// and is chosen at run time when the CPU reports AVX2. Elsewhere only the
// scalar compression exists.
#include "common/text/md5.hpp"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define KESTRO_MD5_X86 1
#include <immintrin.h>
#else
#define KESTRO_MD5_X86 0
#endif

namespace kestro {
namespace md5_detail {
namespace {

#if KESTRO_MD5_X86

// The sine table and rotations of RFC 1321, one step per line below. The
// kernels' steps are written out in full so every rotation is an immediate.
#define KESTRO_MD5_LANE_STEPS(F, G, H, I)                                      \
    F(a, b, c, d, 0, 0xd76aa478, 7);  F(d, a, b, c, 1, 0xe8c7b756, 12);         \
    F(c, d, a, b, 2, 0x242070db, 17); F(b, c, d, a, 3, 0xc1bdceee, 22);         \
    F(a, b, c, d, 4, 0xf57c0faf, 7);  F(d, a, b, c, 5, 0x4787c62a, 12);         \
    F(c, d, a, b, 6, 0xa8304613, 17); F(b, c, d, a, 7, 0xfd469501, 22);         \
    F(a, b, c, d, 8, 0x698098d8, 7);  F(d, a, b, c, 9, 0x8b44f7af, 12);         \
    F(c, d, a, b, 10, 0xffff5bb1, 17); F(b, c, d, a, 11, 0x895cd7be, 22);       \
    F(a, b, c, d, 12, 0x6b901122, 7); F(d, a, b, c, 13, 0xfd987193, 12);        \
    F(c, d, a, b, 14, 0xa679438e, 17); F(b, c, d, a, 15, 0x49b40821, 22);       \
    G(a, b, c, d, 1, 0xf61e2562, 5);  G(d, a, b, c, 6, 0xc040b340, 9);          \
    G(c, d, a, b, 11, 0x265e5a51, 14); G(b, c, d, a, 0, 0xe9b6c7aa, 20);        \
    G(a, b, c, d, 5, 0xd62f105d, 5);  G(d, a, b, c, 10, 0x02441453, 9);         \
    G(c, d, a, b, 15, 0xd8a1e681, 14); G(b, c, d, a, 4, 0xe7d3fbc8, 20);        \
    G(a, b, c, d, 9, 0x21e1cde6, 5);  G(d, a, b, c, 14, 0xc33707d6, 9);         \
    G(c, d, a, b, 3, 0xf4d50d87, 14); G(b, c, d, a, 8, 0x455a14ed, 20);         \
    G(a, b, c, d, 13, 0xa9e3e905, 5); G(d, a, b, c, 2, 0xfcefa3f8, 9);          \
    G(c, d, a, b, 7, 0x676f02d9, 14); G(b, c, d, a, 12, 0x8d2a4c8a, 20);        \
    H(a, b, c, d, 5, 0xfffa3942, 4);  H(d, a, b, c, 8, 0x8771f681, 11);         \
    H(c, d, a, b, 11, 0x6d9d6122, 16); H(b, c, d, a, 14, 0xfde5380c, 23);       \
    H(a, b, c, d, 1, 0xa4beea44, 4);  H(d, a, b, c, 4, 0x4bdecfa9, 11);         \
    H(c, d, a, b, 7, 0xf6bb4b60, 16); H(b, c, d, a, 10, 0xbebfbc70, 23);        \
    H(a, b, c, d, 13, 0x289b7ec6, 4); H(d, a, b, c, 0, 0xeaa127fa, 11);         \
    H(c, d, a, b, 3, 0xd4ef3085, 16); H(b, c, d, a, 6, 0x04881d05, 23);         \
    H(a, b, c, d, 9, 0xd9d4d039, 4);  H(d, a, b, c, 12, 0xe6db99e5, 11);        \
    H(c, d, a, b, 15, 0x1fa27cf8, 16); H(b, c, d, a, 2, 0xc4ac5665, 23);        \
    I(a, b, c, d, 0, 0xf4292244, 6);  I(d, a, b, c, 7, 0x432aff97, 10);         \
    I(c, d, a, b, 14, 0xab9423a7, 15); I(b, c, d, a, 5, 0xfc93a039, 21);        \
    I(a, b, c, d, 12, 0x655b59c3, 6); I(d, a, b, c, 3, 0x8f0ccc92, 10);         \
    I(c, d, a, b, 10, 0xffeff47d, 15); I(b, c, d, a, 1, 0x85845dd1, 21);        \
    I(a, b, c, d, 8, 0x6fa87e4f, 6);  I(d, a, b, c, 15, 0xfe2ce6e0, 10);        \
    I(c, d, a, b, 6, 0xa3014314, 15); I(b, c, d, a, 13, 0x4e0811a1, 21);        \
    I(a, b, c, d, 4, 0xf7537e82, 6);  I(d, a, b, c, 11, 0xbd3af235, 10);        \
    I(c, d, a, b, 2, 0x2ad7d2bb, 15); I(b, c, d, a, 9, 0xeb86d391, 21)

// A step: a = b + rotl(a + f(b, c, d) + word + sine, shift). The sum
// a + word + sine does not wait for b, so it is formed first: the chain from
// one step to the next is then f, one addition, the rotation and the
// addition of b. The boolean functions are in forms that keep that chain
// short: F = (b & c) | (~b & d) = d ^ (b & (c ^ d)); G = (d & b) | (~d & c),
// whose two halves share no bit, so (~d & c) is added before b is known;
// H = b ^ c ^ d; I = c ^ (b | ~d) = ~(c ^ (~b & d)), and adding ~x is
// subtracting x + 1, so the step subtracts c ^ (~b & d) from a sum whose
// sine is one less. A rotation by 16 is one shuffle of 16-bit halves.
#define KESTRO_MD5_ROTATE_ADD(h, a, b, sum, shift) \
    a[h] = ADD(b[h], shift == 16 ? ROTATE16(sum) : OR(SLL(sum, shift), SRL(sum, 32 - shift)))
#define KESTRO_MD5_F1(h, a, b, c, d, k, sine, shift)                                \
    do {                                                                            \
        const V early_ = ADD(a[h], ADD(m[h][k], SET1(static_cast<int>(sine))));     \
        const V sum_ = ADD(early_, XOR(d[h], AND(b[h], XOR(c[h], d[h]))));          \
        KESTRO_MD5_ROTATE_ADD(h, a, b, sum_, shift);                                \
    } while (0)
#define KESTRO_MD5_G1(h, a, b, c, d, k, sine, shift)                                \
    do {                                                                            \
        const V early_ = ADD(ADD(a[h], ANDNOT(d[h], c[h])),                         \
                             ADD(m[h][k], SET1(static_cast<int>(sine))));           \
        const V sum_ = ADD(early_, AND(d[h], b[h]));                                \
        KESTRO_MD5_ROTATE_ADD(h, a, b, sum_, shift);                                \
    } while (0)
#define KESTRO_MD5_H1(h, a, b, c, d, k, sine, shift)                                \
    do {                                                                            \
        const V early_ = ADD(a[h], ADD(m[h][k], SET1(static_cast<int>(sine))));     \
        const V sum_ = ADD(early_, XOR(b[h], XOR(c[h], d[h])));                     \
        KESTRO_MD5_ROTATE_ADD(h, a, b, sum_, shift);                                \
    } while (0)
#define KESTRO_MD5_I1(h, a, b, c, d, k, sine, shift)                                \
    do {                                                                            \
        const V early_ = ADD(a[h], ADD(m[h][k], SET1(static_cast<int>(sine - 1))));  \
        const V sum_ = SUB(early_, XOR(c[h], ANDNOT(b[h], d[h])));                  \
        KESTRO_MD5_ROTATE_ADD(h, a, b, sum_, shift);                                \
    } while (0)
// Every kernel runs independent groups of lanes side by side (each kernel
// defines KESTRO_MD5_GROUPS(step, ...) to run a step on every group): one
// group's steps form a chain the CPU cannot overlap, several chains keep
// its vector units busy.
#define KESTRO_MD5_F(...) KESTRO_MD5_GROUPS(KESTRO_MD5_F1, __VA_ARGS__)
#define KESTRO_MD5_G(...) KESTRO_MD5_GROUPS(KESTRO_MD5_G1, __VA_ARGS__)
#define KESTRO_MD5_H(...) KESTRO_MD5_GROUPS(KESTRO_MD5_H1, __VA_ARGS__)
#define KESTRO_MD5_I(...) KESTRO_MD5_GROUPS(KESTRO_MD5_I1, __VA_ARGS__)

// Lanes 4h..4h+3 form group h. m[h][w] holds word w of the blocks of group
// h's lanes, read little-endian (x86 is) and transposed 4 words x 4 lanes
// at a time.
void compress_sse2(LaneStates &states, const std::uint8_t *const block[kMaxLanes]) {
    using V = __m128i;
    constexpr int kGroups = 2;
#define KESTRO_MD5_GROUPS(step, ...) step(0, __VA_ARGS__); step(1, __VA_ARGS__)
#define ADD _mm_add_epi32
#define SUB _mm_sub_epi32
#define ROTATE16(x) _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1)
#define XOR _mm_xor_si128
#define AND _mm_and_si128
#define ANDNOT _mm_andnot_si128
#define OR _mm_or_si128
#define SLL _mm_slli_epi32
#define SRL _mm_srli_epi32
#define SET1 _mm_set1_epi32
    V m[kGroups][16];
    for (int h = 0; h < kGroups; ++h) {
        const std::uint8_t *const *lane = block + 4 * h;
        for (int w = 0; w < 16; w += 4) {
            const V r0 = _mm_loadu_si128(reinterpret_cast<const V *>(lane[0] + 4 * w));
            const V r1 = _mm_loadu_si128(reinterpret_cast<const V *>(lane[1] + 4 * w));
            const V r2 = _mm_loadu_si128(reinterpret_cast<const V *>(lane[2] + 4 * w));
            const V r3 = _mm_loadu_si128(reinterpret_cast<const V *>(lane[3] + 4 * w));
            const V t0 = _mm_unpacklo_epi32(r0, r1);
            const V t1 = _mm_unpacklo_epi32(r2, r3);
            const V t2 = _mm_unpackhi_epi32(r0, r1);
            const V t3 = _mm_unpackhi_epi32(r2, r3);
            m[h][w] = _mm_unpacklo_epi64(t0, t1);
            m[h][w + 1] = _mm_unpackhi_epi64(t0, t1);
            m[h][w + 2] = _mm_unpacklo_epi64(t2, t3);
            m[h][w + 3] = _mm_unpackhi_epi64(t2, t3);
        }
    }
    V start[4][kGroups], a[kGroups], b[kGroups], c[kGroups], d[kGroups];
    for (int k = 0; k < 4; ++k) {
        for (int h = 0; h < kGroups; ++h) {
            start[k][h] = _mm_load_si128(reinterpret_cast<const V *>(states.word[k] + 4 * h));
        }
    }
    for (int h = 0; h < kGroups; ++h) {
        a[h] = start[0][h], b[h] = start[1][h], c[h] = start[2][h], d[h] = start[3][h];
    }
    KESTRO_MD5_LANE_STEPS(KESTRO_MD5_F, KESTRO_MD5_G, KESTRO_MD5_H, KESTRO_MD5_I);
    for (int h = 0; h < kGroups; ++h) {
        _mm_store_si128(reinterpret_cast<V *>(states.word[0] + 4 * h), ADD(start[0][h], a[h]));
        _mm_store_si128(reinterpret_cast<V *>(states.word[1] + 4 * h), ADD(start[1][h], b[h]));
        _mm_store_si128(reinterpret_cast<V *>(states.word[2] + 4 * h), ADD(start[2][h], c[h]));
        _mm_store_si128(reinterpret_cast<V *>(states.word[3] + 4 * h), ADD(start[3][h], d[h]));
    }
#undef ADD
#undef SUB
#undef ROTATE16
#undef XOR
#undef AND
#undef ANDNOT
#undef OR
#undef SLL
#undef SRL
#undef SET1
#undef KESTRO_MD5_GROUPS
}

// The same steps on two groups of 8 lanes: lanes 8h..8h+7 form group h. Words
// w..w+3 of lanes l and l+4 share one register (low and high half), so the
// 4x4 transposes of SSE2 run on both halves at once and lane l ends in
// element l.
__attribute__((target("avx2"))) void compress_avx2(LaneStates &states,
                                                   const std::uint8_t *const block[kMaxLanes]) {
    using V = __m256i;
    constexpr int kGroups = 2;
#define KESTRO_MD5_GROUPS(step, ...) step(0, __VA_ARGS__); step(1, __VA_ARGS__)
#define ADD _mm256_add_epi32
#define SUB _mm256_sub_epi32
#define ROTATE16(x) _mm256_shuffle_epi8(x, swap_halves)
#define XOR _mm256_xor_si256
#define AND _mm256_and_si256
#define ANDNOT _mm256_andnot_si256
#define OR _mm256_or_si256
#define SLL _mm256_slli_epi32
#define SRL _mm256_srli_epi32
#define SET1 _mm256_set1_epi32
    V m[kGroups][16];
    for (int h = 0; h < kGroups; ++h) {
        const std::uint8_t *const *lane = block + 8 * h;
        for (int w = 0; w < 16; w += 4) {
            V r[4];
            for (int l = 0; l < 4; ++l) {
                const __m128i low =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane[l] + 4 * w));
                const __m128i high =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane[l + 4] + 4 * w));
                r[l] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            }
            const V t0 = _mm256_unpacklo_epi32(r[0], r[1]);
            const V t1 = _mm256_unpacklo_epi32(r[2], r[3]);
            const V t2 = _mm256_unpackhi_epi32(r[0], r[1]);
            const V t3 = _mm256_unpackhi_epi32(r[2], r[3]);
            m[h][w] = _mm256_unpacklo_epi64(t0, t1);
            m[h][w + 1] = _mm256_unpackhi_epi64(t0, t1);
            m[h][w + 2] = _mm256_unpacklo_epi64(t2, t3);
            m[h][w + 3] = _mm256_unpackhi_epi64(t2, t3);
        }
    }
    const V swap_halves = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    V start[4][kGroups], a[kGroups], b[kGroups], c[kGroups], d[kGroups];
    for (int k = 0; k < 4; ++k) {
        for (int h = 0; h < kGroups; ++h) {
            start[k][h] = _mm256_load_si256(reinterpret_cast<const V *>(states.word[k] + 8 * h));
        }
    }
    for (int h = 0; h < kGroups; ++h) {
        a[h] = start[0][h], b[h] = start[1][h], c[h] = start[2][h], d[h] = start[3][h];
    }
    KESTRO_MD5_LANE_STEPS(KESTRO_MD5_F, KESTRO_MD5_G, KESTRO_MD5_H, KESTRO_MD5_I);
    for (int h = 0; h < kGroups; ++h) {
        _mm256_store_si256(reinterpret_cast<V *>(states.word[0] + 8 * h), ADD(start[0][h], a[h]));
        _mm256_store_si256(reinterpret_cast<V *>(states.word[1] + 8 * h), ADD(start[1][h], b[h]));
        _mm256_store_si256(reinterpret_cast<V *>(states.word[2] + 8 * h), ADD(start[2][h], c[h]));
        _mm256_store_si256(reinterpret_cast<V *>(states.word[3] + 8 * h), ADD(start[3][h], d[h]));
    }
#undef ADD
#undef SUB
#undef ROTATE16
#undef XOR
#undef AND
#undef ANDNOT
#undef OR
#undef SLL
#undef SRL
#undef SET1
#undef KESTRO_MD5_GROUPS
}

bool cpu_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif  // KESTRO_MD5_X86

}  // namespace

CompressLanes compress_lanes(Md5Kernel kernel) {
#if KESTRO_MD5_X86
    switch (kernel) {
        case Md5Kernel::Sse2: return compress_sse2;
        case Md5Kernel::Avx2: return cpu_has_avx2() ? compress_avx2 : nullptr;
        case Md5Kernel::Scalar: break;
    }
#else
    (void)kernel;
#endif
    return nullptr;
}

}  // namespace md5_detail

bool md5_kernel_available(Md5Kernel kernel) {
    return kernel == Md5Kernel::Scalar || md5_detail::compress_lanes(kernel) != nullptr;
}

Md5Kernel md5_fastest_kernel() {
    for (Md5Kernel kernel : {Md5Kernel::Avx2, Md5Kernel::Sse2}) {
        if (md5_kernel_available(kernel)) {
            return kernel;
        }
    }
    return Md5Kernel::Scalar;
}

std::size_t md5_lane_count(Md5Kernel kernel) {
    switch (kernel) {
        case Md5Kernel::Sse2: return 8;
        case Md5Kernel::Avx2: return 16;
        case Md5Kernel::Scalar: break;
    }
    return 1;
}

}  // namespace kestro
