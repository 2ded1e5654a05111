/*
 * Tests the process queries against real child processes started through Child: naming a process
 * tree's programs, listing its ports and pids, reading working folders, killing and stopping
 * processes, and the throttled table refresh. Most tests build a SysState, start a child and poll
 * with eventually, because the table only knows a process after a refresh has seen it. Kill and
 * stop tests check the app log through log_lines_with, often counting lines before and after,
 * since earlier tests of the process write to the same log. The last test opens sockets in this
 * process itself and checks that only TCP listeners are reported.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "proc/ports.hpp"
#include "proc/proc.hpp"
#include "pty/child.hpp"
#include "support/app_log.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using test::Child;
using test::eventually;
using namespace std::chrono_literals;

TEST(ProcQueries, APythonServerInAShellIsNamedAndItsPortListed) {
    test::TempDir dir;
    // Port 0 lets the kernel choose a free port, -u keeps python's startup line from sitting in a
    // buffer, and the trailing "; true" keeps bash from handing its process over to python, so the
    // tree is the shell plus one child, as the size check below expects.
    Child shell("cd '" + dir.path().string() + "' && python3 -u -m http.server 0 --bind 127.0.0.1; true");
    auto line = shell.line(30s);
    ASSERT_TRUE(line) << "the server did not start";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex("port (\\d+)"))) << *line;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));

    SysState sys;
    const auto pid = static_cast<std::uint32_t>(shell.pid());
    std::vector<std::string> names;
    // The names leave out the root shell; the check is a prefix because the executable may carry a
    // version, such as python3.11.
    ASSERT_TRUE(eventually([&] {
        names = proc_tree_names(sys, pid);
        return !names.empty() && names.back().starts_with("python3");
    })) << (names.empty() ? "no names" : names.back());

    std::vector<std::uint16_t> ports;
    // Exactly the server's one port is wanted, so a duplicate or a stray port also fails.
    ASSERT_TRUE(eventually([&] { return (ports = tree_ports_of(sys, pid)) == std::vector<std::uint16_t>{port}; }))
        << "ports: " << ports.size();

    auto pids = process_tree_pids(sys, pid);
    // The shell and python, with the shell first.
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids.front(), pid);
}

TEST(ProcQueries, WorkingFolderFollowsACd) {
    test::TempDir a, b;
    // exec makes the process an interactive bash that later reads the cd sent to it.
    Child shell("cd '" + a.path().string() + "' && exec bash", true);
    SysState sys;
    const auto pid = static_cast<std::uint32_t>(shell.pid());
    // The resolved paths are compared, since a temp folder's path may pass through symlinks.
    const auto real_a = std::filesystem::canonical(a.path()).string();
    const auto real_b = std::filesystem::canonical(b.path()).string();
    ASSERT_TRUE(eventually([&] { return pid_cwd(sys, pid) == real_a; }));
    shell.send("cd '" + b.path().string() + "'\n");
    EXPECT_TRUE(eventually([&] { return pid_cwd(sys, pid) == real_b; }));
    // A pseudo pid has no working folder.
    EXPECT_EQ(pid_cwd(sys, pseudo_pid_base + (3u << 16)), std::nullopt);
}

TEST(ProcQueries, LsofGivesTheFolderWhenTheKernelDoesNot) {
    test::TempDir a;
    Child shell("cd '" + a.path().string() + "' && exec sleep 30");
    const auto real_a = std::filesystem::canonical(a.path()).string();
    std::optional<std::string> out;
    ASSERT_TRUE(eventually([&] {
        // lsof with -a joins the -p and -d filters, -d cwd picks the working folder and -Fn prints
        // each name on its own line after an "n", so the folder must appear as a whole line.
        out = proc_blocking_call({"-a", "-p", std::to_string(shell.pid()), "-d", "cwd", "-Fn"});
        return out && out->find("\nn" + real_a + "\n") != std::string::npos;
    })) << out.value_or("<lsof did not run>");
}

TEST(ProcQueries, TreeOfAMissingPidOrAChildlessShell) {
    SysState sys;
    // Beyond the kernel's largest pid, so surely not running.
    const std::uint32_t missing = 4'194'304 + 17;
    // A pid that is not running gives a tree of just itself.
    EXPECT_EQ(process_tree_pids(sys, missing), std::vector<std::uint32_t>{missing});
    // The shell waits on input with no children, so its tree has no names.
    Child lone("read x; true", true);
    EXPECT_TRUE(proc_tree_names(sys, static_cast<std::uint32_t>(lone.pid())).empty());
    EXPECT_TRUE(tree_ports_of(sys, pseudo_pid_base + 5).empty());
    EXPECT_TRUE(proc_tree_names(sys, pseudo_pid_base + 5).empty());
}

TEST(ProcQueries, AWideLevelIsAddedWholeAndTheThirteenthLevelNeverReached) {
    SysState sys;
    // One shell with 100 background sleeps: the tree must be all 101 processes, not cut at some
    // width.
    Child wide("for i in $(seq 100); do sleep 60 & done; echo ready; wait");
    ASSERT_EQ(wide.line(), "ready");
    std::vector<std::uint32_t> pids;
    EXPECT_TRUE(eventually([&] { return (pids = process_tree_pids(sys, static_cast<std::uint32_t>(wide.pid()))).size() == 101; }))
        << pids.size();

    test::TempDir dir;
    const auto script = dir / "chain.sh";
    // Each run starts the script again with its number one lower in the background until it
    // reaches 0, prints "up" and becomes sleep; started with 15 this gives 16 processes, each the
    // child of the one before.
    test::write_file(script, "if [ \"$1\" -gt 0 ]; then bash \"$0\" $(( $1 - 1 )) & fi\necho up\nexec sleep 60\n");
    Child deep("exec bash '" + script.string() + "' 15");
    // All 16 lines must arrive before counting, so the whole chain exists.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(deep.line(), "up");
    // The chain is 16 processes deep; the pid and 12 levels below it are listed.
    EXPECT_TRUE(eventually([&] { return process_tree_pids(sys, static_cast<std::uint32_t>(deep.pid())).size() == 13; }));
}

TEST(ProcKill, RefusesTheProgramAndEverythingAboveItAndLogs) {
    (void)test::app_log_path();
    SysState sys;
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto parent = static_cast<std::uint32_t>(::getppid());
    // Counts the refusal lines for one pid; the counts are taken before and after, since the log
    // may already hold lines from earlier tests.
    const auto refusals = [](std::uint32_t pid) {
        return test::log_lines_with("[monitor] refused to kill " + std::to_string(pid) +
                                    ": the program itself, a process above it or its WebKit").size();
    };
    const auto self_before = refusals(self), parent_before = refusals(parent);
    EXPECT_FALSE(proc_kill(sys, self));
    EXPECT_FALSE(proc_kill(sys, parent));
    EXPECT_EQ(refusals(self), self_before + 1);
    EXPECT_EQ(refusals(parent), parent_before + 1);

    const std::uint32_t missing = 4'194'304 + 23;
    EXPECT_FALSE(proc_kill(sys, missing));
    // A pid that is not running is refused without any log line.
    EXPECT_TRUE(test::log_lines_with(std::to_string(missing)).empty());
    EXPECT_FALSE(proc_kill(sys, 0));
}

TEST(ProcKill, KillsAProcessTheTableKnows) {
    SysState sys;
    Child victim("sleep 60");  // bash hands its process over to sleep
    const auto pid = static_cast<std::uint32_t>(victim.pid());
    // proc_kill reads the table as it stands: a process it has not seen is not killed.
    EXPECT_FALSE(proc_kill(sys, pid));
    ASSERT_TRUE(eventually([&] {
        auto pids = process_tree_pids(sys, 1);  // refreshes the table
        // The lock lives only inside the lambda, so it is released before proc_kill runs.
        auto r = sys_readings_lock(sys);
        return r->procs.find(pid) != nullptr;
    }));
    EXPECT_TRUE(proc_kill(sys, pid));
    // The kill takes effect later, so its result is polled.
    EXPECT_TRUE(eventually([&] { return !test::process_alive(victim.pid()); }));
}

TEST(ProcKill, RefusesTheWebViewHelpersThisProgramStartedOnly) {
    (void)test::app_log_path();
    test::TempDir dir;
    const auto helper = dir / "WebKitWebProcess";
    // A copy of sleep carrying the WebKit helper's name, so the refusal is tested by name without
    // a real web view.
    std::filesystem::copy_file("/bin/sleep", helper);
    // Lets the owner run the copy.
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);

    Child ours("exec '" + helper.string() + "' 60");  // a child of this program
    // Started from a shell that then leaves: no longer below this program.
    Child stranger("'" + helper.string() + "' 61 & echo $!");
    // The shell prints $!, the background helper's pid, and then ends.
    auto stranger_pid = stranger.line();
    ASSERT_TRUE(stranger_pid);
    const auto other = static_cast<std::uint32_t>(std::stoul(*stranger_pid));

    SysState sys;
    const auto mine = static_cast<std::uint32_t>(ours.pid());
    ASSERT_TRUE(eventually([&] {
        (void)process_tree_pids(sys, 1);
        auto r = sys_readings_lock(sys);
        const ProcessInfo* p = r->procs.find(other);
        // Waits until both helpers are in the table and the stranger is no longer listed as the
        // shell's child.
        return r->procs.find(mine) != nullptr && p != nullptr && p->parent != std::optional<std::uint32_t>(static_cast<std::uint32_t>(stranger.pid()));
    }));
    EXPECT_FALSE(proc_kill(sys, mine));
    EXPECT_TRUE(test::process_alive(ours.pid()));
    // Exactly one refusal line for this helper.
    EXPECT_EQ(test::log_lines_with("[monitor] refused to kill " + std::to_string(mine) + ":").size(), 1u);
    // The same name outside this program's tree may be killed.
    EXPECT_TRUE(proc_kill(sys, other));
}

TEST(ProcStop, SignalsOnlyTheFirstMatchAndNeverTheShell) {
    (void)test::app_log_path();
    SysState sys;
    Child shell("sleep 100 & sleep 101 & echo ready; wait");
    ASSERT_EQ(shell.line(), "ready");
    const auto pid = static_cast<std::uint32_t>(shell.pid());
    std::vector<std::uint32_t> pids;
    // Both children have become sleep (a forked child is bash until it execs).
    ASSERT_TRUE(eventually([&] { return proc_tree_names(sys, pid) == std::vector<std::string>{"sleep", "sleep"}; }));
    pids = process_tree_pids(sys, pid);
    ASSERT_EQ(pids.size(), 3u);

    // Neither name is found among the children, and the shell itself is never matched even though
    // it is bash.
    EXPECT_FALSE(proc_stop(sys, pid, {"claude", "bash"}));
    EXPECT_TRUE(test::process_alive(shell.pid()));

    // Only one of the two matching sleeps is signalled.
    EXPECT_TRUE(proc_stop(sys, pid, {"codex", "sleep"}));
    const std::uint32_t first = std::min(pids[1], pids[2]);  // the table walks in pid order
    const std::uint32_t second = std::max(pids[1], pids[2]);
    EXPECT_TRUE(eventually([&] { return !test::process_alive(static_cast<pid_t>(first)); }));
    EXPECT_TRUE(test::process_alive(static_cast<pid_t>(second)));
    // The log names the program, the pid and the result.
    EXPECT_EQ(test::log_lines_with("[agent] stop sleep (" + std::to_string(first) + "): true").size(), 1u);
    // A pseudo pid cannot be stopped.
    EXPECT_FALSE(proc_stop(sys, pseudo_pid_base + 1, {"sleep"}));
}

TEST(ProcessTableRefresh, ASecondRefreshWithinASecondDoesNothing) {
    SysState sys;
    // The lock is held for the whole test, so each refresh runs on the readings directly.
    auto r = sys_readings_lock(sys);
    // This refresh sets refresh_at, which throttles the next one.
    process_table_refresh(*r, ProcRefresh::light());
    Child late("sleep 60");
    const auto pid = static_cast<std::uint32_t>(late.pid());
    ASSERT_TRUE(eventually([&] { return test::process_alive(late.pid()); }));
    process_table_refresh(*r, ProcRefresh::light());
    // The second refresh came within a second, so it did nothing and the new process is unknown.
    EXPECT_EQ(r->procs.find(pid), nullptr);
    // Moving the last refresh one second back makes the next one due.
    r->refresh_at = *r->refresh_at - 1s;
    process_table_refresh(*r, ProcRefresh::light());
    EXPECT_NE(r->procs.find(pid), nullptr);
}

TEST(ProcessTableRefresh, WhileTheMonitorWatchesCpuSharesAreMeasured) {
    SysState sys;
    Child busy("while :; do :; done");
    const auto pid = static_cast<std::uint32_t>(busy.pid());
    auto r = sys_readings_lock(sys);
    process_table_refresh(*r, ProcRefresh::light());
    ASSERT_NE(r->procs.find(pid), nullptr);
    // Marks the monitor as watching now, which the next refresh reads.
    r->procs_wanted_at = std::chrono::steady_clock::now();
    // The last refresh was a light one, so a watching monitor gets a full one at once.
    process_table_refresh(*r, ProcRefresh::light());
    ASSERT_TRUE(r->full_refresh_at && r->refresh_at == r->full_refresh_at);
    ASSERT_TRUE(r->cpu_seen.contains(pid));
    EXPECT_EQ(r->proc_cpu.at(pid), 0.0f);  // first sight: no share yet
    // Over a second passes, so the next full refresh is due and measures a share over that
    // interval.
    std::this_thread::sleep_for(1100ms);
    r->procs_wanted_at = std::chrono::steady_clock::now();
    process_table_refresh(*r, ProcRefresh::light());
    // A busy child on a loaded machine still gets a clear share; zero would
    // mean the share was never measured.
    EXPECT_GT(r->proc_cpu.at(pid), 10.0f);
    EXPECT_LT(r->proc_cpu.at(pid), 150.0f);
}

// Sockets of this test process itself.
class Sockets {
public:
    // Closes each added socket when the test ends, also after a failed ASSERT returns early.
    ~Sockets() {
        for (int fd : fds_) ::close(fd);
    }
    // Returns the fd so a socket call can be wrapped where it is made.
    int add(int fd) {
        fds_.push_back(fd);
        return fd;
    }

private:
    std::vector<int> fds_;
};

// Reads the port the kernel gave the socket, for an IPv4 or IPv6 address, in host byte order.
std::uint16_t local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

TEST(ListeningPorts, ReadsListeningTcpSocketsOnly) {
    Sockets s;
    // IPv4 and IPv6 listeners on one port.
    int v4 = s.add(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero, so the kernel picks a free port.
    ASSERT_EQ(::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(v4, 4), 0);
    const std::uint16_t port = local_port(v4);
    int v6 = s.add(::socket(AF_INET6, SOCK_STREAM, 0));
    int one = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(port);
    // IPV6_V6ONLY keeps the IPv6 socket to IPv6 alone; where IPv6 is missing the bind fails and
    // only the IPv4 listener is expected.
    const bool have_v6 = ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(v6, 4) == 0;

    // A connected client and a UDP socket are not listeners.
    int client = s.add(::socket(AF_INET, SOCK_STREAM, 0));
    a.sin_port = htons(port);
    // Connecting to the own listener gives a client socket with its own kernel-chosen port.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int udp = s.add(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A UDP socket bound to a kernel-chosen port.
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);

    const std::uint32_t missing = 4'194'304 + 31;
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    // The pid that is not running must be passed over without failing the call.
    std::vector<std::uint32_t> pids{missing, self};
    auto ports = listening_ports_of(pids);
    // listening_ports_of lists the port once per listening socket, so twice when both families
    // listen.
    EXPECT_EQ(std::ranges::count(ports, port), have_v6 ? 2 : 1);
    EXPECT_EQ(std::ranges::count(ports, local_port(client)), 0);
    EXPECT_EQ(std::ranges::count(ports, local_port(udp)), 0);
    // pids_listening_ports gives each port once.
    EXPECT_EQ(std::ranges::count(pids_listening_ports(pids), port), 1);
}

}  // namespace
}  // namespace sorvin
