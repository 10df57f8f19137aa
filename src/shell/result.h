#pragma once
// Outcome of a framework or module operation: a value or the failure text that reaches the caller
// unchanged.

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/error.h"

namespace shell {

using core::Failure;

template <class T>
using Result = core::Result<T>;

// The failure that answers with a text, or with a platform error's user text.
using core::failure;
inline Failure failure(const platform::Error& error) { return Failure{error.message}; }

}  // namespace shell
