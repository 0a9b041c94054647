/*
 * Joins string pieces in two passes: the sizes are summed first so that one reservation covers the
 * appends.
 */
#include "platform/runtime/Concat.h"

namespace pf {

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

}  // namespace pf
