// Host paths as the listing hosts write them: names joined with "/" on every host.
#pragma once

#include <string>
#include <string_view>

namespace core {

std::string JoinHostPath(const std::string& dir, std::string_view name);

}  // namespace core
