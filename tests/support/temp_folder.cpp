/*
 * Gives a test a folder of its own and removes it afterwards, and moves whole files and text
 * between bytes, UTF-8 and UTF-16. The constructor either leaves path_ naming a folder it has just
 * created or throws, so the destructor empties a folder that belongs to this object. Setup and the
 * file helpers report failure by throwing, while cleanup drops its errors, since a destructor must
 * not throw.
 */
#include "support/temp_folder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace psrl::testing {

TempFolder::TempFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("psrl-test-" + std::to_string(random()));
    // False means the folder already exists, so a name in use leads to another draw instead of a
    // shared folder; other errors throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

const std::u16string& SessionTag() {
  static const std::u16string tag = [] {
    std::random_device random;
    return ToU16(std::to_string(random()) + "-");
  }();
  return tag;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again to be emptied.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the symlink test a link to a folder would change
    // permissions outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also makes the write fail, so this one test covers both.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::u16string ToU16(const std::filesystem::path& path) { return path.u16string(); }

std::u16string ToU16(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).u16string();
}

std::string ToUtf8(const std::u16string& text) {
  const auto u8 = std::filesystem::path(text).u8string();
  return {u8.begin(), u8.end()};
}

}  // namespace psrl::testing
