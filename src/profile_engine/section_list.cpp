/*
 * Packs names front to back into a caller's buffer of fixed size. Until a cut, used_ and room_ add
 * up to size_ - 1, which keeps a place free for the closing zero.
 */
#include "profile_engine/section_list.h"

#include <algorithm>

namespace psrl::profile {

SectionListWriter::SectionListWriter(char16_t* buffer, uint32_t size)
    : buffer_(buffer), size_(size) {
  if (buffer_ == nullptr || size_ == 0) {
    done_ = true;
  } else if (size_ == 1) {
    buffer_[0] = 0;
    done_ = true;
  } else {
    room_ = size_ - 1;
  }
}

bool SectionListWriter::Add(std::u16string_view name) {
  if (done_) {
    return false;
  }
  const size_t needed = name.size() + 1;
  // An exact fit counts as a cut too: with size 10, a first name of 8 units is copied whole, yet
  // the list ends and 8 is reported.
  if (needed >= room_) {
    // Cut: as much of the name as fits, then two zeros.
    std::copy_n(name.data(), room_ - 1, buffer_ + used_);
    used_ += room_ - 1;
    buffer_[used_++] = 0;
    buffer_[used_] = 0;
    result_ = size_ - 2;
    done_ = true;
    return false;
  }
  std::copy(name.begin(), name.end(), buffer_ + used_);
  used_ += static_cast<uint32_t>(needed);
  buffer_[used_ - 1] = 0;
  room_ -= static_cast<uint32_t>(needed);
  return true;
}

uint32_t SectionListWriter::Finish() {
  if (done_) {
    return result_;
  }
  buffer_[used_] = 0;
  return used_;
}

}  // namespace psrl::profile
