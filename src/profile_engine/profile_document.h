// A profile (.ini) file parsed as the Windows profile functions read it, without any
// I/O: sections that remember where each lies in the file's bytes, so that a change
// rewrites only the bytes it concerns; a section's key lines are split as they are read.
//
// Reading rules:
// - Encoding: see encoded_text.h; a file without a mark is the platform's (UTF-8 on Linux,
//   the ANSI code page on Windows: platform/text_rules.h). Each byte that is not part of
//   valid UTF-8 reads as its own lone surrogate U+DC80-U+DCFF (utf8.h); an odd trailing
//   byte of UTF-16 is ignored. Lines, headers, '=' and blanks are found on the bytes: in
//   UTF-8 and every ANSI code page a byte below 0x80 is that ASCII character, except a
//   trail byte (0x40 or above) of a two-byte character, which the header's last ']' skips.
// - Lines end at any run of CR and LF and are trimmed of U+0009-U+000D, U+001A and
//   U+0020; blank lines are skipped.
// - A line starting with '[' that contains ']' is a section header; its name runs to the
//   last ']' (or to a U+0000 before it) and is trimmed. Any other line is a key:
//   `name=value` split at the first '=', both sides trimmed, or a name without a value.
//   Keys before the first header, and sections whose name is empty, can be neither
//   listed nor addressed.
// - Names compare as profile_name.h says (folding: platform/text_rules.h). The first
//   section of a name is the one read, and within it the first key of a name.
//
// The members are defined by job: parsing in profile_parser.cpp, the name index and
// lookups in name_index.cpp, deleting, writing and serialising in document_editing.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_place_deletion.h"
#include "platform/large_buffer.h"
#include "profile_engine/content_digest.h"
#include "profile_engine/encoded_text.h"
#include "profile_engine/found_value.h"
#include "profile_engine/key_lines.h"
#include "profile_engine/profile_name.h"

namespace psrl::profile {

class ProfileDocument {
 public:
  // A section found by FindSection; valid until the document changes.
  using SectionHandle = uint32_t;
  static constexpr SectionHandle kNoSection = UINT32_MAX;

  // An empty document, as a missing file reads.
  ProfileDocument();
  // Parses a whole file. Never fails; files of 4 GiB or more read as empty and cannot
  // be changed.
  explicit ProfileDocument(FileBytes bytes);
  explicit ProfileDocument(std::string_view bytes) : ProfileDocument(FileBytes(bytes)) {}

  // The trimmed value of `key` in the first section named `section`, or nothing when the
  // section or the key is missing or the key's line has no '='. The names are trimmed
  // before the comparison, as the lines' are.
  std::optional<std::u16string> FindValue(std::u16string_view section,
                                          std::u16string_view key) const;

  // The first remaining section named `section` (trimmed), or kNoSection. `hint` is
  // tried first: a reader that goes through the sections in file order passes the one
  // after the last it found, which spares the name index (and its cache misses).
  SectionHandle FindSection(std::u16string_view section, SectionHandle hint = kNoSection) const;
  // Asks the processor to fetch the start of `section` (its header and first keys) from
  // memory ahead of use: a reader in file order passes the section after the one it is
  // about to read, whose bytes were last touched by the parse and are no longer cached.
  void PrefetchSection(SectionHandle section) const;

  // The name of `section` as the file has it (trimmed), deleted or not.
  std::u16string SectionName(SectionHandle section) const;
  // A digest of what `section` says, deleted or not: its key lines, each trimmed and
  // trimmed around its first '=', blank lines left out. A writer that rewrites the file
  // with other line breaks or spacing leaves it as it was; a key added, removed or changed
  // changes it, and so does another encoding (a writer keeps the file's).
  ContentDigest SectionDigest(SectionHandle section) const;

  // FindValue in two steps, for reading several keys of one section: decodes the value
  // of `key` into `value` (reusing its storage) and returns true, or returns false when
  // the section or the key is missing or the key's line has no '='.
  bool ReadValue(SectionHandle section, std::u16string_view key, std::u16string& value) const;
  // ReadValue for each of `keys` at once, in one pass over the section's keys: found[i]
  // is what ReadValue(section, name of keys[i], value) returns, and values[i] then holds
  // that value, in this document's bytes (valid until the document changes). The keys
  // are prepared for this document's encoding (encoding()). A section's keys are
  // read this way, instead of a pass per key that compares names along the way.
  void ReadValues(SectionHandle section, std::span<const ProfileName> keys, bool* found,
                  FoundValue* values) const;
  // The keys of ReadValues sorted out once for every section read with them: a reader may
  // read the same few keys of 100,000 sections. Views `keys`, which must outlive it.
  class KeyTable {
   public:
    KeyTable(std::span<const ProfileName> keys, ProfileEncoding encoding);

   private:
    friend class ProfileDocument;
    static constexpr size_t kKeysAtOnce = 16;
    // Key lines are sorted out by their length first: bit j of byLength[n] stands for
    // key j of the chunk, whose names are n bytes long (the last entry for all longer
    // ones).
    static constexpr uint32_t kLengths = 64;
    struct Chunk {
      std::array<uint16_t, kLengths> byLength{};
      std::array<uint32_t, kKeysAtOnce> lengths{};
      std::array<char16_t, kKeysAtOnce> firstUnits{};
      uint32_t findable = 0;  // the keys that some name can match
    };
    std::span<const ProfileName> keys_;
    ProfileEncoding encoding_;
    std::vector<Chunk> chunks_;
  };
  // ReadValues with keys prepared for this document's encoding.
  void ReadValues(SectionHandle section, const KeyTable& keys, bool* found,
                  FoundValue* values) const;
  // The encoding that names asked for must be prepared for (ProfileName).
  ProfileEncoding encoding() const { return encoding_; }

  // Writes the names of all listed sections in file order, duplicates included, each
  // followed by a zero, then one more zero, as GetPrivateProfileSectionNamesW does.
  // Returns the characters written without the final zero; when they do not fit, copies
  // what fits, ends with two zeros and returns `size` - 2. Sizes 0 and 1 write at most
  // one zero and return 0.
  uint32_t ListSectionNames(char16_t* buffer, uint32_t size) const;

  // Marks the first remaining section named `section` as deleted: its header line and
  // everything up to the next header line. False when there is none.
  bool DeleteSection(std::u16string_view section);
  // The same, returning the section deleted (kNoSection when there is none); `hint` as
  // for FindSection: a caller that deletes sections in file order passes the one after
  // the last it deleted.
  SectionHandle DeleteSection(std::u16string_view section, SectionHandle hint);

  // DeleteSection for each of `sections` in turn, with the same result; returns for each
  // whether it deleted a section. Many names at once (a reader may delete every section it
  // delivered) take one pass over the sections in file order instead of one lookup each
  // at a random place of the name index.
  std::vector<bool> DeleteSections(const std::vector<std::u16string_view>& sections);
  // The one-pass form whatever the number of names (DeleteSections chooses).
  std::vector<bool> DeleteSectionsInFileOrder(const std::vector<std::u16string_view>& sections);

  // Sets `key` in the first section named `section`: replaces the value in place, or adds
  // `key=value` on a new line after the section's last non-blank line, or adds the section
  // with the key at the end of the file. New text takes the file's encoding and line
  // break. Leading white space of `value` is dropped. False (and no change) when the entry
  // is not writable (IsWritableEntry) or the file would reach 4 GiB.
  bool SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // True once DeleteSection or SetValue has changed the document.
  bool changed() const { return changed_; }

  // The file's bytes with every change applied; bytes outside the changes are untouched.
  std::string Serialize() const;

  // The same bytes as pieces of the document's own storage, laid end to end, so that a
  // large file can be written out without a second copy in memory. Valid until the
  // document changes.
  std::vector<std::string_view> SerializedPieces() const;

  // The bytes the document was parsed from, as long as only sections were deleted since
  // (its changes then apply to those bytes as they stand); nothing otherwise.
  std::optional<std::string_view> ParsedBytes() const {
    return rewritten_ ? std::nullopt : std::optional<std::string_view>(bytes_);
  }

  // The deletions made since parsing, as overwrites of ParsedBytes() that leave the
  // deleted sections nameless and blank (see in_place_deletion.h); nothing when
  // ParsedBytes() is nothing.
  //
  // A deletion in place stopped part-way (the process killed) leaves sections that are
  // nameless but still hold their keys, and these would keep the end of the file from
  // being cut off for ever. So a change that deletes sections also finishes what such a
  // deletion left: the plan blanks their keys and cuts them off with the deleted sections
  // at the end, and Serialize and SerializedPieces leave them out. A section counts as such
  // a leftover only when its header's text between '[' and the last ']' is not empty and
  // holds nothing but the spaces and U+0000 that a deletion writes over a name: a
  // hand-written "[]" or a name of other blanks stays as it is.
  std::optional<InPlaceDeletion> DeletionsInPlace() const;

  // The sections left nameless by a deletion in place (see DeletionsInPlace), deleted or not.
  size_t UnnamedLeftovers() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // All positions are byte offsets into bytes_.
  struct Section {
    uint32_t headerBegin;  // start of the header line
    uint32_t end;          // start of the next header line, or the end of the file
    uint32_t nameBegin;
    uint32_t nameEnd;
    uint32_t lastContentEnd;  // end of the trimmed text of the last non-blank line
    uint32_t bodyBegin;       // start of the line after the header: the key lines
    uint32_t keyCount;        // its key lines (non-blank lines)
    uint32_t nextSameName;    // the next section of the same name, or kNone
    uint32_t group;           // index in nameGroups_, or kNone for an empty name
    uint32_t nameHash;        // taken while parsing, when the name's bytes are in the cache
    bool deleted;
  };
  // The sections of one name (folded), chained through Section::nextSameName.
  struct NameGroup {
    uint32_t hash;
    uint32_t representative;  // the first of the name in the file, deleted or not
    uint32_t first;           // the first not deleted, or kNone
    uint32_t last;
  };
  EncodedText Text() const { return {bytes_, encoding_}; }
  ProfileName NameOf(std::u16string_view name) const { return {name, encoding_}; }
  bool Matches(const ProfileName& name, uint32_t begin, uint32_t end) const {
    return name.Matches(Text(), begin, end);
  }

  void Parse();
  // Whether `section` is a leftover of a deletion in place (see DeletionsInPlace).
  bool IsUnnamedLeftover(const Section& section) const;
  // Whether a change that deletes sections leaves `section` out: deleted, or a leftover.
  bool Drops(const Section& section) const;
  template <typename Units>
  void ParseLines();
  void BuildNameIndex();
  // The group of the name, or kNone.
  uint32_t FindNameGroup(const ProfileName& name) const;
  const Section* FindFirstSection(const ProfileName& name) const;
  std::string_view LineBreak() const;
  // Whether the name of `section` has exactly the characters of `name`, so that it is that
  // name without trimming or folding (false may still be the same name).
  bool SpelledAs(const Section& section, std::u16string_view name) const;
  // Calls `visit(const KeyLine&)` for each key line of `section` in file order, until it
  // returns false.
  template <typename Visit>
  void VisitKeys(const Section& section, Visit&& visit) const;

  FileBytes bytes_;
  ProfileEncoding encoding_ = ProfileEncoding::kUtf8;
  uint32_t unit_ = 1;       // bytes per code unit
  uint32_t textBegin_ = 0;  // after the byte-order mark
  uint32_t textEnd_ = 0;    // before an odd trailing byte of UTF-16
  LargeVector<Section> sections_;
  std::vector<NameGroup> nameGroups_;
  // Open addressing over nameGroups_ by NameGroup::hash: group index + 1, 0 when free.
  std::vector<uint32_t> nameSlots_;
  bool oversized_ = false;  // 4 GiB or more: read as empty, never changed
  bool hasDeletions_ = false;
  bool changed_ = false;
  bool rewritten_ = false;  // bytes_ differ from the bytes parsed first
};

template <typename Visit>
void ProfileDocument::VisitKeys(const Section& section, Visit&& visit) const {
  if (section.keyCount == 0) {
    return;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
  const uint32_t end = std::min(section.end, textEnd_);
  switch (encoding_) {
    case ProfileEncoding::kUtf16Le:
      VisitKeyLines<Utf16LeUnits>(data, section.bodyBegin, end, visit);
      break;
    case ProfileEncoding::kUtf16Be:
      VisitKeyLines<Utf16BeUnits>(data, section.bodyBegin, end, visit);
      break;
    default:
      VisitKeyLines<ByteUnits>(data, section.bodyBegin, end, visit);
      break;
  }
}

}  // namespace psrl::profile
