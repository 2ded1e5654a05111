#include "remote/start.hpp"

#include "config/not_built.hpp"
#include "remote/enabled.hpp"

namespace sorvin {

std::vector<std::string> remote_begin(const std::filesystem::path& settings, const std::string& home) {
    // The links, the host service and the hires' proxies are not built yet,
    // so there is nothing to start in either role.
    (void)settings;
    (void)home;
    not_built("remote", "the links, the host service and the hires' proxies");
    return {};
}

Json remote_status_now() {
    // With no link built, remote work is off whatever the settings say.
    return Json{{"enabled", remote_enabled()}};
}

}  // namespace sorvin
