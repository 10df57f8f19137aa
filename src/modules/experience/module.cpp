#include "modules/experience/experience.h"
#include "modules/module.h"
#include "shell/app.h"

namespace experience {
namespace {

// The experience category and the key-binding recording.
void register_state(shell::Builder& builder, const modules::Needs&) {
  builder.manage<ExperienceState>().manage<BindingState>();
}

}  // namespace

const modules::Descriptor descriptor{.name = "experience", .register_state = register_state};

}  // namespace experience
