#pragma once
// Permission grants for the framework's own page commands ("plugin:<module>|<command>"), per
// window label. The application's own commands have no grants: every window may send them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A permission set of a manifest: its identifier ("core:event:default") and the commands it opens.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> commands;  // full command names, "plugin:event|listen"
};

// A grant: the exact window labels it is for and the permission sets it gives them. Grants are
// for the application's local pages only.
struct Grant {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
  bool local = true;
};

// The permission authority of the context: the manifests and, resolved from the grants, one entry
// per framework command (in the order of the command names) listing the grants that open it.
class PermissionAuthority {
 public:
  PermissionAuthority(std::vector<PermissionSet> manifests, std::vector<Grant> grants);

  bool allows(std::string_view window_label, std::string_view command) const;
  // The framework commands a window may call, in name order.
  std::vector<std::string> commands_for(std::string_view window_label) const;

  const std::vector<PermissionSet>& manifests() const { return manifests_; }
  const std::vector<Grant>& grants() const { return grants_; }
  // command -> indexes into grants(), in grant order
  const std::map<std::string, std::vector<std::size_t>, std::less<>>& resolved() const { return resolved_; }

 private:
  std::vector<PermissionSet> manifests_;
  std::vector<Grant> grants_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> resolved_;
};

// "Command " + command + " not allowed by ACL"
std::string acl_refusal(std::string_view command);

// The framework's permission manifests: the core default sets and the dialog, global-shortcut and
// updater plugins' sets.
std::vector<PermissionSet> framework_manifests();

bool is_framework_command(std::string_view command);  // begins with "plugin:"

}  // namespace shell
