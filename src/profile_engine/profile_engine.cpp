#include "profile_engine/profile_engine.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_layer.h"
#include "platform/utf8.h"
#include "profile_engine/deletion_record.h"
#include "profile_engine/profile_document.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {
namespace {

// One change of a run. A run may delete every section of a file, so it may record as
// many changes as the file has sections: a deletion holds only the section's name.
struct Change {
  struct Write {
    std::u16string key;
    std::u16string value;
  };
  std::u16string section;
  std::unique_ptr<Write> write;  // nothing for a deletion
  // A deletion of a section that was read: made only where the section still says what it
  // said then (ProfileDocument::SectionDigest). A writer that ignores the lock may have
  // changed it meanwhile, and what it wrote must not go with the section.
  std::optional<ContentDigest> readDigest;

  bool deletion() const { return write == nullptr; }
};

// A file of the run: parsed under the folder's lock, which the engine has held ever since,
// so no cooperating writer can have changed it and the copy is the file.
struct CachedFile {
  std::optional<ProfileDocument> document;  // nothing: parse at next use
  std::vector<Change> changes;              // in call order, not yet in the file
  // For the file whose deletions are recorded (RecordDeletionsOf): the record as the run
  // found it (nothing read when its file was missing or unreadable). Its sections are
  // deleted again wherever a copy of one comes back, before anything else is made in a
  // copy, and not recorded again.
  std::optional<DeletionRecord> record;
  bool recordRead = false;
  // The sections of the copy deleted as copies of recorded ones.
  size_t copiesDeleted = 0;
  // Sections deleted in the copy (DeleteInCopy), in order, after every entry of `changes`:
  // a run may delete 100,000 sections, and a name apiece would cost an allocation each and some 13
  // MiB. The copy holds their names, which RecordDeletionsByName turns into changes when they must
  // be replayed.
  std::vector<ProfileDocument::SectionHandle> deletedAtOnce;
  // The section after the last one deleted at once, where a deletion in file order finds
  // its section.
  ProfileDocument::SectionHandle nextDeletionHint = ProfileDocument::kNoSection;

  bool HasChanges() const { return !changes.empty() || !deletedAtOnce.empty(); }

  // The file could not be read when the run first used it: the run saw none of its
  // content, so its changes are not made (EndRun reports the read's error).
  bool unread = false;

  // Whether the copy was taken again since the section names were last listed from it
  // (RefreshCopy): a reader lists the sections, finds out which are complete, and
  // only then reads them, so one copy taken after the listing holds their final values.
  bool refreshedSinceListing = false;
};

// The section found by the last read of a copy: a section's keys are read one after the
// other, and a reader of many sections reads them in file order, so the section is found
// once and the next one looked for right after it.
struct SectionCursor {
  const CachedFile* file = nullptr;  // none: the next read finds its section
  std::u16string section;
  ProfileDocument::SectionHandle found = ProfileDocument::kNoSection;
};

// Whether the zero-terminated `name` equals `known`, without measuring `name` first.
// `known` has no zero inside, so a shorter `name` differs at its terminator.
bool SameName(const std::u16string& known, const char16_t* name) {
  const char16_t* expected = known.c_str();
  for (size_t i = 0;; ++i) {
    if (name[i] != expected[i]) return false;
    if (name[i] == 0) return true;
  }
}

// The keys of the last reads made at once, prepared for comparing with one encoding's
// names, and the values found for them: a reader of many sections asks for the same keys
// of each.
class PreparedKeys {
 public:
  // The names of `keys` for `encoding`, prepared again only when they differ from the
  // last ones.
  const ProfileDocument::KeyTable& For(std::span<const char16_t* const> keys,
                                       ProfileEncoding encoding) {
    bool same = encoding == encoding_ && keys.size() == text_.size();
    for (size_t index = 0; same && index < keys.size(); ++index) {
      same = SameName(text_[index], keys[index]);
    }
    if (!same || !table_) {
      table_.reset();  // before the names it views
      names_.clear();  // before the text they view
      text_.assign(keys.begin(), keys.end());
      names_.reserve(text_.size());
      for (const std::u16string& key : text_) names_.emplace_back(key, encoding);
      table_.emplace(names_, encoding);
      encoding_ = encoding;
      if (values_.size() < keys.size()) {
        values_.resize(keys.size());
        found_ = std::make_unique<bool[]>(keys.size());
      }
    }
    return *table_;
  }
  FoundValue* values() { return values_.data(); }
  bool* found() { return found_.get(); }

 private:
  ProfileEncoding encoding_ = ProfileEncoding::kUtf8;
  std::vector<std::u16string> text_;
  std::vector<ProfileName> names_;  // views of text_, which is not touched while they live
  std::optional<ProfileDocument::KeyTable> table_;  // views names_ likewise
  std::vector<FoundValue> values_;
  std::unique_ptr<bool[]> found_;  // as many as values_
};

}  // namespace

struct ProfileEngineState {
  bool inRun = false;
  FolderLock folderLock;   // held between LockFolderOf and UnlockFolder
  std::string lockedPath;  // the file LockFolderOf was given, while folderLock is held
  std::unordered_map<std::string, CachedFile> files;  // by absolute path
  SectionCursor cursor;
  std::u16string value;  // the last value read, its storage reused
  PreparedKeys preparedKeys;
  // The last absolute file name converted, to spare the conversion on repeated calls.
  std::u16string lastName;
  std::string lastPath;
  CachedFile* lastFile = nullptr;  // lastPath's entry in `files`, once looked up
  // The system's error of the first read of a file that failed in this run: the run read
  // nothing of it, and EndRun says why.
  int readError = 0;
  // The file whose deletions are recorded, and its record's file, while the lock is held
  // (RecordDeletionsOf): absolute paths.
  struct Recorded {
    std::string file;
    std::string record;
  };
  std::optional<Recorded> recorded;
};

namespace {

using Engine = ProfileEngineState;

// The absolute path of `file`, its folder in one spelling, so that every spelling of one
// folder compares equal (with the lock's folder among them).
std::optional<std::string> OsPath(const char16_t* file) {
  if (file == nullptr || *file == 0) {
    return std::nullopt;
  }
  return AbsoluteProfilePath(platform::EncodeUtf8(file));
}

// OsPath under the engine's lock, remembering the last absolute name (which also spares
// a run's reads a path lookup that could fail between them). A relative name depends on
// the current directory, so it is converted every time.
const std::string* EnginePath(Engine& engine, const char16_t* file,
                              std::optional<std::string>& storage) {
  if (file != nullptr && IsAbsoluteProfileName(file) && SameName(engine.lastName, file)) {
    return &engine.lastPath;
  }
  storage = OsPath(file);
  if (!storage) {
    return nullptr;
  }
  if (IsAbsoluteProfileName(file)) {
    engine.lastName.clear();  // stays empty if the copy below fails
    engine.lastFile = nullptr;
    engine.lastPath = *storage;
    engine.lastName = file;
  }
  return &*storage;
}

// The absolute path of `file` when the engine serves it: within a run, while the engine
// holds the lock of LockFolderOf, for a file of that folder. Null for any other call, which
// then gives the answer of a missing file (or fails, for a change): a copy parsed without
// the lock could be another writer's half-made state.
const std::string* ServedPath(Engine& engine, const char16_t* file,
                              std::optional<std::string>& storage) {
  if (!engine.inRun || engine.lockedPath.empty()) {
    return nullptr;
  }
  const std::string* path = EnginePath(engine, file, storage);
  if (path == nullptr || ProfileFolderOf(*path) != ProfileFolderOf(engine.lockedPath)) {
    return nullptr;
  }
  return path;
}

// The run's record of deletions from its file, as it is now and without the entries past
// their age; an empty one when it is missing or cannot be read, which then only forgets.
void LoadRecord(const std::string& record, CachedFile& cached) {
  FileContent content = ReadProfileFile(record);
  cached.recordRead = content.state == FileState::kRead;
  cached.record = cached.recordRead
                      ? CurrentDeletionRecord(std::string_view(content.bytes), DeletionRecordNow())
                      : DeletionRecord{};
}

// The run's entry for `path`; the entry of the last absolute name is remembered, since
// a run asks for the same file again and again.
CachedFile& RunFile(Engine& engine, const std::string& path) {
  if (&path == &engine.lastPath && engine.lastFile != nullptr) {
    return *engine.lastFile;
  }
  const auto [entry, added] = engine.files.try_emplace(path);
  CachedFile& cached = entry->second;
  if (added && engine.recorded && engine.recorded->file == path) {
    try {
      LoadRecord(engine.recorded->record, cached);
    } catch (...) {
      engine.files.erase(entry);  // made again at the next use
      throw;
    }
  }
  if (&path == &engine.lastPath) {
    engine.lastFile = &cached;
  }
  return cached;
}

// Turns the deletions made at once into changes that name their sections, for a replay
// on content parsed anew, or before a change that parses the copy again (and so renumbers
// its sections). All or nothing: the changes grow only once every name is read.
void RecordDeletionsByName(CachedFile& cached) {
  if (cached.deletedAtOnce.empty()) {
    return;
  }
  std::vector<Change> named;
  named.reserve(cached.deletedAtOnce.size());
  for (const ProfileDocument::SectionHandle section : cached.deletedAtOnce) {
    named.push_back(Change{.section = cached.document->SectionName(section),
                           .write = nullptr,
                           .readDigest = cached.document->SectionDigest(section)});
  }
  cached.changes.reserve(cached.changes.size() + named.size());
  std::move(named.begin(), named.end(), std::back_inserter(cached.changes));
  cached.deletedAtOnce.clear();
}

void Apply(ProfileDocument& document, const Change& change) {
  if (change.deletion()) {
    if (change.readDigest) {
      const ProfileDocument::SectionHandle found = document.FindSection(change.section);
      if (found == ProfileDocument::kNoSection ||
          document.SectionDigest(found) != *change.readDigest) {
        return;
      }
    }
    document.DeleteSection(change.section);
  } else {
    document.SetValue(change.section, change.write->key, change.write->value);
  }
}

// Makes in `document` (parsed from the file) what the run has made in its copy: first the
// deletions of recorded copies, then the run's changes.
void MakeRunChanges(ProfileDocument& document, CachedFile& cached) {
  cached.copiesDeleted = cached.record ? DeleteRecordedCopies(document, *cached.record) : 0;
  for (const Change& change : cached.changes) {
    Apply(document, change);
  }
}

ProfileDocument Parse(FileContent content) {
  if (content.state != FileState::kRead) {
    return {};
  }
  return ProfileDocument(std::move(content.bytes));
}

// Makes `content` the run's copy of the file, with the run's changes made in it. The old
// copy is gone already (its deletions recorded by name), so two never coexist.
void ReplaceCopy(CachedFile& cached, FileContent content) {
  ProfileDocument document = Parse(std::move(content));
  MakeRunChanges(document, cached);
  cached.document.emplace(std::move(document));
}

void NoteReadError(Engine& engine) {
  if (engine.readError == 0) {
    engine.readError = LastFileError() != 0 ? static_cast<int>(LastFileError())
                                            : static_cast<int>(kUnknownFileError);
  }
}

// The run's copy of `path`, parsed at its first use: under the folder's lock it stays the
// file for the whole run.
ProfileDocument& RunDocument(Engine& engine, const std::string& path) {
  CachedFile& cached = RunFile(engine, path);
  if (cached.document) {
    return *cached.document;
  }
  FileContent content = ReadProfileFile(path);
  cached.unread = content.state == FileState::kUnreadable;
  if (cached.unread) {
    NoteReadError(engine);
  }
  ReplaceCopy(cached, std::move(content));
  cached.refreshedSinceListing = true;
  return *cached.document;
}

// Makes the run's changes of the file at `path` in its current content, under its lock.
// When the file still holds the bytes the run's copy was parsed from, the copy is written
// out as it is, without reading the file into a second copy or parsing it again.
// Otherwise the copy is dropped first (its deletions recorded by name), so that two parsed
// copies never coexist.
bool ApplyChanges(const std::string& path, CachedFile& run, const FolderLock& held) {
  std::optional<std::string_view> known;
  if (run.document) {
    known = run.document->ParsedBytes();
  }
  std::optional<ProfileDocument> reparsed;
  const auto change = [&](const FileContent& current, NewFileContent& content) {
    const ProfileDocument* document = nullptr;
    if (current.matchesKnown) {
      document = &*run.document;
    } else {
      RecordDeletionsByName(run);
      run.document.reset();
      reparsed.emplace(Parse(current));
      MakeRunChanges(*reparsed, run);
      document = &*reparsed;
    }
    if (!document->changed()) {
      return false;
    }
    content.pieces = document->SerializedPieces();
    content.inPlace = [document] { return document->DeletionsInPlace(); };
    return true;
  };
  return UpdateProfileFile(path, change, known ? &*known : nullptr, &held);
}

// Adds the run's deletions from the file to its record, once they are in the file: a
// record written first would let a crash before the change delete the sections unread
// the next time. A crash between the two leaves them unrecorded, which matters only if a
// copy of them comes back too. The record drops what is past its bounds as it is
// rewritten. A record that cannot be written forgets these deletions and loses nothing.
void RecordRunDeletions(const std::string& record, CachedFile& cached, const FolderLock& held) {
  if (cached.document) {
    RecordDeletionsByName(cached);
  }
  // The run's last use of its changes: their names are moved, not copied.
  std::vector<RecordedDeletion> added;
  added.reserve(cached.changes.size());
  for (Change& change : cached.changes) {
    if (change.deletion() && change.readDigest) {
      added.push_back(RecordedDeletion{
          .time = 0, .digest = *change.readDigest, .section = std::move(change.section)});
    }
  }
  if (added.empty()) {
    return;
  }
  const int64_t now = DeletionRecordNow();
  if (cached.recordRead && cached.record && TakesAppendedEntries(*cached.record, added.size()) &&
      AppendToProfileFile(record, DeletionRecordBatch(added, now))) {
    return;
  }
  // Rewritten whole (which also mends an append cut short), from what the file holds now.
  std::string text;
  UpdateProfileFile(
      record,
      [&](const FileContent& current, NewFileContent& content) {
        const DeletionRecord found = current.state == FileState::kRead
                                         ? ParseDeletionRecord(std::string_view(current.bytes))
                                         : DeletionRecord{};
        text = DeletionRecordText(found, added, now);
        content.pieces = {text};
        return true;
      },
      nullptr, &held);
}

// Before values are read from the copy, where writers may ignore the folder's lock (the
// recorder on Windows): the copy becomes the file as it is now. A reader lists the
// sections, finds out which ones their writers are done with, and reads only those, so what
// the file holds now are their final values, which the copy taken earlier may lack. The deletions
// made in the copy so far are made again in the new content, each only where its section still says
// what it said when it was read.
void RefreshCopy(Engine& engine, CachedFile& cached, const std::string& path) {
  if (cached.refreshedSinceListing) {
    return;
  }
  const std::optional<std::string_view> parsed = cached.document->ParsedBytes();
  FileContent now = ReadProfileFile(path, parsed ? &*parsed : nullptr);
  if (now.matchesKnown) {
    cached.refreshedSinceListing = true;
    return;
  }
  if (now.state == FileState::kUnreadable) {
    // Nothing may be read from a copy that the file may have left behind.
    NoteReadError(engine);
    throw std::runtime_error("the file cannot be read again");
  }
  engine.cursor.file = nullptr;
  RecordDeletionsByName(cached);
  cached.document.reset();
  ReplaceCopy(cached, std::move(now));
  cached.nextDeletionHint = ProfileDocument::kNoSection;
  cached.refreshedSinceListing = true;
}

// The hint for FindSection: a reader of many sections reads them in file order, so the section
// after the one read before is the likely one.
ProfileDocument::SectionHandle NextSectionHint(const SectionCursor& cursor) {
  return cursor.found == ProfileDocument::kNoSection ? cursor.found : cursor.found + 1;
}

// The section `section` of the run's copy: the copy is the file for the whole run, so
// nothing is checked, and a section is found once, at its first read, and remembered by
// the cursor for the reads after it.
ProfileDocument::SectionHandle CopySection(Engine& engine, CachedFile& cached,
                                           std::u16string_view section) {
  SectionCursor& cursor = engine.cursor;
  if (cursor.file != &cached || cursor.section != section) {
    cursor.file = nullptr;  // until the section below is found
    cursor.section.assign(section);
    cursor.found = cached.document->FindSection(section, NextSectionHint(cursor));
    cursor.file = &cached;
    cached.document->PrefetchSection(NextSectionHint(cursor));
  }
  return cursor.found;
}

// A deletion in the run's copy, made at once: the copy is the file, so there is nothing to
// check first, and a run deletes the sections it read in file order, each found right
// after the one before. A deletion that finds no section is forgotten (another writer may
// add one of that name before the run ends, and it is not this run's to delete).
void DeleteInCopy(CachedFile& cached, std::u16string_view section) {
  // Room first (growing as push_back would): once the copy has changed, recording the
  // deletion must not fail.
  if (cached.deletedAtOnce.size() == cached.deletedAtOnce.capacity()) {
    cached.deletedAtOnce.reserve(std::max<size_t>(16, 2 * cached.deletedAtOnce.size()));
  }
  const ProfileDocument::SectionHandle deleted =
      cached.document->DeleteSection(section, cached.nextDeletionHint);
  if (deleted == ProfileDocument::kNoSection) {
    return;
  }
  cached.nextDeletionHint = deleted + 1;
  cached.deletedAtOnce.push_back(deleted);
  cached.document->PrefetchSection(cached.nextDeletionHint);
}

// Records a written value for the end of the run and makes it in the run's copy at once. A
// value that changes nothing in the copy is forgotten. False then.
bool RecordWrite(Engine& engine, const std::string& path, Change change) {
  engine.cursor.file = nullptr;
  CachedFile& cached = RunFile(engine, path);
  ProfileDocument& document = RunDocument(engine, path);
  RecordDeletionsByName(cached);  // a written value parses the copy again
  cached.changes.push_back(std::move(change));
  bool changed = false;
  try {
    const Change& added = cached.changes.back();
    changed = document.SetValue(added.section, added.write->key, added.write->value);
  } catch (...) {
    // The copy may be half changed; the next use parses it again with every change.
    cached.document.reset();
    throw;
  }
  if (!changed) {
    cached.changes.pop_back();
  }
  return changed;
}

// The lock is let go or taken anew: nothing is served until it is held again, and the
// copies without changes are parsed again under the new lock, since other writers may
// change the files meanwhile. A copy with changes stays: the end of the run compares it
// with the file before it writes.
void ForgetLock(Engine& engine) noexcept {
  engine.lockedPath.clear();
  engine.recorded.reset();
  engine.cursor.file = nullptr;
  for (auto& entry : engine.files) {
    if (!entry.second.HasChanges()) {
      entry.second.document.reset();
    }
  }
}

}  // namespace

ProfileEngine::ProfileEngine() : state_(std::make_unique<ProfileEngineState>()) {}
ProfileEngine::~ProfileEngine() { EndRun(); }

const std::u16string* ProfileEngine::ReadValue(const char16_t* file, std::u16string_view section,
                                               std::u16string_view key) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    return nullptr;
  }
  CachedFile& cached = RunFile(engine, *path);
  RunDocument(engine, *path);
  const bool present =
      cached.document->ReadValue(CopySection(engine, cached, section), key, engine.value);
  return present ? &engine.value : nullptr;
}

void ProfileEngine::ReadValuesInto(const char16_t* file, std::span<const char16_t* const> sections,
                                   std::span<const char16_t* const> keys, ValueSink sink) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  CachedFile* cached = nullptr;
  if (path != nullptr && !keys.empty()) {
    cached = &RunFile(engine, *path);
    RunDocument(engine, *path);
    if (kWritersMayIgnoreTheLock) {
      RefreshCopy(engine, *cached, *path);
    }
  }
  if (cached == nullptr) {
    // Nothing to read, or a file the engine does not serve: every value is missing.
    for (size_t section = 0; section < sections.size(); ++section) {
      for (size_t index = 0; index < keys.size(); ++index) {
        sink.visit(sink.context, index, nullptr);
      }
      if (!sink.done(sink.context, section)) {
        return;
      }
    }
    return;
  }
  // One version of the file for all the sections and keys, read in one pass over each
  // section's keys.
  const ProfileDocument& document = *cached->document;
  PreparedKeys& prepared = engine.preparedKeys;
  const ProfileDocument::KeyTable& names = prepared.For(keys, document.encoding());
  for (size_t section = 0; section < sections.size(); ++section) {
    const ProfileDocument::SectionHandle found =
        CopySection(engine, *cached, std::u16string_view(sections[section]));
    document.ReadValues(found, names, prepared.found(), prepared.values());
    for (size_t index = 0; index < keys.size(); ++index) {
      sink.visit(sink.context, index,
                 prepared.found()[index] ? &prepared.values()[index] : nullptr);
    }
    if (!sink.done(sink.context, section)) {
      return;
    }
  }
}

uint32_t ProfileEngine::ListSectionNames(const char16_t* file, char16_t* buffer, uint32_t size) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    return ProfileDocument().ListSectionNames(buffer, size);
  }
  engine.cursor.file = nullptr;
  ProfileDocument& document = RunDocument(engine, *path);
  RunFile(engine, *path).refreshedSinceListing = false;
  return document.ListSectionNames(buffer, size);
}

bool ProfileEngine::DeleteSection(const char16_t* file, std::u16string_view section) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    return false;
  }
  engine.cursor.file = nullptr;
  CachedFile& cached = RunFile(engine, *path);
  RunDocument(engine, *path);
  DeleteInCopy(cached, section);
  return true;
}

void ProfileEngine::DeleteSections(const char16_t* file, std::span<const char16_t* const> sections,
                                   size_t& done) {
  Engine& engine = *state_;
  done = 0;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    done = sections.size();  // each refused, as DeleteSection refuses it
    return;
  }
  engine.cursor.file = nullptr;
  CachedFile& cached = RunFile(engine, *path);
  RunDocument(engine, *path);
  for (; done < sections.size(); ++done) {
    DeleteInCopy(cached, sections[done]);
  }
}

bool ProfileEngine::WriteString(const char16_t* file, std::u16string_view section,
                                std::u16string_view key, std::u16string_view value) {
  if (!IsWritableEntry(section, key, value)) {
    return false;
  }
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    return false;
  }
  return RecordWrite(engine, *path,
                     Change{.section = std::u16string(section),
                            .write = std::make_unique<Change::Write>(
                                Change::Write{std::u16string(key), std::u16string(value)}),
                            .readDigest = std::nullopt});
}

LockOutcome ProfileEngine::LockFolderOf(const char16_t* file,
                                        std::chrono::steady_clock::time_point deadline) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = EnginePath(engine, file, storage);
  ForgetLock(engine);
  if (path == nullptr) {
    return LockOutcome::kFailed;
  }
  const LockOutcome outcome = engine.folderLock.Acquire(*path, deadline);
  if (outcome == LockOutcome::kLocked) {
    try {
      engine.lockedPath = *path;
    } catch (...) {
      engine.folderLock.Release();  // not held, as the failure says
      throw;
    }
  }
  return outcome;
}

bool ProfileEngine::RecordDeletionsOf(const char16_t* file, const char16_t* record) {
  Engine& engine = *state_;
  std::optional<std::string> fileStorage;
  const std::string* path = EnginePath(engine, file, fileStorage);
  const std::optional<std::string> recordPath = OsPath(record);
  if (path == nullptr || !recordPath || engine.lockedPath.empty() ||
      ProfileFolderOf(*path) != ProfileFolderOf(engine.lockedPath) ||
      ProfileFolderOf(*recordPath) != ProfileFolderOf(engine.lockedPath)) {
    return false;
  }
  engine.recorded = Engine::Recorded{.file = *path, .record = *recordPath};
  // As the lock does for the file itself: what a killed writer of the record left.
  RemoveStaleTemporariesOf(*recordPath);
  return true;
}

size_t ProfileEngine::RecordedCopiesIn(const char16_t* file) {
  Engine& engine = *state_;
  std::optional<std::string> storage;
  const std::string* path = ServedPath(engine, file, storage);
  if (path == nullptr) {
    return 0;
  }
  RunDocument(engine, *path);
  return RunFile(engine, *path).copiesDeleted;
}

void ProfileEngine::UnlockFolder() noexcept {
  ForgetLock(*state_);
  state_->folderLock.Release();
}

void ProfileEngine::ForsakeFolderLock() noexcept { state_->folderLock.ForsakeInForkedChild(); }

bool ProfileEngine::HoldsFolderLock() const {
  return state_->folderLock.held() && !state_->lockedPath.empty();
}

void ProfileEngine::BeginRun() noexcept {
  Engine& engine = *state_;
  engine.cursor.file = nullptr;
  engine.lastFile = nullptr;
  engine.files.clear();
  engine.readError = 0;
  engine.inRun = true;
}

int ProfileEngine::EndRun(bool apply) noexcept {
  Engine& engine = *state_;
  if (!engine.inRun) {
    return 0;
  }
  int error = std::exchange(engine.readError, 0);
  engine.inRun = false;
  engine.cursor.file = nullptr;
  engine.lastFile = nullptr;
  engine.preparedKeys = PreparedKeys();  // the last section's values go with the run
  std::unordered_map<std::string, CachedFile> files;
  files.swap(engine.files);
  if (!apply) {
    return 0;
  }
  for (auto& [path, cached] : files) {
    if ((!cached.HasChanges() && cached.copiesDeleted == 0) || cached.unread) {
      continue;
    }
    try {
      // A failure leaves the file as it was.
      ClearFileError();
      if (!ApplyChanges(path, cached, engine.folderLock)) {
        if (error == 0) {
          error = LastFileError() != 0 ? static_cast<int>(LastFileError())
                                       : static_cast<int>(kUnknownFileError);
        }
      } else if (engine.recorded && engine.recorded->file == path) {
        // The change is made: recording it only guards it, and cannot fail the run.
        try {
          ClearFileError();
          RecordRunDeletions(engine.recorded->record, cached, engine.folderLock);
        } catch (...) {
          // Out of memory: these deletions are not recorded, and nothing is lost.
        }
      }
    } catch (...) {
      // As above: the file stays intact.
      if (error == 0) error = static_cast<int>(kNoMemoryError);
    }
    cached.document.reset();
  }
  return error;
}

std::optional<std::u16string> ReadValueOfFile(const char16_t* file, std::u16string_view section,
                                              std::u16string_view key) {
  const std::optional<std::string> path = OsPath(file);
  if (!path) {
    return std::nullopt;
  }
  const ProfileDocument document = Parse(ReadProfileFile(*path));
  std::u16string value;
  if (!document.ReadValue(document.FindSection(section), key, value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace psrl::profile
