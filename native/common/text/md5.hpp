// MD5 message digest (RFC 1321).
//
// Used where a stable, process-independent digest of a text is needed, for
// example to turn a string into a number that is the same in every run. Plain
// C++, no Python objects: callers hand it bytes.
#pragma once

#include <cstddef>
#include <cstdint>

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
std::int64_t md5_prefix_int64(const std::uint8_t digest[16]);

}  // namespace kestro
