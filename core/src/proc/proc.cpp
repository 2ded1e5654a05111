/*
 * Answers questions about a process and its descendants from the locked process table of
 * `SysState`, and sends signals to single processes. Each tree query first calls
 * process_table_refresh. That call skips work within a second of the last reading. While the
 * monitor has asked for processes within the last five seconds, it runs full_refresh, which
 * updates per-pid CPU shares and running disk-byte totals keyed on each pid's start time.
 * walk_tree gathers descendants level by level, and each query bounds it by depth and list size.
 * Pseudo pids are answered from process_table_read or remote_agent_stop, and working folders fall
 * back to lsof on the blocking pool once the lock is released.
 */
#include "proc/proc.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "config/log.hpp"
#include "ipc/runtime.hpp"
#include "proc/ports.hpp"
#include "proc/program_name.hpp"
#include "remote/blocks.hpp"
#include "base/process.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Deepest level walk_tree will expand; the seen set stops repeats, and this bounds the work on
// deep trees.
constexpr int max_levels = 12;
// A new level is refused once a list holds more than this many entries, but a level already begun
// is added whole, so a list can end well above 64.
constexpr std::size_t list_limit = 64;

// Reads everything, then for each pid computes the CPU share since its previous full reading and
// adds its disk-byte growth to the running totals. A pid counts as the same process only when its
// start time matches, so a reused pid starts over.
void full_refresh(SysReadings& r, Clock::time_point now) {
    r.procs.refresh_all(ProcRefresh::full());
    r.refresh_at = now;
    r.full_refresh_at = now;

    std::unordered_map<std::uint32_t, CpuSeen> cpu_seen;
    std::unordered_map<std::uint32_t, float> proc_cpu;
    for (const auto& [pid, p] : r.procs.all()) {
        CpuSeen next{p.start_time, p.cpu_ms, now};
        float share = 0;
        auto old = r.cpu_seen.find(pid);
        // Example: 250 ms more CPU time over 500 ms elapsed gives a share of 250 / 500 * 100 = 50.
        if (old != r.cpu_seen.end() && old->second.start_time == p.start_time) {
            const auto elapsed = now - old->second.at;
            // Two full refreshes at the same instant would divide by zero, so the previous share
            // and the previous sample are both kept, and the next interval is measured from the
            // older sample.
            if (elapsed == Clock::duration::zero()) {
                auto prev = r.proc_cpu.find(pid);
                share = prev == r.proc_cpu.end() ? 0.0f : prev->second;
                next = old->second;
            } else if (elapsed <= std::chrono::seconds(10)) {
                // Reached only for an interval of at most ten seconds; a longer gap leaves the
                // share at 0 but still stores the new sample, so the next reading measures from
                // now.
                const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
                // A counter that stayed or went backwards counts as no use rather than wrapping
                // the unsigned difference.
                const double used = p.cpu_ms > old->second.cpu_ms ? double(p.cpu_ms - old->second.cpu_ms) : 0.0;
                share = static_cast<float>(used / ms * 100.0);
            }
        }
        cpu_seen.emplace(pid, next);
        proc_cpu.emplace(pid, share);
    }
    // Replacing the maps whole drops the entries of pids that have exited.
    r.cpu_seen = std::move(cpu_seen);
    r.proc_cpu = std::move(proc_cpu);

    // Stored as io_full_unix, against which the next full refresh compares start times to find
    // processes born since.
    const auto wall = static_cast<std::uint64_t>(std::time(nullptr));
    std::unordered_map<std::uint32_t, IoSeen> io_seen;
    for (const auto& [pid, p] : r.procs.all()) {
        auto old = r.io_seen.find(pid);
        // The same process as last time adds only what its counters grew by. A process not seen
        // before counts whole only after a first full refresh and only when its start time is at
        // or after the last one, with one second of slack. So the first full refresh never counts
        // history.
        if (old != r.io_seen.end() && old->second.start_time == p.start_time) {
            if (p.read_bytes > old->second.read_bytes) r.io_read_total += p.read_bytes - old->second.read_bytes;
            if (p.written_bytes > old->second.written_bytes) r.io_written_total += p.written_bytes - old->second.written_bytes;
        } else if (r.io_full_done && p.start_time + 1 >= r.io_full_unix) {
            // Born since the last full refresh: all it did falls in this interval.
            r.io_read_total += p.read_bytes;
            r.io_written_total += p.written_bytes;
        }
        io_seen.emplace(pid, IoSeen{p.start_time, p.read_bytes, p.written_bytes});
    }
    r.io_seen = std::move(io_seen);
    // From here on, newly born processes can be counted whole.
    r.io_full_done = true;
    r.io_full_unix = wall;
}

// Level by level below `pid`, each level in table order and added whole.
// `stop` is asked before each new level with the count so far.
template <class Stop, class Visit>
void walk_tree(SysReadings& r, std::uint32_t pid, Stop stop, Visit visit) {
    // frontier holds the level being expanded; seen keeps a pid from being visited twice even if
    // parent links loop back.
    std::unordered_set<std::uint32_t> frontier{pid};
    std::unordered_set<std::uint32_t> seen{pid};
    for (int level = 0; level < max_levels && !frontier.empty(); ++level) {
        // stop is asked only between levels, so a level is never cut short.
        if (stop()) return;
        std::unordered_set<std::uint32_t> next;
        // Each level scans the whole table, so a walk costs one pass per level.
        for (const auto& [child, p] : r.procs.all()) {
            if (p.parent && frontier.contains(*p.parent) && !seen.contains(child)) {
                next.insert(child);
                visit(p);
            }
        }
        for (auto c : next) seen.insert(c);
        frontier = std::move(next);
    }
}

// The name the web view's helpers carry. The kernel cuts short names to 15
// bytes ("WebKitWebProces"), so the executable or argv[0] names them.
std::string full_name(const ProcessInfo& p) {
    auto last = [](const std::string& path) {
        auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    // Prefers the executable's last path part, then argv[0]'s, then the short kernel name; e.g.
    // exe "/usr/lib/x/WebKitNetworkProcess" gives "WebKitNetworkProcess".
    if (!p.exe.empty()) return last(p.exe);
    if (!p.cmd.empty() && !p.cmd.front().empty()) return last(p.cmd.front());
    return p.name;
}

}  // namespace

// While watching, a reading under a second old is skipped only if it was full, so a recent light
// reading is followed at once by a full one. Otherwise any reading under a second old suffices,
// and `what` chooses how much a light reading takes.
void process_table_refresh(SysReadings& r, ProcRefresh what) {
    const auto now = Clock::now();
    const bool watching = r.procs_wanted_at && now - *r.procs_wanted_at < std::chrono::seconds(5);
    const bool recent = r.refresh_at && now - *r.refresh_at < std::chrono::seconds(1);
    // Equal time stamps mean the latest reading came from full_refresh, which sets both.
    const bool last_was_full = r.refresh_at && r.full_refresh_at && *r.refresh_at == *r.full_refresh_at;
    if (watching) {
        if (recent && last_was_full) return;
        full_refresh(r, now);
        return;
    }
    if (recent) return;
    r.procs.refresh_all(what);
    r.refresh_at = now;
}

std::vector<std::uint32_t> process_tree_pids(SysState& sys, std::uint32_t pid) {
    if (is_pseudo_pid(pid)) {
        auto facts = process_table_read(pid);
        return facts ? facts->pids : std::vector<std::uint32_t>{};
    }
    auto r = sys_readings_lock(sys);
    process_table_refresh(*r, ProcRefresh::light());
    std::vector<std::uint32_t> pids{pid};
    // The pid itself leads the list and is counted by the stop test; e.g. a pid with 70 children
    // adds all 70 in level one, then 71 > 64 ends the walk.
    walk_tree(*r, pid, [&] { return pids.size() > list_limit; }, [&](const ProcessInfo& p) { pids.push_back(p.pid); });
    return pids;
}

std::vector<std::string> proc_tree_names(SysState& sys, std::uint32_t pid) {
    if (is_pseudo_pid(pid)) {
        auto facts = process_table_read(pid);
        return facts ? facts->names : std::vector<std::string>{};
    }
    auto r = sys_readings_lock(sys);
    process_table_refresh(*r, ProcRefresh::light());
    std::vector<std::string> names;
    walk_tree(*r, pid, [&] { return names.size() > list_limit; }, [&](const ProcessInfo& p) {
        // A process that gives no name still holds its place, so the last
        // entry stays the deepest program.
        names.push_back(utf8_lossy(process_program_name(p).value_or(std::string())));
    });
    return names;
}

std::vector<std::uint16_t> tree_ports_of(SysState& sys, std::uint32_t pid) {
    if (is_pseudo_pid(pid)) return {};
    // process_tree_pids takes and releases the readings lock itself, so the ports are read without
    // it.
    std::vector<std::uint32_t> pids = process_tree_pids(sys, pid);
    return pids_listening_ports(pids);
}

std::optional<std::string> pid_cwd(SysState& sys, std::uint32_t pid) {
    if (is_pseudo_pid(pid)) return std::nullopt;
    {
        // The scope bounds the lock, which must be released before the lsof call waits on the
        // blocking pool.
        auto r = sys_readings_lock(sys);
        if (r->procs.refresh_one(pid, ProcRefresh{true, false, true})) {
            const ProcessInfo* p = r->procs.find(pid);
            if (p && p->cwd) return utf8_lossy(*p->cwd);
        }
    }
    // Reached when the kernel reading fails or gives no folder.
    auto out = proc_blocking_call({"-a", "-p", std::to_string(pid), "-d", "cwd", "-Fn"});
    if (!out) return std::nullopt;
    std::string_view text = *out;
    // Scans lsof's field output line by line; the first line starting with 'n' holds the folder,
    // returned without that letter, and a last line without a newline is still examined.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.starts_with('n')) return std::string(line.substr(1));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

bool is_own_webkit_helper(SysReadings& r, std::uint32_t pid) {
    static constexpr std::array<std::string_view, 3> helpers = {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"};
    const ProcessInfo* p = r.procs.find(pid);
    if (p == nullptr) return false;
    // The name test comes first, since only the three helper names can be ours.
    if (std::ranges::find(helpers, full_name(*p)) == helpers.end()) return false;
    // Ours when this program stands above it (a sandbox launcher may sit between).
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::unordered_set<std::uint32_t> seen;
    std::optional<std::uint32_t> up = p->parent;
    // Climbs parent links; seen stops a loop, and pid 0 or a process with no parent ends the climb
    // as not ours.
    while (up && *up != 0 && seen.insert(*up).second) {
        if (*up == self) return true;
        const ProcessInfo* q = r.procs.find(*up);
        if (q == nullptr) {
            // A parent missing from the table is read on its own; if that reading fails, the chain
            // is broken and the answer is false.
            if (!r.procs.refresh_one(*up, ProcRefresh::light())) return false;
            q = r.procs.find(*up);
        }
        up = q->parent;
    }
    return false;
}

bool proc_kill(SysState& sys, std::uint32_t pid) {
    auto r = sys_readings_lock(sys);
    const auto own = own_process_info(*r);
    if (own.contains(pid) || is_own_webkit_helper(*r, pid)) {
        write_log_line(fmt::format("[monitor] refused to kill {}: the program itself, a process above it or its WebKit", pid));
        return false;
    }
    // Only a process the table knows: a stale or made-up number (0 would be
    // this program's own group) is never signalled.
    if (pid == 0 || is_pseudo_pid(pid) || r->procs.find(pid) == nullptr) return false;
    // Signals exactly this pid; true means the kernel accepted the signal, not that the process
    // has ended.
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool proc_stop(SysState& sys, std::uint32_t pid, const std::vector<std::string>& names) {
    if (is_pseudo_pid(pid)) return remote_agent_stop(pid, names);
    auto r = sys_readings_lock(sys);
    process_table_refresh(*r, ProcRefresh::light());
    const ProcessInfo* target = nullptr;
    std::string target_name;
    // The walk stops after the level that produced a match, and the guard in visit keeps the first
    // match in table order within that level.
    walk_tree(*r, pid, [&] { return target != nullptr; }, [&](const ProcessInfo& p) {
        if (target != nullptr) return;
        auto name = process_program_name(p);
        if (!name) return;
        for (const auto& wanted : names) {
            if (names_match(*name, wanted)) {
                // Points into the table; it stays usable because the readings lock is held through
                // the kill below.
                target = &p;
                target_name = utf8_lossy(*name);
                return;
            }
        }
    });
    if (target == nullptr) return false;
    const bool sent = ::kill(static_cast<pid_t>(target->pid), SIGTERM) == 0;
    write_log_line(fmt::format("[agent] stop {} ({}): {}", target_name, target->pid, sent ? "true" : "false"));
    return sent;
}

std::optional<std::string> lsof_output(const std::vector<std::string>& args) {
    ProcessCall call;
    call.argv = {"lsof"};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    // LC_ALL=C keeps lsof's output independent of the user's locale.
    call.env_set = {{"LC_ALL", "C"}};
    call.deadline = std::chrono::seconds(10);
    call.output_cap = 1u << 20;
    auto ran = run_process(call);
    // A timeout gives nothing even if some output was read, while a run that merely exits with an
    // error still gives its output.
    if (!ran || ran->timed_out) return std::nullopt;
    return utf8_lossy(ran->out);
}

std::optional<std::string> proc_blocking_call(const std::vector<std::string>& args) {
    // The caller is held until the pool has run lsof, so this must not be called with the readings
    // lock held.
    return run_blocking([&] { return lsof_output(args); });
}

}  // namespace sorvin
