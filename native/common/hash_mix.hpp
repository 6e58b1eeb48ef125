// The one mix of a 64-bit key into the slot bits of an open-addressing table.
//
// The tables stay local to their kernels (each keeps its own slots, probing
// and growth, as pandas keeps its loops); what they share is how a key (a
// Python hash, an object's address, the bits of a number) becomes the bits
// that pick its slot. The key is multiplied by 2^64/phi (Fibonacci hashing),
// which carries every bit of the key into the high half of the product, and
// the high half is folded onto the low half: a table may then take either
// the top bits of the mix (`top_bits`) or the low bits (`mix & mask`), and
// both depend on every bit of the key. For a table of up to 2^32 slots the
// top bits are exactly those of Fibonacci hashing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

// 2^64 / phi, odd.
inline constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t mix_bits(std::uint64_t key) {
    const std::uint64_t product = key * kFibonacciMultiplier;
    return product ^ (product >> 32);
}

// The top `bits` bits of `mixed` (1 <= bits <= 63): the slot of a table of
// 2^bits slots.
constexpr std::size_t top_bits(std::uint64_t mixed, unsigned bits) {
    return static_cast<std::size_t>(mixed >> (64 - bits));
}

// top_bits(mix_bits(key), bits), for a table whose every key takes the top
// bits: up to 2^32 slots the fold does not reach them, and the product
// alone gives the slot. In a loop over the keys of one table the test on
// `bits` is made once, so the common tables pay only for the product.
constexpr std::size_t top_slot(std::uint64_t key, unsigned bits) {
    return bits <= 32 ? static_cast<std::size_t>((key * kFibonacciMultiplier) >> (64 - bits))
                      : top_bits(mix_bits(key), bits);
}
static_assert(top_slot(0xFFFFFFFFFFFFFFFFULL, 32) == top_bits(mix_bits(0xFFFFFFFFFFFFFFFFULL), 32) &&
                  top_slot(0x7FF8000000000000ULL, 4) == top_bits(mix_bits(0x7FF8000000000000ULL), 4) &&
                  top_slot(12345, 17) == top_bits(mix_bits(12345), 17),
              "up to 2^32 slots the fold leaves the top bits as the product gives them");

// The slot among 2^bits of an object found by its address. Objects are
// 16-byte aligned: the low 4 bits of an address say nothing.
inline std::size_t address_slot(const void *object, unsigned bits) {
    return top_bits(mix_bits(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object)) >> 4), bits);
}

}  // namespace kestro
