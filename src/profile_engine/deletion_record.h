// The record of the sections deleted from a file, kept in a file of its own beside it.
//
// Writers that take no lock of ours (the Windows profile functions, which keep a copy of a
// file and may write it back long after, when a write of theirs failed or their process
// exits) can bring deleted sections back. A section whose name and content match a
// recorded deletion is such a copy, and is deleted again without being read; a section of
// a recorded name with other content is a new one. This file only reads and writes the
// record's text and finds the copies in a parsed file; the engine decides when
// (profile_engine.cpp).
//
// The text, one entry per line, each line ended by LF:
//   psrl deleted sections 1              the format, on the first line
//   @1765760000                          the time (seconds since 1970, UTC) of the entries below it
//   0123456789abcdef0123456789abcdef R0001   the content digest in 32 hex digits, a space, the name
// In a name every code unit that is not printable ASCII, and the backslash, is written as
// \uXXXX (four hex digits), so that any name, lone surrogates included, goes in and comes
// back exactly. A line that does not read is ignored: a damaged record can only forget
// deletions, never invent one (an entry deletes a section only with its 128-bit digest).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile_engine/content_digest.h"

namespace psrl::profile {

class ProfileDocument;

// How long a deletion is remembered: a copy written back by a writer's process when it
// exits can come back as late as that process lives, and a recorder of sessions runs for
// days or weeks between restarts. Past this, a copy that comes back is read as new.
inline constexpr std::chrono::seconds kDeletionRecordAge{std::chrono::hours(24 * 31)};
// How many deletions are remembered at most, the newest: some twenty times what a busy
// store collects in that time, and enough for two reports of 100,000 sessions. A record
// this full is about 10 MB.
inline constexpr size_t kDeletionRecordEntries = 200'000;

struct RecordedDeletion {
  int64_t time = 0;  // seconds since 1970, UTC
  ContentDigest digest;
  std::u16string section;
};

struct DeletionRecord {
  std::vector<RecordedDeletion> entries;  // in the order written
  // What did not read: lines ignored, a last line without its line end (a write cut
  // short), a first line that is not the format's.
  size_t unreadLines = 0;
  bool cutShort = false;
  bool unknownFormat = false;
  size_t pastAge = 0;  // entries left out by CurrentDeletionRecord

  bool damaged() const { return unreadLines != 0 || cutShort || unknownFormat; }
};

// Reads a record's bytes (empty bytes: an empty record).
DeletionRecord ParseDeletionRecord(std::string_view bytes);
// The same without the entries past their age at `now`: the entries that count.
DeletionRecord CurrentDeletionRecord(std::string_view bytes, int64_t now);

// Deletes from `document` the sections that are copies of recorded ones: the first section
// of a recorded name, where it says what the deleted one said (SectionDigest). Returns how
// many.
size_t DeleteRecordedCopies(ProfileDocument& document, const DeletionRecord& record);

// Whether an entry of `time` still counts at `now`: neither older nor newer than
// kDeletionRecordAge (a clock set far ahead must not keep entries for ever).
bool WithinDeletionRecordAge(int64_t time, int64_t now);

// The entries of `record` still within their age at `now`, then `added` with the time
// `now`, the oldest dropped beyond kDeletionRecordEntries; as text.
std::string DeletionRecordText(const DeletionRecord& record,
                               const std::vector<RecordedDeletion>& added, int64_t now);

// A record is rewritten (DeletionRecordText) only when it must be; otherwise a call's
// entries are appended to it, which costs what they weigh and not what the record does.
// Whether `record` (CurrentDeletionRecord of a whole file) takes `added` more entries by
// an append: it reads whole, and stays within kDeletionRecordEntries with no more than a
// quarter of its entries past their age.
bool TakesAppendedEntries(const DeletionRecord& record, size_t added);
// The text appended for `added`: their time `now`, then the entries.
std::string DeletionRecordBatch(const std::vector<RecordedDeletion>& added, int64_t now);

// The seconds since 1970 now, as entries are stamped.
int64_t DeletionRecordNow();

}  // namespace psrl::profile
