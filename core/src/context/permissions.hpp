// The permission set of the shell's own page commands ("plugin:window|
// start_dragging", "plugin:opener|open_url", ...): which of them a page may
// call, from which windows, and the opener's address scope. Fixed at build
// time; the shell only matches at run time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin {

// A label pattern: "*" matches any run of characters, everything else itself.
class LabelPattern {
public:
    explicit LabelPattern(std::string text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> parts_;  // the literal runs between the asterisks
};

// One allowed command for a group of pages.
struct CommandGrant {
    bool local_only = true;  // only pages of the application's own origin
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
};

// A facility's global scope: the allowed and denied entries, each an object
// of named patterns ({"url": "mailto:*"}).
struct ScopeEntry {
    std::map<std::string, std::string> fields;
};
struct FacilityScope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

// One named permission of a facility: the commands it allows or denies.
struct Permission {
    std::string id;  // "allow-start-dragging"
    std::vector<std::string> allows;
    std::vector<std::string> denies;
};

// A facility's manifest: its permissions and its default set (permission ids,
// or whole default sets of other facilities written "<facility>:default").
struct FacilityManifest {
    std::string id;
    std::vector<Permission> permissions;
    std::vector<std::string> default_set;
};

struct PermissionAuthority {
    std::map<std::string, FacilityManifest> manifests;
    std::map<std::string, std::vector<CommandGrant>> grants;  // by "plugin:<facility>|<command>"
    std::vector<std::string> denied;
    std::map<std::string, FacilityScope> global_scopes;

    // Allowed when the key has a grant whose window pattern matches the label of
    // the window hosting the page (or whose web-view pattern matches the view's
    // own label) and, for a local grant, the page is of the application's own
    // origin.
    bool grant_check(std::string_view key, std::string_view window_label, std::string_view webview_label,
                     bool own_origin) const;

    // The facility's global scope, when it has one.
    const FacilityScope* scope_of(std::string_view facility) const;
};

// Builds the authority: the manifests, then the grant resolved from the
// configured capability.
PermissionAuthority permission_authority_build();

// The command key of a facility's command: "plugin:<facility>|<command>".
std::string command_key(std::string_view facility, std::string_view command);

// True when the opener's scope allows this address (an allow entry's "url"
// pattern matches it and no deny entry does).
bool opener_url_allowed(const PermissionAuthority& authority, std::string_view url);

}  // namespace sorvin
