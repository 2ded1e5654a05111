// Team copies as commands receive and answer them: a `Copy` read from a
// command's argument, and its JSON form.
#pragma once

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "teamrules_policy/bring_back.hpp"

namespace sorvin {

// A command's `copy` argument: an object with path, branch, root, trusted and
// host (null or missing for a copy on this machine); further keys are ignored.
struct CopyArg {
    static constexpr std::string_view record_name = "Copy";
    static Result<CopyArg> read_record(const Json& v);
    Copy copy;
};

// The `Copy` read from a JSON value, or the argument reader's reason.
Result<Copy> copy_arg(const Json& v);

}  // namespace sorvin
