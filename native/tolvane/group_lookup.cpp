// lookup_by_key: the fitted keys go into one table, and every key of the
// column is looked up on its own, in blocks of rows on several threads for a
// large table; then the fitted values are gathered by position.
#include "tolvane/group_reduce.hpp"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/parallel.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_threads.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

template <typename K>
std::optional<py::array> lookup_with_keys(const NumericColumn &table_keys,
                                          const NumericColumn &table_values,
                                          const NumericColumn &keys) {
    std::vector<std::int64_t> position(static_cast<std::size_t>(keys.size));
    std::size_t missing = 0;
    {
        WithoutGilFrom released(keys.size);
        KeyTable table(static_cast<std::size_t>(table_keys.size));
        for (ssize_t i = 0; i < table_keys.size; ++i) {
            const K key = table_keys.at<K>(i);
            if (is_missing(key) || table.find_or_add(key_bits(key)) != i) {
                // A missing or repeated fitted key: reindex has its own rules.
                return std::nullopt;
            }
        }
        // Every row is looked up on its own: blocks of rows on several
        // threads find the same positions.
        const std::size_t threads =
            lookup_threads(keys.size, static_cast<std::size_t>(table_keys.size));
        std::vector<std::size_t> missing_in(threads, 0);
        run_in_blocks(threads, threads, [&](std::size_t first, std::size_t last) {
            for (std::size_t b = first; b < last; ++b) {
                const auto range = block_range(b, threads, position.size());
                std::size_t absent = 0;
                for (std::size_t i = range.first; i < range.second; ++i) {
                    if (i + kAhead < range.second) {
                        table.prefetch(key_bits(keys.at<K>(static_cast<ssize_t>(i + kAhead))));
                    }
                    const K key = keys.at<K>(static_cast<ssize_t>(i));
                    const std::int64_t p = is_missing(key) ? -1 : table.find(key_bits(key));
                    position[i] = p;
                    absent += p < 0;
                }
                missing_in[b] = absent;
            }
        });
        missing = std::accumulate(missing_in.begin(), missing_in.end(), std::size_t{0});
    }
    auto gather = [&](auto *out, auto read, auto absent) {
        WithoutGilFrom released(keys.size);
        run_in_blocks(position.size(),
                      lookup_threads(keys.size, static_cast<std::size_t>(table_keys.size)),
                      [&](std::size_t begin, std::size_t end) {
                          for (std::size_t i = begin; i < end; ++i) {
                              out[i] = position[i] < 0 ? absent
                                                       : read(static_cast<ssize_t>(position[i]));
                          }
                      });
    };
    if (table_values.kind == NumericKind::Int64 && missing == 0) {
        py::array_t<std::int64_t> out(keys.size);
        gather(out.mutable_data(), [&](ssize_t p) { return table_values.at<std::int64_t>(p); },
               std::int64_t{0});
        return out;
    }
    py::array_t<double> out(keys.size);
    if (table_values.kind == NumericKind::Int64) {
        gather(out.mutable_data(),
               [&](ssize_t p) { return as_double(table_values.at<std::int64_t>(p)); }, kNaN);
    } else {
        gather(out.mutable_data(), [&](ssize_t p) { return table_values.at<double>(p); }, kNaN);
    }
    return out;
}

}  // namespace

std::optional<py::array> lookup_by_key(const py::handle &table_keys,
                                       const py::handle &table_values, const py::handle &keys) {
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
