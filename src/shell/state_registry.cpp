/*
 * Supplies the registry's readable type names and its way of ending the process with a message.
 */
#include "shell/state_registry.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  // The demangler allocates its result with malloc, so it is freed here; after a failure this
  // frees a null pointer, which is allowed.
  std::free(demangled);
  return name;
}

void fatal_programming_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Runs no destructors or exit handlers.
  std::_Exit(101);
}

}  // namespace shell
