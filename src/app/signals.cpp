/*
 * Turns quit signals into the tray's quit action, holding an early one back until arm() supplies
 * the application; mutex_ guards the state these calls share.
 */
#include "app/signals.h"

#include <mutex>

#include "modules/emergency/emergency.h"

namespace app {

void QuitOnSignals::arm(const shell::AppHandle& app) {
  std::lock_guard lock(mutex_);
  app_ = app;
  if (pending_) quit_locked();
}

void QuitOnSignals::disarm() {
  std::lock_guard lock(mutex_);
  app_.reset();
}

void QuitOnSignals::received() {
  std::lock_guard lock(mutex_);
  if (app_) {
    quit_locked();
  } else {
    pending_ = true;
  }
}

// The caller holds mutex_ and app_ is set.
void QuitOnSignals::quit_locked() {
  if (quitting_) return;
  quitting_ = true;
  app_->post([app = *app_] { emergency::on_tray_menu_event(app, emergency::kMenuQuit); });
}

}  // namespace app
