// Texts a plug-in ships (a role, a rule) kept as a copy the person may edit,
// beside a mark holding the SHA-256 of the last shipped text written into it.
// A copy the person never touched follows every new shipped text; an edited
// one is kept until the person puts the shipped text back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

struct CloudSyncContext;

struct KeptText {
    std::string text;     // the text that counts
    bool edited = false;  // the person's edit rather than the shipped text
};

// Keeps `shipped` in `kept` with its mark `mark`; brings both down from the
// cloud first when a context is given.
Result<KeptText> shipped_text_keep(const std::filesystem::path& kept, const std::filesystem::path& mark,
                                   std::string_view shipped, const std::shared_ptr<CloudSyncContext>& cloud);

struct KeptRole {
    std::string path;  // "<folder>/<plugin> role.md"
    std::string text;
};

// A plug-in's role kept as "<plugin> role.md" with the mark ".<plugin> role.shipped".
Result<KeptRole> plugin_role_keep(const std::filesystem::path& folder, std::string_view plugin, std::string_view shipped,
                                  const std::shared_ptr<CloudSyncContext>& cloud);

// The cloud context while a sync is under way, else null.
std::shared_ptr<CloudSyncContext> cloud_sync_active();

}  // namespace sorvin
