/*
 * Reaches GTK code only through entry points looked up by name at run time, so asking for a host,
 * a display check or a window raise is what first loads the module. Load and lookup failures come
 * back to the caller as text.
 */
#include "shell/host.h"

#include "shell/app.h"

#include <dlfcn.h>

namespace shell::detail {

namespace {

// The module's entry points (gtk_host.cpp).
using DisplayAvailable = void(Result<void>&);
using MakeHost = WindowHost*(AppCore&);
using RaiseWindow = void(std::string_view, Result<bool>&);

// Entry must match the module's definition exactly, since the cast from dlsym's untyped address
// checks nothing. A repeated dlopen yields the module already loaded.
template <class Entry>
Result<Entry*> gtk_entry(const char* name) {
  // Never closed: its windows, jobs and callbacks run its code while the process lives.
  void* module = ::dlopen(PYLARIX_GTK_HOST_MODULE, RTLD_NOW | RTLD_LOCAL);
  // With RTLD_NOW an unresolved symbol fails here, not in a later call.
  if (!module) return Failure{std::string("cannot load the gtk window host: ") + ::dlerror()};
  void* entry = ::dlsym(module, name);
  if (!entry) return Failure{std::string("the gtk window host has no ") + name};
  return reinterpret_cast<Entry*>(entry);
}

}  // namespace

Result<void> gtk_display_available() {
  auto entry = gtk_entry<DisplayAvailable>("pylarix_gtk_display_available");
  if (!entry) return Failure{entry.error()};
  Result<void> out;
  (*entry)(out);
  return out;
}

Result<std::unique_ptr<WindowHost>> make_win32_host(AppCore&) {
  return Failure{"the win32 window host is built for Windows only"};
}

Result<std::unique_ptr<WindowHost>> make_gtk_host(AppCore& core) {
  auto entry = gtk_entry<MakeHost>("pylarix_make_gtk_host");
  if (!entry) return Failure{entry.error()};
  // Ownership of the raw pointer passes to the caller here.
  return std::unique_ptr<WindowHost>((*entry)(core));
}

}  // namespace shell::detail

namespace shell {

Result<bool> raise_desktop_window(std::string_view title) {
  auto entry = detail::gtk_entry<detail::RaiseWindow>("pylarix_raise_desktop_window");
  if (!entry) return Failure{entry.error()};
  // Stays false unless the entry writes another result.
  Result<bool> out = false;
  (*entry)(title, out);
  return out;
}

}  // namespace shell
