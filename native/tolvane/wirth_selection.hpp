// pandas' selection of a group's middle values (Wirth's: partition the range
// that holds k around the value at k until k is settled), step for step, so
// that the values it leaves, and the zero of either sign it gives among
// zeros of both signs, are pandas' own.
//
// The plain loop is quadratic on some orderings (ascending values with the
// maximum at the middle position: each pass scans the whole range to settle
// one value). Once its passes have scanned a few times the values, the
// selection goes on over a tree of the values' minima and maxima: each scan
// of a pass jumps to the value that stops it in logarithmic time, so a pass
// costs the logarithm of n per swap it makes (a pass swaps no more values
// than it leaves behind), and the whole selection O(n log n). The swaps are
// those of the plain loop, in the same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace kestro::tolvane {

class WirthSelection {
   public:
    // Over the n > 0 values at `a` (none NaN), which it reorders.
    WirthSelection(double *a, std::size_t n) : a_(a), n_(static_cast<std::ptrdiff_t>(n)) {}

    // The k-th smallest value (0 <= k < n), the values left as pandas'
    // selection leaves them. Later calls go on from that order, as pandas'
    // second call for an even count does.
    double kth_smallest(std::ptrdiff_t k) {
        std::ptrdiff_t left = 0;
        std::ptrdiff_t right = n_ - 1;
        while (left < right) {
            const double pivot = a_[k];
            std::ptrdiff_t i = left;
            std::ptrdiff_t j = right;
            if (tree_.empty()) {
                scanned_ += right - left + 1;
                plain_pass(pivot, i, j);
                if (scanned_ > kPlainScans * n_) {
                    build_tree();
                }
            } else {
                tree_pass(pivot, i, j);
            }
            if (j < k) {
                left = i;
            }
            if (k < i) {
                right = j;
            }
        }
        return a_[k];
    }

   private:
    struct Node {
        double low;
        double high;
    };

    // How many values a leaf of the tree covers.
    static constexpr std::size_t kBlock = 16;
    // How many times the values the plain passes may scan, in all, before
    // the tree is built: random orders settle well within it.
    static constexpr std::ptrdiff_t kPlainScans = 8;

    // One partition around `pivot` from i = left and j = right, which end
    // where the pass stops.
    void plain_pass(double pivot, std::ptrdiff_t &i_end, std::ptrdiff_t &j_end) {
        double *const a = a_;
        std::ptrdiff_t i = i_end;
        std::ptrdiff_t j = j_end;
        do {
            while (a[i] < pivot) {
                ++i;
            }
            while (pivot < a[j]) {
                --j;
            }
            if (i <= j) {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        i_end = i;
        j_end = j;
    }

    // The same pass, each scan found in the tree. A scan always stops on a
    // value of the range (the pivot, or a value an earlier swap of the pass
    // put there), as the plain loop's does; were none found, the pass would
    // end there.
    void tree_pass(double pivot, std::ptrdiff_t &i, std::ptrdiff_t &j) {
        do {
            i = first_not_below(i, pivot);
            j = last_not_above(j, pivot);
            if (i <= j) {
                swap(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
    }

    // A tree over the blocks of kBlock values: leaf leaves_ + b holds the
    // smallest and largest value of block b, node p those of its children
    // 2p and 2p + 1. Leaves past the last block hold +inf as low and -inf as
    // high. Blocks keep the tree a small part of the values' memory.
    void build_tree() {
        const std::size_t blocks = (static_cast<std::size_t>(n_) + kBlock - 1) / kBlock;
        leaves_ = 1;
        while (leaves_ < blocks) {
            leaves_ *= 2;
        }
        constexpr double kInf = std::numeric_limits<double>::infinity();
        tree_.assign(2 * leaves_, Node{kInf, -kInf});
        for (std::size_t block = 0; block < blocks; ++block) {
            tree_[leaves_ + block] = block_node(block);
        }
        for (std::size_t p = leaves_ - 1; p > 0; --p) {
            pull(p);
        }
    }

    std::ptrdiff_t block_begin(std::size_t block) const { return static_cast<std::ptrdiff_t>(block * kBlock); }
    std::ptrdiff_t block_end(std::size_t block) const {
        return std::min(n_, static_cast<std::ptrdiff_t>((block + 1) * kBlock));
    }

    Node block_node(std::size_t block) const {
        const auto [low, high] = std::minmax_element(a_ + block_begin(block), a_ + block_end(block));
        return Node{*low, *high};
    }

    // Node p from its children; whether it changed (as the scans compare:
    // 0.0 for -0.0 is no change).
    bool pull(std::size_t p) {
        const Node node{std::min(tree_[2 * p].low, tree_[2 * p + 1].low),
                        std::max(tree_[2 * p].high, tree_[2 * p + 1].high)};
        const bool changed = node.low != tree_[p].low || node.high != tree_[p].high;
        tree_[p] = node;
        return changed;
    }

    void swap(std::ptrdiff_t i, std::ptrdiff_t j) {
        std::swap(a_[i], a_[j]);
        for (const std::ptrdiff_t at : {i, j}) {
            const std::size_t block = static_cast<std::size_t>(at) / kBlock;
            std::size_t p = leaves_ + block;
            tree_[p] = block_node(block);
            // Up to the first node the swap leaves as it was: those above it
            // are unchanged too.
            for (p /= 2; p > 0 && pull(p); p /= 2) {
            }
        }
    }

    // The first position from `from` on whose value is not below x: where
    // `while (a[i] < x) ++i` stops; n when none is.
    std::ptrdiff_t first_not_below(std::ptrdiff_t from, double x) const {
        std::size_t block = static_cast<std::size_t>(from) / kBlock;
        for (std::ptrdiff_t i = from; i < block_end(block); ++i) {
            if (!(a_[i] < x)) {
                return i;
            }
        }
        // Up while p is a right child, then over to its right sibling, until
        // a subtree holds such a value; down to its leftmost such block.
        std::size_t p = leaves_ + block;
        do {
            while (p & 1) {
                p /= 2;  // the root's parent is 0: past the last block
            }
            if (p == 0) {
                return n_;
            }
            ++p;
        } while (tree_[p].high < x);
        while (p < leaves_) {
            p *= 2;
            p += tree_[p].high < x;
        }
        block = p - leaves_;
        std::ptrdiff_t i = block_begin(block);
        while (a_[i] < x) {
            ++i;  // the block holds such a value
        }
        return i;
    }

    // The last position up to `to` whose value is not above x: where
    // `while (x < a[j]) --j` stops; -1 when none is.
    std::ptrdiff_t last_not_above(std::ptrdiff_t to, double x) const {
        std::size_t block = static_cast<std::size_t>(to) / kBlock;
        for (std::ptrdiff_t j = to; j >= block_begin(block); --j) {
            if (!(x < a_[j])) {
                return j;
            }
        }
        std::size_t p = leaves_ + block;
        do {
            while (p > 1 && !(p & 1)) {
                p /= 2;
            }
            if (p == 1) {
                return -1;  // before the first block
            }
            --p;
        } while (x < tree_[p].low);
        while (p < leaves_) {
            p = 2 * p + 1;
            p -= x < tree_[p].low;
        }
        block = p - leaves_;
        std::ptrdiff_t j = block_end(block) - 1;
        while (x < a_[j]) {
            --j;
        }
        return j;
    }

    double *a_;
    std::ptrdiff_t n_;
    std::ptrdiff_t scanned_ = 0;
    std::size_t leaves_ = 0;
    std::vector<Node> tree_;
};

}  // namespace kestro::tolvane
