// The version resources of psrl.dll and psrl.exe as Windows reads them
// (GetFileVersionInfoW, VerQueryValueW): the numbers and texts of the project's version,
// and each file's own name and type.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One row of the parameter list: `label` names the test instance and stands for the row in failure
// output, `path` is the file to read, and the last two fields are what its resource must say.
struct VersionedFile {
  const char* label;
  const wchar_t* path;
  const wchar_t* originalFilename;
  DWORD fileType;
};

// GoogleTest finds this through the type's namespace; without it a failing row is printed as raw
// bytes.
void PrintTo(const VersionedFile& file, std::ostream* out) { *out << file.label; }

const std::vector<VersionedFile>& VersionedFiles() {
  // The path macros are narrow literals; the empty L"" beside them makes the joined literal wide.
  // The tool's row exists only where the build defines its path.
  static const std::vector<VersionedFile> files = {
      {"dll", L"" PSRL_LIBRARY_PATH, L"psrl.dll", VFT_DLL},
#ifdef PSRL_TOOL_PATH
      {"exe", L"" PSRL_TOOL_PATH, L"psrl.exe", VFT_APP},
#endif
  };
  return files;
}

// A file's whole version resource, as GetFileVersionInfoW copies it out.
class VersionResourceTest : public ::testing::TestWithParam<VersionedFile> {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(GetParam().path, &ignored);
    ASSERT_NE(size, 0U) << "no version resource, error " << GetLastError();
    data_.resize(size);
    // A fatal failure in SetUp keeps the test body from running, so the queries below never see an
    // unfilled buffer.
    ASSERT_TRUE(GetFileVersionInfoW(GetParam().path, 0, size, data_.data()));
  }

  // The result points into `data_`, so it is valid only while the fixture lives and the buffer is
  // not resized.
  const VS_FIXEDFILEINFO* FixedInfo() {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The first language and code page that the resource lists, e.g. "040904b0".
  std::wstring FirstTranslation() {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
      return L"";
    }
    const auto* pair = static_cast<const WORD*>(value);
    // Eight hexadecimal digits and the ending zero: language 0x0409 and code page 0x04b0 give
    // "040904b0".
    wchar_t text[9];
    swprintf(text, 9, L"%04x%04x", pair[0], pair[1]);
    return text;
  }

  // A text that is absent comes back as "(missing)", so a failed comparison shows the reason.
  std::wstring Text(const std::wstring& name) {
    const std::wstring query = L"\\StringFileInfo\\" + FirstTranslation() + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), query.c_str(), &value, &length) || length == 0) {
      return L"(missing)";
    }
    return static_cast<const wchar_t*>(value);
  }

 private:
  std::vector<char> data_;
};

TEST_P(VersionResourceTest, NumbersAreTheProjectVersion) {
  const VS_FIXEDFILEINFO* info = FixedInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDU);
  // MAKELONG takes the low word first, so version 1.2.3 gives 0x00010002 here and 0x00030000 for
  // `low`.
  const DWORD high = MAKELONG(PSRL_VERSION_MINOR, PSRL_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, PSRL_VERSION_PATCH);
  EXPECT_EQ(info->dwFileVersionMS, high);
  EXPECT_EQ(info->dwFileVersionLS, low);
  EXPECT_EQ(info->dwProductVersionMS, high);
  EXPECT_EQ(info->dwProductVersionLS, low);
  EXPECT_EQ(info->dwFileType, GetParam().fileType);
  EXPECT_EQ(info->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  // Only the flags that the mask declares valid count.
  EXPECT_EQ(info->dwFileFlags & info->dwFileFlagsMask, 0U) << "not a plain release build";
}

TEST_P(VersionResourceTest, TextsNameTheVersionAndTheFile) {
  EXPECT_EQ(FirstTranslation(), L"040904b0");  // U.S. English, Unicode
  const std::wstring version = L"" PSRL_VERSION_TEXT;
  EXPECT_EQ(Text(L"FileVersion"), version);
  EXPECT_EQ(Text(L"ProductVersion"), version);
  EXPECT_EQ(Text(L"ProductName"), L"psrl");
  EXPECT_EQ(Text(L"OriginalFilename"), GetParam().originalFilename);
  EXPECT_NE(Text(L"LegalCopyright").find(L"MIT License"), std::wstring::npos);
}

// The label becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, VersionResourceTest, ::testing::ValuesIn(VersionedFiles()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
