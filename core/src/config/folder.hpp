// Where the settings folder is, and the instance flags derived from the
// environment. The folder and the quiet flag are computed once per process.
#pragma once

#include <filesystem>

namespace sorvin {

// The settings folder: SORVIN_CONFIG, else KLAVO_CONFIG, else ~/.config/sorvin
// (moving ~/.config/klavo there once). Used verbatim; never created here.
const std::filesystem::path& settings_folder();

// True when a variable names a folder other than the default location.
// Re-reads the environment on every call.
bool own_config_folder();

// True when SORVIN_CONFIG or KLAVO_CONFIG is set to a non-empty UTF-8 value.
bool config_env_set();

// A quiet instance (a folder of its own, SORVIN_QUIET not "0" after trimming)
// never takes the front. Computed once, on first use.
bool quiet_window();

}  // namespace sorvin
