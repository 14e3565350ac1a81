// The buffer format of GetPrivateProfileSectionNamesW: every name followed by a zero,
// then one more zero; a list that does not fit is cut and reported as `size` - 2.
#pragma once

#include <cstdint>
#include <string_view>

namespace psrl::profile {

// Fills such a buffer name by name.
class SectionListWriter {
 public:
  // Sizes 0 and 1 write at most one zero and report 0.
  SectionListWriter(char16_t* buffer, uint32_t size);

  // False once the list is complete or cut, when further names change nothing.
  bool Add(std::u16string_view name);
  // Ends the list; returns the characters written without the final zero, or `size` - 2
  // when it was cut.
  uint32_t Finish();

 private:
  char16_t* buffer_;
  uint32_t size_;
  uint32_t room_ = 0;  // characters left, keeping one for the final zero
  uint32_t used_ = 0;
  uint32_t result_ = 0;
  bool done_ = false;
};

}  // namespace psrl::profile
