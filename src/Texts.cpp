/*
 * Puts a value into a text pattern, one placeholder per call.
 */
#include "Texts.h"

namespace Texts {

std::string fill(std::string_view pattern, std::string_view value) {
  std::string text(pattern);
  // "{0}" is tried first, wherever it stands; with neither form, the pattern comes back unchanged.
  for (std::string_view placeholder : {std::string_view("{0}"), std::string_view("{}")}) {
    if (const auto at = text.find(placeholder); at != std::string::npos) {
      text.replace(at, placeholder.size(), value);
      return text;
    }
  }
  return text;
}

}  // namespace Texts
