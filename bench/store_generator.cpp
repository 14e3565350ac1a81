/*
 * Builds the whole text of a synthetic session store in memory. GenerateStore seeds one Random and
 * passes it first to the game catalogue and then through the sessions, so the sequence of draws is
 * part of the output: a draw added, removed or moved changes the values after it for the same
 * seed. The text is composed as UTF-8 and, if asked for, converted to UTF-16LE in one pass at the
 * end.
 */
#include "store_generator.h"

#include "colliding_names.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

namespace psrl::bench {
namespace {

// SplitMix64: fully specified, so a seed gives the same store on every platform and
// compiler (the standard distributions are not).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The step is odd, so the state passes through all 2^64 values before it repeats; the lines
    // below only mix a copy of it.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Yields 0 to bound - 1; bound must not be zero, as it divides.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

constexpr std::array<std::string_view, 16> kVendors = {
    "Northwind Games", "Bluefjord",     "Studio Kairo",      "Ashgrove Interactive",
    "Pixel Forge",     "Lumen Works",   "Hexadrome",         "Éclair Softworks",
    "Riverbend",       "Tundra Labs",   "Orbital Arts",      "Kitsune 工房",
    "Cobalt Nine",     "Marrow & Bone", "Half Moon Studios", "Greywater"};
constexpr std::array<std::string_view, 16> kFirstWords = {
    "Stellar", "Iron",   "Shadow", "Crimson", "Silent", "Frozen", "Neon",    "Ancient",
    "Broken",  "Hollow", "Wild",   "Golden",  "Último", "Dragon", "Eternal", "Sky"};
constexpr std::array<std::string_view, 16> kSecondWords = {
    "Drift",   "Tactics", "Legends", "Harbor",  "Kingdom",  "Protocol", "Racer", "Frontier",
    "Odyssey", "Siege",   "Garden",  "Circuit", "Dominion", "Hunters",  "Echo",  "Rift"};

struct Game {
  std::string name;
  std::string module;
  std::string path;
};

// The words may repeat between games, but the number keeps names and modules distinct. Each draw
// has its own statement because C++ leaves the order of operands within one expression largely
// open.
Game MakeGame(uint32_t index, Random& random) {
  Game game;
  const std::string_view first = kFirstWords[random.Below(kFirstWords.size())];
  const std::string_view second = kSecondWords[random.Below(kSecondWords.size())];
  const std::string_view vendor = kVendors[random.Below(kVendors.size())];
  const std::string number = std::to_string(index + 1);
  game.name = std::string(first) + " " + std::string(second) + " " + number;
  game.module = std::string(first) + std::string(second) + number + ".exe";
  game.path = "C:\\Program Files\\" + std::string(vendor) + "\\" + game.name + "\\";
  return game;
}

// "2026-11-30 19:04:12" for a second counted from 2026-01-01 00:00:00, within 2026.
std::string StartTime(uint32_t second) {
  static constexpr std::array<uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  // For second 5101261, day 59 loses 31 and then 28, leaving day 0 of month 2, and 3661 seconds
  // remain: "2026-03-01 01:01:01".
  uint32_t day = second / 86400;
  uint32_t month = 0;
  while (month < 11 && day >= kDays[month]) day -= kDays[month++];
  const uint32_t inDay = second % 86400;
  char text[32];
  std::snprintf(text, sizeof(text), "2026-%02u-%02u %02u:%02u:%02u", month + 1, day + 1,
                inDay / 3600, inDay / 60 % 60, inDay % 60);
  return text;
}

// Expects whole, well-formed UTF-8, since the lead byte alone decides how many bytes are read. É
// (C3 89) gives 3 << 6 | 9 = 0xC9, written as C9 00.
void AppendUtf16Le(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    const auto unit = [&out](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (code >= 0x10000) {
      // The 20 bits left are split ten and ten: U+1F600 becomes 0xF600, then D83D DE00.
      code -= 0x10000;
      unit(0xD800 | (code >> 10));
      unit(0xDC00 | (code & 0x3FF));
    } else {
      unit(code);
    }
  }
}

}  // namespace

std::string GenerateStore(const StoreShape& shape) {
  Random random(shape.seed);
  // Zero becomes one because Below divides by these counts.
  const uint32_t games = shape.games == 0 ? 1 : shape.games;
  const uint32_t users = shape.users == 0 ? 1 : shape.users;
  std::vector<Game> catalogue;
  catalogue.reserve(games);
  for (uint32_t i = 0; i < games; ++i) catalogue.push_back(MakeGame(i, random));

  // Takes no draws, so crafted and ordinary stores of one seed differ only in their section names.
  const std::vector<std::string> collidingNames =
      shape.collidingNames ? FnvCollidingNames(shape.sessions) : std::vector<std::string>();
  std::string text;
  // An estimate that only saves reallocations; widened first so that the product is not cut to 32
  // bits.
  text.reserve(static_cast<size_t>(shape.sessions) * 260);
  const uint32_t yearSeconds = 365 * 86400;
  for (uint32_t i = 0; i < shape.sessions; ++i) {
    const Game& game = catalogue[random.Below(games)];
    // Unique and random-looking: multiplication by an odd number is a bijection mod 2^32.
    const uint32_t id = (i + 1) * 0x9E3779B1u + static_cast<uint32_t>(shape.seed);
    char name[32];
    std::snprintf(name, sizeof(name), "PlgSession_%08X", id);
    // 60 to 14459 seconds.
    const uint32_t gaming = 60 + random.Below(4 * 3600);
    const bool ig = random.Below(4) != 0;
    const bool error = random.Below(50) == 0;
    text += "[";
    text += shape.collidingNames ? collidingNames[i] : std::string(name);
    text += "]\r\nUserID=" + std::to_string(1001 + random.Below(users));
    text += "\r\nGameName=" + game.name;
    text += "\r\nGameModuleName=" + game.module;
    text += "\r\nGameFullPath=" + game.path;
    text += "\r\nStartTime=" + StartTime(random.Below(yearSeconds));
    text += "\r\nGamingTime=" + std::to_string(gaming);
    text += "\r\nIGActived=" + std::string(ig ? "1" : "0");
    text += "\r\nErrorCode=" + std::string(error ? "-2147467259" : "0");
    text += "\r\n";
  }
  if (shape.encoding == StoreEncoding::kUtf8) return text;
  std::string wide = "\xFF\xFE";
  // An upper bound: no UTF-8 byte yields more than two bytes of UTF-16, and the mark takes two.
  wide.reserve(2 + text.size() * 2);
  AppendUtf16Le(wide, text);
  return wide;
}

}  // namespace psrl::bench
