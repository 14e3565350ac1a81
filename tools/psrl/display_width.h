// How many terminal columns text takes, so that tables line up whatever the names hold.
#pragma once

#include <cstddef>
#include <string_view>

namespace psrl::tool {

// Columns of UTF-8 `text` on a terminal: two for East Asian wide and full-width
// characters (CJK, Hangul, full-width forms, most emoji), none for combining marks and
// zero-width characters, one for the rest. Bytes that are not UTF-8 count one each.
size_t DisplayWidth(std::string_view text);

}  // namespace psrl::tool
