// The code points that %q quoting writes as escapes, generated from the Unicode
// character database by scripts/gen_quote_tables.py.
#pragma once

#include <span>

namespace lirvano {

struct runeRange {
    char32_t first;
    char32_t last;  // inclusive
};

// Sorted, disjoint and non-adjacent ranges of the code points that are not printable.
extern const std::span<const runeRange> nonPrintableRanges;

}  // namespace lirvano
