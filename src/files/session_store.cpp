/*
 * Turns the sections of a session store into SessionRecord values. A SessionValues object ties
 * each key and its default to the place its value goes, the profile reader fills those places, and
 * Complete then converts the two numbers whose record fields have other types. The single read and
 * the read of many sections share this table, so both give the same record for a section.
 */
#include "files/session_store.h"

#include <array>

#include "files/profile_access.h"
#include "platform/platform.h"

namespace psrl {

bool IsSessionLive(const std::u16string& sectionName) {
  return platform::NamedEventIsOpen(sectionName.c_str());
}

SessionRecord ReadSession(const std::u16string& store, const std::u16string& sectionName) {
  SessionRecord session;
  ReadSession(store, sectionName, session);
  return session;
}

namespace {

// The values of a session's section, read into `session` (and the two numbers that it
// keeps in other types) by ReadProfileValues, in a fixed order.
struct SessionValues {
  explicit SessionValues(SessionRecord& session)
      : values{{
            {.key = kUserIdKey, .defaultNumber = kDefaultUserId, .number = &session.userId},
            {.key = kGameFullPathKey, .defaultText = kDefaultText, .text = &session.gameFullPath},
            {.key = kGameModuleNameKey,
             .defaultText = kDefaultText,
             .text = &session.gameModuleName},
            {.key = kStartTimeKey, .defaultText = kDefaultText, .text = &session.startTime},
            {.key = kGamingTimeKey, .defaultNumber = kDefaultGamingTime, .number = &gamingTime},
            {.key = kErrorCodeKey,
             .defaultNumber = kDefaultErrorCode,
             .number = &session.errorCode},
            {.key = kActivationFlagKey,
             .defaultNumber = kDefaultActivationFlag,
             .number = &activationFlag},
        }} {}
  // A copy's table would still point at the original's gamingTime and activationFlag, so its
  // Complete would miss what was read.
  SessionValues(const SessionValues&) = delete;
  SessionValues& operator=(const SessionValues&) = delete;

  // The numbers read into their places in `session`.
  void Complete(SessionRecord& session) const {
    // A negative stored number wraps: -1 becomes 4294967295.
    session.gamingTime = static_cast<uint32_t>(gamingTime);
    // Any nonzero number sets the flag, so 2 and -1 count like 1.
    session.activationFlag = activationFlag != 0;
  }

  int32_t gamingTime = kDefaultGamingTime;
  int32_t activationFlag = kDefaultActivationFlag;
  std::array<ProfileValue, 7> values;
};

}  // namespace

void ReadSession(const std::u16string& store, const std::u16string& sectionName,
                 SessionRecord& session) {
  SessionValues reading(session);
  ReadProfileValues(sectionName.c_str(), reading.values, store);
  reading.Complete(session);
}

bool ReadSessions(const std::u16string& store, std::span<const char16_t* const> sectionNames,
                  bool (*visit)(void* context, size_t index, const SessionRecord& session),
                  void* context) {
  // One record and one table serve all the sections, so a visitor that keeps a session must copy
  // it.
  SessionRecord session;
  SessionValues reading(session);
  return ReadProfileValuesOfSections(sectionNames, reading.values, store, [&](size_t index) {
    // Must come before the visit, or the visitor would see the previous section's gaming time and
    // activation flag.
    reading.Complete(session);
    return visit(context, index, session);
  });
}

std::u16string ReadGameName(const std::u16string& store, const std::u16string& sectionName) {
  return ReadProfileString(sectionName.c_str(), kGameNameKey, kDefaultText, store);
}

}  // namespace psrl
