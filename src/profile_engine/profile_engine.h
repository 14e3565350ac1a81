// The profile engine: the Windows profile functions (GetPrivateProfile*W,
// WritePrivateProfileSectionW, WritePrivateProfileStringW) rebuilt for systems that lack
// them. It is a component of its own, divided by job:
//
//   profile_engine.*     the services over files named by UTF-16 text, alone or within a
//                        run: the run's parsed copies and its pending changes
//   profile_document.h   a parsed file: sections and keys as byte ranges of its bytes
//     profile_parser.cpp   parsing lines into sections
//     key_lines.h          a section's key lines, split when they are read
//     name_index.cpp       the name index and the lookups
//     document_editing.cpp deleting sections, setting values, serialising
//   profile_name.*       how names compare and hash, in every form they take
//   profile_text.*       the Windows rules for blanks, trimming, values, integers, defaults
//   found_value.*        a value found by a read, copied or read as a number from its bytes
//   encoded_text.*       byte-order marks, code units at byte offsets, decoding ranges
//   section_list.*       the buffer format of the section-name list
// and from the platform layer below it:
//   platform/file_layer.h    reading, locking and replacing files, one implementation per
//                            OS (posix/, win32/): the engine makes no system call itself
//   platform/large_buffer.h  memory for a file's bytes and sections
//   platform/utf8.h          UTF-8 <-> UTF-16
//   platform/text_rules.h    the rules of text that differ by platform: the encoding of a
//                            file without a byte-order mark, how far names fold
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/file_layer.h"
#include "profile_engine/found_value.h"

namespace psrl::profile {

struct ProfileEngineState;

// Not thread-safe: its owner serialises the calls. File names are UTF-16; a relative
// name is taken against the current directory at the time of the call.
//
// The engine serves one regime: a run while it holds the lock of a folder (LockFolderOf),
// for the files of that folder. Every cooperating writer takes that lock, so a file is
// parsed once, at its first use in the run, and its copy is the file until the run ends:
// reads find a section once and each key among that section's keys, and deletions are
// made in the copy at once. Changes are collected and applied at the end of the run to
// the file's content as it is then: the copy is written out when the file still holds the
// bytes it was parsed from, otherwise the file is parsed again and the changes replayed
// on it, the net for writers that do not lock.
//
// Any other call (outside a run, without the lock, or for a file of another folder)
// reads nothing and changes nothing: a read gives the answer of a missing file, a change
// fails.
//
// Any method may throw (std::bad_alloc); the engine stays consistent when one does.
class ProfileEngine {
 public:
  ProfileEngine();
  ~ProfileEngine();
  ProfileEngine(const ProfileEngine&) = delete;
  ProfileEngine& operator=(const ProfileEngine&) = delete;

  // The value of `key` in the first section named `section`, or null when the file,
  // section or key is missing or the key has no '='. Valid until the next call.
  const std::u16string* ReadValue(const char16_t* file, std::u16string_view section,
                                  std::u16string_view key);

  // ReadValue for each of `keys` (zero-terminated, none null) in turn, as that many calls
  // would read them, handing each answer to `visit(index, value)` (a FoundValue, null when
  // ReadValue would give null; valid during that call only). The file's name is taken once
  // and the section found once.
  template <typename Visit>
  void ReadValues(const char16_t* file, const char16_t* section,
                  std::span<const char16_t* const> keys, Visit&& visit) {
    ReadValuesOfSections(file, std::span(&section, 1), keys, visit,
                         [](size_t /*section*/) { return true; });
  }

  // ReadValues for each of `sections` (zero-terminated, none null) in turn, each as its own
  // call would read it, then `done(section index)`, which returns false to stop. The
  // file's name and the keys are taken once for all the sections.
  template <typename Visit, typename Done>
  void ReadValuesOfSections(const char16_t* file, std::span<const char16_t* const> sections,
                            std::span<const char16_t* const> keys, Visit&& visit, Done&& done) {
    struct Callbacks {
      std::remove_reference_t<Visit>* visit;
      std::remove_reference_t<Done>* done;
    } callbacks{&visit, &done};
    ReadValuesInto(file, sections, keys,
                   ValueSink{.context = &callbacks,
                             .visit =
                                 [](void* context, size_t index, const FoundValue* value) {
                                   (*static_cast<Callbacks*>(context)->visit)(index, value);
                                 },
                             .done = [](void* context, size_t section) -> bool {
                               return (*static_cast<Callbacks*>(context)->done)(section);
                             }});
  }

  // GetPrivateProfileSectionNamesW: see section_list.h. A missing file lists nothing.
  uint32_t ListSectionNames(const char16_t* file, char16_t* buffer, uint32_t size);

  // Deletes the first section named `section` in the run's copy; it reaches the file at
  // the end of the run. True when served, even when no section had that name.
  bool DeleteSection(const char16_t* file, std::u16string_view section);

  // DeleteSection for each of `sections` (zero-terminated, none null) in turn; `done`
  // counts those handled, so that after an exception the rest can be deleted one by one.
  // The file's name is taken once for all of them.
  void DeleteSections(const char16_t* file, std::span<const char16_t* const> sections,
                      size_t& done);

  // Sets `key` to `value` in the first section named `section`, as
  // ProfileDocument::SetValue does; the change reaches the file at the end of the run.
  // False when it is not served, changes nothing, or the entry cannot be written.
  bool WriteString(const char16_t* file, std::u16string_view section, std::u16string_view key,
                   std::u16string_view value);

  // While the lock of LockFolderOf is held: the sections deleted from `file` are recorded
  // in the file `record` beside it once their deletion is in the file, and a section of
  // `file` that is a copy of a recorded one (its name and content) is deleted from the
  // run's copy as soon as it is parsed, so that it is neither listed nor read, and from
  // the file with the run's changes. See deletion_record.h. False when not served.
  bool RecordDeletionsOf(const char16_t* file, const char16_t* record);
  // How many sections of the run's copy of `file` were deleted as copies of recorded ones.
  size_t RecordedCopiesIn(const char16_t* file);

  // Takes the exclusive lock of the folder of `file` (see FolderLock), waiting until
  // `deadline` at most, and keeps it until UnlockFolder: the files of that folder are
  // served meanwhile, and the engine's own changes of them use it.
  LockOutcome LockFolderOf(const char16_t* file, std::chrono::steady_clock::time_point deadline);
  void UnlockFolder() noexcept;
  // Whether the lock of LockFolderOf is held.
  bool HoldsFolderLock() const;
  // In the child of a fork: closes the handles of that lock without letting go of it,
  // which the parent still holds.
  void ForsakeFolderLock() noexcept;

  // A run: from BeginRun to EndRun files are parsed once and changes collected; EndRun
  // applies them, one replacement per file, and forgets everything. Runs do not nest. The
  // lock is taken before the run begins and let go after it ends.
  // EndRun returns 0, or the system's error (errno) of the first file whose changes could
  // not be made: that file is then as it was. With `apply` false it drops the changes. A
  // file is written only when the run changed it, or found copies of recorded sections in
  // it (those are then deleted from the file).
  void BeginRun() noexcept;
  int EndRun(bool apply = true) noexcept;

 private:
  struct ValueSink {
    void* context;
    void (*visit)(void* context, size_t index, const FoundValue* value);
    bool (*done)(void* context, size_t section);
  };
  void ReadValuesInto(const char16_t* file, std::span<const char16_t* const> sections,
                      std::span<const char16_t* const> keys, ValueSink sink);

  std::unique_ptr<ProfileEngineState> state_;
};

// The value of `key` in the first section named `section` of `file` as the file is at this
// moment, parsed for this one read and forgotten, with no engine: for the one file read
// outside the store's lock, the reporting switch, which a report reads before it waits
// for the store. Writers replace a file whole, so the read sees one version of it.
// Nothing when the file, section or key is missing or the key has no '='.
std::optional<std::u16string> ReadValueOfFile(const char16_t* file, std::u16string_view section,
                                              std::u16string_view key);

}  // namespace psrl::profile
