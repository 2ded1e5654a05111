/*
 * Refuses every director hire request with a "notbuilt" error naming the pair's host.
 */
#include "remote/host_director.hpp"

namespace sorvin {

std::optional<RemoteError> director_args_check(const std::string& key, const Json& ask) {
    (void)ask;
    return remote_error_new("notbuilt", pair_load(key), {});
}

}  // namespace sorvin
