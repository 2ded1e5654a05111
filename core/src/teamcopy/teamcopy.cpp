/*
 * Reads a command's `copy` argument into a `Copy`: read_record takes the five keys one by one and
 * stops at the first failure, and copy_arg unwraps the record for callers that need only the copy.
 */
#include "teamcopy/teamcopy.hpp"

#include "ipc/commands.hpp"

namespace sorvin {

// Each field's reason is passed on unchanged, so a caller sees the error of the first bad key;
// finish's result is checked only after every field read has succeeded.
Result<CopyArg> CopyArg::read_record(const Json& v) {
    RecordReader r(v, "Copy", {"path", "branch", "root", "trusted", "host"});
    auto path = r.field<std::string>("path");
    if (!path) return std::unexpected(path.error());
    auto branch = r.field<std::string>("branch");
    if (!branch) return std::unexpected(branch.error());
    auto root = r.field<std::string>("root");
    if (!root) return std::unexpected(root.error());
    auto trusted = r.field<bool>("trusted");
    if (!trusted) return std::unexpected(trusted.error());
    auto host = r.optional_field<std::string>("host");
    if (!host) return std::unexpected(host.error());
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    // Copy's members run path, branch, root, host, trusted, so host comes before trusted in this
    // brace list.
    return CopyArg{Copy{*path, *branch, *root, *host, *trusted}};
}

Result<Copy> copy_arg(const Json& v) {
    auto c = CopyArg::read_record(v);
    if (!c) return std::unexpected(c.error());
    return c->copy;
}

}  // namespace sorvin
