// A double as the shortest decimal text that reads back as exactly that
// double: how readings are shown everywhere.
#pragma once
#include <charconv>
#include <string>

namespace model {

inline std::string shortest(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

}  // namespace model
