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

void ReadSession(const std::u16string& store, const std::u16string& sectionName,
                 SessionRecord& session) {
  int32_t gamingTime = kDefaultGamingTime;
  int32_t activationFlag = kDefaultActivationFlag;
  const std::array<ProfileValue, 7> values{{
      {.key = kUserIdKey, .defaultNumber = kDefaultUserId, .number = &session.userId},
      {.key = kGameFullPathKey, .defaultText = kDefaultText, .text = &session.gameFullPath},
      {.key = kGameModuleNameKey, .defaultText = kDefaultText, .text = &session.gameModuleName},
      {.key = kStartTimeKey, .defaultText = kDefaultText, .text = &session.startTime},
      {.key = kGamingTimeKey, .defaultNumber = kDefaultGamingTime, .number = &gamingTime},
      {.key = kErrorCodeKey, .defaultNumber = kDefaultErrorCode, .number = &session.errorCode},
      {.key = kActivationFlagKey,
       .defaultNumber = kDefaultActivationFlag,
       .number = &activationFlag},
  }};
  ReadProfileValues(sectionName.c_str(), values, store);
  session.gamingTime = static_cast<uint32_t>(gamingTime);
  session.activationFlag = activationFlag != 0;
}

std::u16string ReadGameName(const std::u16string& store, const std::u16string& sectionName) {
  return ReadProfileString(sectionName.c_str(), kGameNameKey, kDefaultText, store);
}

}  // namespace psrl
