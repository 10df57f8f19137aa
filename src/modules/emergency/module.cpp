// The tray icon, through whose menu the emergency hide is reached.
#include "modules/emergency/emergency.h"
#include "modules/module.h"
#include "shell/app.h"

namespace emergency {
namespace {

shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) { return create_tray_icon(app); }

}  // namespace

const modules::Descriptor descriptor{.name = "tray and emergency hide", .start = start};

}  // namespace emergency
