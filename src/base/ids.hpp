// Session and shell ids: version-4 UUIDs from the system's random source, lower-case hyphenated.
#pragma once

#include <uuid/uuid.h>

#include <string>

namespace brackmoor {

inline std::string new_id() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

}  // namespace brackmoor
