// MD5 message digest (RFC 1321).
//
// Used where a stable, process-independent digest of a text is needed, for
// example to turn a string into a number that is the same in every run. Plain
// C++, no Python objects: callers hand it bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestro {

// Incremental MD5: feed bytes with update() as often as needed, then read the
// 16-byte digest once with finish().
class Md5 {
   public:
    Md5();
    void update(const void *data, std::size_t size);
    // Writes the digest to `out`. The object is spent afterwards; construct a
    // new one for the next message.
    void finish(std::uint8_t out[16]);

   private:
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes fed so far
    std::uint8_t pending_[64];  // the start of an incomplete block
    std::size_t pending_size_ = 0;
};

// The digest of `size` bytes at `data` in one call.
void md5_digest(const void *data, std::size_t size, std::uint8_t out[16]);

// The first 8 bytes of `digest` read as a big-endian two's-complement number,
// that is int.from_bytes(digest[:8], "big", signed=True).
inline std::int64_t md5_prefix_int64(const std::uint8_t digest[16]) {
    const std::uint64_t v =
        (std::uint64_t{digest[0]} << 56) | (std::uint64_t{digest[1]} << 48) |
        (std::uint64_t{digest[2]} << 40) | (std::uint64_t{digest[3]} << 32) |
        (std::uint64_t{digest[4]} << 24) | (std::uint64_t{digest[5]} << 16) |
        (std::uint64_t{digest[6]} << 8) | std::uint64_t{digest[7]};
    // Reinterpret the bits; memcpy keeps this well-defined for every value.
    std::int64_t signed_value;
    std::memcpy(&signed_value, &v, sizeof v);
    return signed_value;
}

// Many messages digested side by side: the SIMD kernels run the compression
// of one 64-byte block of several messages at once, one message per 32-bit
// lane of a register. The kernel is chosen at run time from what the CPU
// offers; the scalar compression is the fallback and finishes the last few
// messages of a run. Every kernel gives the digests md5_digest gives.
enum class Md5Kernel {
    Scalar,  // one message at a time
    Sse2,    // 8 lanes, two registers of 4 (every x86-64)
    Avx2,    // 16 lanes, two registers of 8
};

// Whether this CPU (and this build) runs `kernel`.
bool md5_kernel_available(Md5Kernel kernel);
// The widest available kernel.
Md5Kernel md5_fastest_kernel();
// Messages per kernel call: 1, 8 or 16.
std::size_t md5_lane_count(Md5Kernel kernel);

namespace md5_detail {

constexpr std::size_t kMaxLanes = 16;

// Lane states: word k of lane l's state is word[k][l].
struct LaneStates {
    alignas(32) std::uint32_t word[4][kMaxLanes];
};

// Mixes block[l] (64 bytes) into lane l of `states`, for every lane of the
// kernel. Null for Scalar and for kernels this CPU does not run.
using CompressLanes = void (*)(LaneStates &states, const std::uint8_t *const block[kMaxLanes]);
CompressLanes compress_lanes(Md5Kernel kernel);

// The scalar compression of one block into one state.
void compress(std::uint32_t state[4], const std::uint8_t *block);

// Appends the MD5 padding (0x80, zeros, the length in bits) to `message`,
// whose size becomes a multiple of 64; returns the number of blocks.
std::size_t pad(std::string &message);

// The digest of a state, as the 16 bytes MD5 prints.
inline void state_digest(const std::uint32_t state[4], std::uint8_t out[16]) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Two 8-byte stores: a reader of the first 8 bytes then gets them
    // straight from the store instead of waiting on four narrower ones.
    const std::uint64_t low = state[0] | (std::uint64_t{state[1]} << 32);
    const std::uint64_t high = state[2] | (std::uint64_t{state[3]} << 32);
    std::memcpy(out, &low, 8);
    std::memcpy(out + 8, &high, 8);
    return;
#endif
    for (int k = 0; k < 4; ++k, out += 4) {
        const std::uint32_t v = state[k];
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
        out[3] = static_cast<std::uint8_t>(v >> 24);
    }
}

// Stores v little-endian at p.
inline void put_le64(std::uint64_t v, std::uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
#endif
}

// Copies n < 64 bytes with fixed-size copies the compiler inlines: two
// overlapping ones cover any n between a size and its double.
inline void copy_short(std::uint8_t *to, const char *from, std::size_t n) {
    if (n >= 16) {
        if (n >= 32) {
            std::memcpy(to, from, 32);
            std::memcpy(to + n - 32, from + n - 32, 32);
        } else {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        }
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = static_cast<std::uint8_t>(from[i]);
        }
    }
}

}  // namespace md5_detail

// One message as an md5_many callback lays it out: its bytes go straight
// into a one-block slot while they fit there with the padding (up to 55
// bytes), into a string beyond that.
class Md5Text {
   public:
    // `slot` is 64 zeroed bytes; `spill` takes longer messages.
    Md5Text(std::uint8_t *slot, std::string &spill) : slot_(slot), spill_(spill) {}

    void append(const char *data, std::size_t n) {
        if (!spilled_ && n <= kFits - size_) {
            md5_detail::copy_short(slot_ + size_, data, n);
            size_ += n;
            return;
        }
        append_long(data, n);
    }
    void push_back(char c) {
        if (!spilled_ && size_ < kFits) {
            slot_[size_++] = static_cast<std::uint8_t>(c);
            return;
        }
        append_long(&c, 1);
    }
    void append(const std::string &text) { append(text.data(), text.size()); }

    // Where up to n more bytes can be written in place, or null when they
    // might not fit the slot (then append them); commit(k) keeps the k bytes
    // written there.
    char *room(std::size_t n) {
        return !spilled_ && n <= kFits - size_ ? reinterpret_cast<char *>(slot_ + size_) : nullptr;
    }
    void commit(std::size_t k) { size_ += k; }

    // Whether the bytes went to the string.
    bool spilled() const { return spilled_; }
    // The size of a message left in the slot.
    std::size_t size() const { return size_; }

   private:
    static constexpr std::size_t kFits = 55;

    void append_long(const char *data, std::size_t n) {
        if (!spilled_) {
            spill_.assign(reinterpret_cast<const char *>(slot_), size_);
            spilled_ = true;
        }
        spill_.append(data, n);
    }

    std::uint8_t *slot_;
    std::string &spill_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

// Digests messages 0..count-1: message(i, text) appends the bytes of message
// i to the Md5Text `text`, digest(i, out) receives its 16-byte digest.
// Messages are asked for in order; digests come in any order. Messages of
// different lengths share a run: each lane takes the next message as soon as
// its own is done.
template <typename Message, typename Digest>
void md5_many(std::size_t count, Message &&message, Digest &&digest,
              Md5Kernel kernel = md5_fastest_kernel()) {
    using namespace md5_detail;
    const std::size_t lanes = md5_lane_count(kernel);
    const CompressLanes run = lanes > 1 ? compress_lanes(kernel) : nullptr;
    std::uint8_t out[16];
    alignas(64) std::uint8_t slot[kMaxLanes][64];
    std::string long_text[kMaxLanes];
    if (run == nullptr || count < lanes) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memset(slot[0], 0, 64);
            Md5Text text(slot[0], long_text[0]);
            message(i, text);
            if (text.spilled()) {
                md5_digest(long_text[0].data(), long_text[0].size(), out);
            } else {
                md5_digest(slot[0], text.size(), out);
            }
            digest(i, out);
        }
        return;
    }
    static constexpr std::uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // A message of up to 55 bytes is padded in its lane's one-block slot; a
    // longer one in its lane's own string.
    const std::uint8_t *block[kMaxLanes];
    std::size_t blocks_left[kMaxLanes] = {};
    std::size_t row[kMaxLanes];
    bool busy[kMaxLanes] = {};
    LaneStates states;
    auto lane_state = [&](std::size_t l, std::uint32_t state[4]) {
        for (int k = 0; k < 4; ++k) {
            state[k] = states.word[k][l];
        }
    };
    std::size_t next = 0;
    // Each lane holds one message; a lane whose message is done hands over
    // its digest and takes the next one. While every lane has a message the
    // kernel runs; once the messages run out the lanes still busy finish one
    // by one with the scalar compression.
    for (;;) {
        for (std::size_t l = 0; l < lanes; ++l) {
            if (blocks_left[l] != 0) {
                continue;
            }
            if (busy[l]) {
                std::uint32_t state[4];
                lane_state(l, state);
                state_digest(state, out);
                digest(row[l], out);
                busy[l] = false;
            }
            if (next == count) {
                continue;
            }
            std::uint8_t *p = slot[l];
            std::memset(p, 0, 64);
            Md5Text text(p, long_text[l]);
            message(next, text);
            if (!text.spilled()) {
                const std::size_t size = text.size();
                p[size] = 0x80;
                put_le64(static_cast<std::uint64_t>(size) * 8, p + 56);
                block[l] = p;
                blocks_left[l] = 1;
            } else {
                blocks_left[l] = pad(long_text[l]);
                block[l] = reinterpret_cast<const std::uint8_t *>(long_text[l].data());
            }
            busy[l] = true;
            row[l] = next++;
            for (int k = 0; k < 4; ++k) {
                states.word[k][l] = kStart[k];
            }
        }
        if (next == count) {
            break;
        }
        run(states, block);
        for (std::size_t l = 0; l < lanes; ++l) {
            block[l] += 64;
            --blocks_left[l];
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        if (!busy[l]) {
            continue;
        }
        std::uint32_t state[4];
        lane_state(l, state);
        for (; blocks_left[l] != 0; --blocks_left[l], block[l] += 64) {
            compress(state, block[l]);
        }
        state_digest(state, out);
        digest(row[l], out);
    }
}

}  // namespace kestro
