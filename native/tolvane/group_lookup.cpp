// lookup_in_table: the fitted keys go into one table, and every key of the
// column is looked up on its own, in blocks of rows on several threads for
// many rows. The values are written in the same pass as the lookup; int64
// values, written as int64, are written again as float64 (NaN for the
// missing) when a key is missing.
#include "tolvane/group_reduce.hpp"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/parallel.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_threads.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// The table of the fitted keys: key bits to position. Nothing when a fitted
// key is missing or repeated: reindex has its own rules for those.
template <typename K>
std::optional<KeyTable> fitted_table(const NumericColumn &table_keys) {
    KeyTable table(static_cast<std::size_t>(table_keys.size));
    for (ssize_t i = 0; i < table_keys.size; ++i) {
        const K key = table_keys.at<K>(i);
        if (is_missing(key) || table.find_or_add(key_bits(key)) != i) {
            return std::nullopt;
        }
    }
    return table;
}

// Calls each(i, position) for every row i of `keys`, in blocks of rows on
// `threads` threads, position being where the row's key sits in `table`
// (-1: missing or not there); `copy`, when set, receives the keys. Returns
// how many rows found no key.
template <typename K, typename Each>
std::size_t look_up_rows(const KeyTable &table, const NumericColumn &keys, std::size_t threads,
                         K *copy, Each &&each) {
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    std::vector<std::size_t> missing_in(threads, 0);
    const bool ahead = !table.in_cache();
    run_in_blocks(threads, threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, threads, rows);
            std::size_t absent = 0;
            for (std::size_t i = range.first; i < range.second; ++i) {
                if (ahead && i + kAhead < range.second) {
                    table.prefetch(key_bits(keys.at<K>(static_cast<ssize_t>(i + kAhead))));
                }
                const K key = keys.at<K>(static_cast<ssize_t>(i));
                if (copy) {
                    copy[i] = key;
                }
                const std::int64_t p = is_missing(key) ? -1 : table.find(key_bits(key));
                each(i, p);
                absent += p < 0;
            }
            missing_in[b] = absent;
        }
    });
    return std::accumulate(missing_in.begin(), missing_in.end(), std::size_t{0});
}

template <typename K>
std::optional<KeyedValues> lookup_with_keys(const NumericColumn &table_keys,
                                            const NumericColumn &table_values,
                                            const NumericColumn &keys) {
    std::optional<KeyTable> table;
    {
        WithoutGilFrom released(table_keys.size);
        table = fitted_table<K>(table_keys);
    }
    if (!table) {
        return std::nullopt;
    }
    const std::size_t threads = lookup_threads(keys.size);
    KeyedValues found;
    py::array_t<K> key_copy(keys.size);
    K *copy = key_copy.mutable_data();
    found.keys = key_copy;
    // Writes every row's value into a new array of T, `read` giving the value
    // at a fitted position and `absent` standing for a key not there; the
    // first pass also copies the keys. Gives the array and how many rows found
    // no key.
    auto write = [&](auto absent, auto read) {
        using T = decltype(absent);
        py::array_t<T> out(keys.size);
        T *o = out.mutable_data();
        std::size_t missing = 0;
        {
            WithoutGilFrom released(keys.size);
            missing = look_up_rows<K>(*table, keys, threads, copy, [&](std::size_t i, std::int64_t p) {
                o[i] = p < 0 ? absent : read(static_cast<ssize_t>(p));
            });
        }
        copy = nullptr;
        return std::make_pair(py::array(std::move(out)), missing);
    };
    if (table_values.kind == NumericKind::Float64) {
        found.values = write(kNaN, [&](ssize_t p) { return table_values.at<double>(p); }).first;
        return found;
    }
    // int64 values stay int64 when every key is found; when one is missing,
    // the rows are written again as float64, NaN for the missing keys.
    auto integers =
        write(std::int64_t{0}, [&](ssize_t p) { return table_values.at<std::int64_t>(p); });
    if (integers.second == 0) {
        found.values = std::move(integers.first);
        return found;
    }
    integers.first = py::array();
    found.values = write(kNaN, [&](ssize_t p) { return as_double(table_values.at<std::int64_t>(p)); }).first;
    return found;
}

}  // namespace

std::optional<KeyedValues> lookup_in_table(const py::handle &table_keys, const py::handle &table_values,
                                           const py::handle &keys) {
    auto fitted_keys = numeric_column(table_keys);
    auto fitted_values = numeric_column(table_values);
    auto key_column = numeric_column(keys);
    if (!fitted_keys || !fitted_values || !key_column || fitted_keys->size != fitted_values->size ||
        fitted_keys->kind != key_column->kind) {
        return std::nullopt;
    }
    if (key_column->kind == NumericKind::Int64) {
        return lookup_with_keys<std::int64_t>(*fitted_keys, *fitted_values, *key_column);
    }
    return lookup_with_keys<double>(*fitted_keys, *fitted_values, *key_column);
}

}  // namespace kestro::tolvane
