// The keys of a session section that the library reads, and what psrl add says of the
// others.
#pragma once

#include <string>
#include <vector>

namespace psrl::tool {

// Warns on standard error about each of `pairs` (KEY=VALUE, as given to psrl add and
// already written to `section` of `store`) whose key the library does not read, or whose
// key it reads as an integer while the value it gets back is not a whole number.
void WarnAboutSessionKeys(const std::u16string& section, const std::vector<std::string>& pairs,
                          const std::u16string& store);

}  // namespace psrl::tool
