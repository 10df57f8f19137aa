#pragma once
// What a case's second process does: a role by name, with its argument, over the process's own
// instance of the back end, talking to its case over the line. Roles use no GoogleTest
// assertions: what they find they tell the case, or give as their exit code.

#include <optional>
#include <string_view>

#include "platform/contract/backend.h"

namespace platform_contract {

// The role's exit code; nullopt when no role has that name.
std::optional<int> run_role(std::string_view role, std::string_view argument, Backend& own, Line& test);

}  // namespace platform_contract
