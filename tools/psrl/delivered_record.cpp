/*
 * Finds the sections of a store that a report would drop as delivered already, by making the same
 * deletions in one parsed copy and comparing it with an untouched one. InspectDeliveredRecord
 * takes its counts and dates from a single reading of the record and its section list from the
 * store bytes the caller passes, so it changes nothing on disk. When the record is missing or
 * unreadable it returns early, and the counts keep their defaults.
 */
#include "delivered_record.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "arguments.h"
#include "files/file_locations.h"
#include "profile_engine/deletion_record.h"
#include "profile_engine/profile_document.h"

namespace psrl::tool {

namespace fs = std::filesystem;

DeliveredRecordState InspectDeliveredRecord(const StoreFolder& folder,
                                            std::string_view storeBytes) {
  DeliveredRecordState state;
  state.path = folder.sessionStore + ".delivered";
  const fs::path record(DeliveredRecordPathOf(folder.files.sessionStore));
  std::error_code error;
  const fs::file_status status = fs::status(record, error);
  state.exists = fs::exists(status);
  if (!state.exists) return state;
  std::string bytes;
  try {
    std::ifstream stream(record, std::ios::binary);
    // Opening a directory succeeds on some platforms, so the type is tested as well as the stream.
    if (fs::is_regular_file(status) && stream) {
      bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
      state.readable = !stream.bad();
    } else {
      state.readable = false;
    }
  } catch (const std::exception&) {
    state.readable = false;  // a read error thrown by the stream
  }
  if (!state.readable) return state;
  state.bytes = bytes.size();
  // The plain parse supplies the damage figures; the one given the present time supplies the
  // entries that are counted, dated and matched.
  const profile::DeletionRecord all = profile::ParseDeletionRecord(bytes);
  const profile::DeletionRecord current =
      profile::CurrentDeletionRecord(bytes, profile::DeletionRecordNow());
  state.entries = current.entries.size();
  state.unreadLines = all.unreadLines;
  state.cutShort = all.cutShort;
  for (const auto& entry : current.entries) {
    if (!state.oldest || entry.time < *state.oldest) state.oldest = entry.time;
  }
  // The store's copies, found as a report finds them: the deletions made in a parsed copy.
  profile::ProfileDocument document(storeBytes);
  // A section absent after the deletions may never have been in the store, so it counts as a copy
  // only if this untouched parse has it.
  const profile::ProfileDocument before(storeBytes);
  if (profile::DeleteRecordedCopies(document, current) != 0) {
    for (const auto& entry : current.entries) {
      if (before.FindSection(entry.section) != profile::ProfileDocument::kNoSection &&
          document.FindSection(entry.section) == profile::ProfileDocument::kNoSection) {
        state.copies.push_back(ToDisplayText(entry.section));
      }
    }
  }
  return state;
}

// Seconds are dropped, not rounded: 119 gives "1970-01-01 00:01 UTC".
std::string RecordTimeText(int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &time);
#else
  gmtime_r(&time, &parts);
#endif
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

}  // namespace psrl::tool
