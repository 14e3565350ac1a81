// The sessions of the recorder test: what the recorder (and the test, for the sessions it
// finds in the store at the start) writes for a session, and the report line that stands
// for it. Every session has a user of its own, so each line is one session, and its values
// follow from its user id and gaming time, so that a line carrying another session's value
// or a lost key does not pass for the right one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace psrl::testing {

using SessionKeys = std::vector<std::pair<std::string, std::string>>;

// A session's gaming time: its user id times this plus its updates so far, so that an
// earlier value of the same session is told apart from its final one.
constexpr uint32_t kGamingTimeScale = 1000;

// The keys of a session in the order the recorder writes them, GamingTime last.
inline SessionKeys RecordedSessionKeys(int32_t userId, uint32_t gamingTime) {
  const std::string user = std::to_string(userId);
  return {{"UserID", user},
          {"GameFullPath", "C:\\Games\\" + user + "\\"},
          {"GameModuleName", "m" + user + ".exe"},
          {"StartTime", "2024-05-01 10:" + user},
          {"ErrorCode", std::to_string(userId % 3 == 0 ? userId % 7 + 1 : 0)},
          {"IGActived", std::to_string(userId % 2)},
          {"GameName", "Game " + user},
          {"GamingTime", std::to_string(gamingTime)}};
}

// The value of `key` in `keys`, empty when it is missing.
inline std::string KeyValue(const SessionKeys& keys, const std::string& key) {
  for (const auto& [name, value] : keys) {
    if (name == key) return value;
  }
  return {};
}

// The report line of a session that is a tally of its own.
inline std::string ReportLineOf(const SessionKeys& keys) {
  const bool inGame = std::stol(KeyValue(keys, "IGActived")) != 0;
  const std::string time = KeyValue(keys, "GamingTime");
  return KeyValue(keys, "UserID") + ";" + KeyValue(keys, "GameName") + ";" +
         KeyValue(keys, "GameModuleName") + ";" + KeyValue(keys, "GameFullPath") + ";" +
         KeyValue(keys, "StartTime") + ";" + time + ";" + (inGame ? "0" : time) + ";1;" +
         (inGame ? "0" : "1") + ";" + (std::stol(KeyValue(keys, "ErrorCode")) != 0 ? "1" : "0") +
         "\r\n";
}

}  // namespace psrl::testing
