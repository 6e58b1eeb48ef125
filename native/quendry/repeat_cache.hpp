// A cache of results computed for texts, found again by content: the
// whitespace and hash modes of compress_str_column compute each repeated
// text's result once.
#pragma once

#include <pybind11/pybind11.h>

#include "common/text/byte_words.hpp"
#include "common/text/text_kernels.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

// Results already computed for a text, found again by content. A column of
// labels repeats a few texts many times; each is compressed or hashed once
// and the rows share the result object. The table keeps its own copy of up to
// 8192 texts next to their hashes: one cache line per slot, holding the hash,
// the result and the text itself when it is short (longer texts go to an
// arena of at most 1 MiB), so a lookup usually reads one line of its own
// memory. It stops consulting itself once it has seen 4096 texts with few
// repeats among them, so columns of distinct texts do not pay for it.
//
// One thread (holding the GIL) finds and adds; other threads may peek at the
// same time. A slot is written once: its hash is stored last, with release
// order, and a peek reads the rest only after reading a non-zero hash with
// acquire order; the long-text arena never moves.
class RepeatCache {
   public:
    RepeatCache() : slots_(kSlots) {}
    RepeatCache(const RepeatCache &) = delete;
    RepeatCache &operator=(const RepeatCache &) = delete;

    // The result stored for a text equal to `text`, borrowed, or nullptr.
    PyObject *find(PyObject *text) {
        if (!enabled()) {
            return nullptr;
        }
        const CodePoints points(text);
        const auto *bytes = static_cast<const char *>(points.data);
        const std::size_t size = static_cast<std::size_t>(points.length) * static_cast<std::size_t>(points.kind);
        return find(bytes, size, points.kind, text_hash(bytes, size));
    }

    // The same for a text given by its code units (`size` bytes of width
    // `kind`) and their text_hash; they must stay where they are until add().
    PyObject *find(const char *bytes, std::size_t size, int kind, std::uint64_t hash) {
        if (!enabled()) {
            return nullptr;
        }
        if (++lookups_ == kTrial && hits_ * 16 < lookups_) {
            enabled_.store(false, std::memory_order_relaxed);
            return nullptr;
        }
        bytes_ = bytes;
        size_ = size;
        kind_ = kind;
        hash_ = hash | 1;  // 0 marks an empty slot
        const Slot *found = probe(bytes_, size_, kind_, hash_, slot_);
        if (!found) {
            return nullptr;
        }
        ++hits_;
        return found->result;
    }

    // The result stored for this text, borrowed, or nullptr, without
    // counting the lookup; safe while the owning thread finds and adds.
    PyObject *peek(const char *bytes, std::size_t size, int kind, std::uint64_t hash) const {
        if (!enabled()) {
            return nullptr;
        }
        std::size_t empty;
        const Slot *found = probe(bytes, size, kind, hash | 1, empty);
        return found ? found->result : nullptr;
    }

    // Asks for the slot a text of this hash starts at to be loaded.
    void prefetch(std::uint64_t hash) const {
        if (enabled()) {
            __builtin_prefetch(&slots_[home(hash | 1)]);
        }
    }

    // Remembers `result` for the text last passed to find(), which missed;
    // false when the cache keeps no more results.
    bool add(PyObject *result) {
        if (!enabled() || results_.size() >= kSlots / 2) {
            return false;
        }
        Slot &slot = slots_[slot_];
        if (size_ <= sizeof slot.text) {
            std::memcpy(slot.text, bytes_, size_);
        } else if (arena_used_ + size_ <= kArenaBytes) {
            if (!arena_) {
                arena_ = std::make_unique<char[]>(kArenaBytes);
            }
            slot.offset = arena_used_;
            std::memcpy(arena_.get() + arena_used_, bytes_, size_);
            arena_used_ += size_;
        } else {
            return false;
        }
        results_.push_back(py::reinterpret_borrow<py::object>(result));
        slot.result = result;
        slot.size = size_;
        slot.kind = kind_;
        slot.hash.store(hash_, std::memory_order_release);
        return true;
    }

   private:
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> hash{0};
        PyObject *result = nullptr;
        std::size_t size = 0;    // of the text, in bytes
        std::size_t offset = 0;  // of a long text in arena_
        int kind = 0;            // code unit width
        char text[28];           // a short text's code units
    };
    static constexpr std::size_t kSlots = 1 << 14;
    static constexpr std::size_t kTrial = 4096;
    static constexpr std::size_t kArenaBytes = 1 << 20;

    static std::size_t home(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 50); }

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    // The slot holding this text (`hash` with its low bit set), or nullptr
    // with `empty` set to the free slot where it would go. A slot's hash is
    // read with acquire order, so the rest of a filled slot is seen as it
    // was written.
    const Slot *probe(const char *bytes, std::size_t size, int kind, std::uint64_t hash,
                      std::size_t &empty) const {
        for (std::size_t i = home(hash);; i = (i + 1) & (kSlots - 1)) {
            const std::uint64_t stored = slots_[i].hash.load(std::memory_order_acquire);
            if (stored == 0) {
                empty = i;
                return nullptr;
            }
            if (stored == hash && holds(slots_[i], bytes, size, kind)) {
                return &slots_[i];
            }
        }
    }

    bool holds(const Slot &slot, const char *bytes, std::size_t size, int kind) const {
        if (slot.kind != kind || slot.size != size) {
            return false;
        }
        const char *stored = size <= sizeof slot.text ? slot.text : arena_.get() + slot.offset;
        return same_bytes(stored, bytes, size);
    }

    // What peeking threads read.
    std::vector<Slot> slots_;
    std::unique_ptr<char[]> arena_;
    std::atomic<bool> enabled_{true};
    // What only the owning thread uses, on cache lines of its own.
    alignas(64) std::vector<py::object> results_;  // what the slots' results borrow from
    std::size_t arena_used_ = 0;
    std::size_t lookups_ = 0;
    std::size_t hits_ = 0;
    // The text of the last lookup and the free slot it ended at.
    const char *bytes_ = nullptr;
    std::size_t size_ = 0;
    int kind_ = 0;
    std::uint64_t hash_ = 0;
    std::size_t slot_ = 0;
};

}  // namespace kestro::quendry
