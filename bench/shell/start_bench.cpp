// Cold start and memory of the program against the bare engine and
// MiniBrowser (README.md). Each run starts one program on a loopback page;
// the page's load event sends a beacon, the server notes its arrival, and
// at that moment the memory of the program's whole process tree is read
// (and once more after a settling pause). The programs take turns within
// each round so that the machine's drift falls on all of them alike.
//
//   shell-start-bench [--rounds N] [--warmup N] [--settle-ms N] [--gap-ms N]
//                     [--timeout-s N] [--csv FILE] [--variants] [--marks]
//                     [--only NAME,...]
//
// --marks preloads startup_marks.cpp into the programs and adds the phases
// of their start (separately from the plain figures: the preload itself
// costs a little). Run it inside tools/session.sh (one Xvfb and one D-Bus
// session for all).
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dorvo/settings.h"
#include "support/child_process.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using dorvo::e2e::ChildProcess;
using dorvo::e2e::LoopbackServer;
using dorvo::e2e::ServerRecord;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* PAGE_PATH = "/bench.html";
constexpr const char* BEACON_PATH = "/loaded";
constexpr const char* ROLES[] = {"ui", "web", "network", "other"};
// Noted by startup_marks.cpp, in this order.
constexpr const char* MARKS[] = {"loaded", "gtk_init", "gtk_ready", "load_uri"};
// Sent by bench.html with its beacon, from its navigation timing.
constexpr const char* PAGE_TIMELINE[] = {"response", "interactive", "load"};

struct Program {
  std::string name;
  std::vector<std::string> argv;  // the page's address is appended
  Env env;
};

// ---- the process tree ------------------------------------------------------

// Memory in KiB, from /proc/PID/smaps_rollup; USS is the private part.
struct Memory {
  long rss = 0, pss = 0, uss = 0;
  Memory& operator+=(const Memory& o) {
    rss += o.rss;
    pss += o.pss;
    uss += o.uss;
    return *this;
  }
};

struct ProcStat {
  pid_t ppid = 0;
  char state = '?';
  std::string comm;
  double cpu_ms = 0;  // user + system time of all its threads so far
};

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "PID (COMM) S PPID ...": COMM may hold spaces and parentheses.
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  ProcStat out;
  out.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  rest >> out.state >> out.ppid;
  // Fields 5 to 13, then utime and stime (14, 15), in clock ticks.
  std::string skip;
  for (int field = 5; field <= 13; ++field) rest >> skip;
  unsigned long long utime = 0, stime = 0;
  rest >> utime >> stime;
  if (!rest) return std::nullopt;
  static const double MS_PER_TICK = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  out.cpu_ms = static_cast<double>(utime + stime) * MS_PER_TICK;
  return out;
}

bool alive(pid_t pid) {
  auto stat = read_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// The root and all its living descendants, root first.
std::vector<std::pair<pid_t, ProcStat>> process_tree(pid_t root) {
  std::map<pid_t, ProcStat> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    pid_t pid = std::stoi(name);
    if (auto stat = read_stat(pid); stat && stat->state != 'Z') all.emplace(pid, *stat);
  }
  std::vector<std::pair<pid_t, ProcStat>> out;
  if (!all.contains(root)) return out;
  out.emplace_back(root, all[root]);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, stat] : all)
      if (stat.ppid == out[i].first) out.emplace_back(pid, stat);
  return out;
}

std::optional<Memory> read_memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  Memory m;
  bool any = false;
  // The first line names the rolled-up range; then "Key:   N kB" lines.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "Rss:") m.rss = kib, any = true;
    else if (key == "Pss:") m.pss = kib;
    else if (key == "Private_Clean:" || key == "Private_Dirty:") m.uss += kib;
  }
  if (!any) return std::nullopt;
  return m;
}

std::string role_of(bool is_root, const std::string& comm) {
  if (is_root) return "ui";
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

struct TreeSample {
  Memory total;
  std::map<std::string, Memory> by_role;  // ROLES
  int processes = 0;
  double cpu_ms = 0, ui_cpu_ms = 0;  // processor time so far, in 10 ms ticks
  std::vector<pid_t> pids;
};

TreeSample sample_tree(pid_t root) {
  TreeSample out;
  for (const auto& [pid, stat] : process_tree(root)) {
    out.pids.push_back(pid);
    auto memory = read_memory(pid);
    if (!memory) continue;  // gone meanwhile
    out.total += *memory;
    out.by_role[role_of(pid == root, stat.comm)] += *memory;
    ++out.processes;
    out.cpu_ms += stat.cpu_ms;
    if (pid == root) out.ui_cpu_ms = stat.cpu_ms;
  }
  return out;
}

// Ends what is left of a tree: the programs end their helpers themselves
// when they go, so this only catches stragglers.
void reap_tree(const std::vector<pid_t>& pids) {
  auto deadline = Clock::now() + 3s;
  auto any_alive = [&] { return std::any_of(pids.begin(), pids.end(), alive); };
  while (any_alive() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  for (pid_t pid : pids)
    if (alive(pid)) kill(pid, SIGKILL);
}

// ---- one run ---------------------------------------------------------------

struct Run {
  std::string program;
  int round = 0;
  bool ok = false;
  std::string failure;
  double request_ms = 0;  // exec -> the page's request reaches the server
  double load_ms = 0;     // exec -> the load event's beacon reaches the server
  TreeSample at_load;
  std::optional<TreeSample> settled;       // the settling pause later, if the program still ran
  std::map<std::string, double> marks_ms;  // --marks: from exec, of the program's own process
  std::map<std::string, double> page_ms;   // the page's own timeline (PAGE_TIMELINE), from its navigation
};

// The request for `path` whose query is `query` or starts with `query&`.
const ServerRecord* find_request(const std::vector<ServerRecord>& records, std::string_view path,
                                 std::string_view query) {
  for (const ServerRecord& r : records) {
    if (r.event != "request" || r.path != path || !r.query.starts_with(query)) continue;
    if (r.query.size() == query.size() || r.query[query.size()] == '&') return &r;
  }
  return nullptr;
}

// "?a=1&b=2" -> {a: 1, b: 2}, numbers only.
std::map<std::string, double> numbers_of(std::string_view query) {
  std::map<std::string, double> out;
  if (query.starts_with('?')) query.remove_prefix(1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    try {
      out[std::string(pair.substr(0, eq))] = std::stod(std::string(pair.substr(eq + 1)));
    } catch (const std::exception&) {}
  }
  return out;
}

struct RunOptions {
  std::chrono::seconds timeout{30};
  std::chrono::milliseconds settle{1000};  // 0: no second sample
  bool marks = false;
};

long long monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The marks of process `pid` in `file` (startup_marks.cpp), in ms after t0.
// Both sides read CLOCK_MONOTONIC.
std::map<std::string, double> read_marks(const fs::path& file, pid_t pid, long long t0_ns) {
  std::map<std::string, double> out;
  std::ifstream in(file);
  long long who = 0, ns = 0;
  std::string name;
  while (in >> who >> name >> ns)
    if (who == pid && !out.contains(name)) out[name] = static_cast<double>(ns - t0_ns) / 1e6;
  return out;
}

Run run_once(const Program& program, int round, int id, const LoopbackServer& server, const RunOptions& options) {
  Run run{.program = program.name, .round = round};
  // The query names the run, so that a late beacon of an earlier run is
  // never taken for this one.
  const std::string query = "?run=" + std::to_string(id);
  std::vector<std::string> argv = program.argv;
  argv.push_back(server.url(std::string(PAGE_PATH) + query));
  Env env = program.env;
  const fs::path marks_file = fs::temp_directory_path() / ("shell-start-bench-marks." + std::to_string(getpid()));
  if (options.marks) {
    fs::remove(marks_file);
    env.emplace_back("LD_PRELOAD", DORVO_MARKS_LIBRARY);
    env.emplace_back("DORVO_BENCH_MARKS", marks_file.string());
  }

  const long long t0_ns = monotonic_ns();
  auto child = ChildProcess::start({.argv = argv, .env = env, .on_line = [](std::string_view) {}});
  if (!child) {
    run.failure = child.error();
    return run;
  }
  const pid_t root = (*child)->pid();
  auto ms_since_start = [&] { return static_cast<double>(monotonic_ns() - t0_ns) / 1e6; };

  std::string beacon_query;
  if (!server.wait_until([&](const auto& r) { return find_request(r, PAGE_PATH, query); }, options.timeout)) {
    run.failure = "no page request";
  } else {
    run.request_ms = ms_since_start();
    auto beacon = [&](const std::vector<ServerRecord>& records) {
      const ServerRecord* r = find_request(records, BEACON_PATH, query);
      if (r) beacon_query = r->query;
      return r != nullptr;
    };
    if (!server.wait_until(beacon, options.timeout)) {
      run.failure = "no load beacon";
    } else {
      run.load_ms = ms_since_start();
      run.ok = true;
    }
  }

  run.at_load = sample_tree(root);  // before anything else: the moment of the load
  std::vector<pid_t> pids = run.at_load.pids;
  const auto numbers = numbers_of(beacon_query);
  for (const char* name : PAGE_TIMELINE)
    if (auto it = numbers.find(name); it != numbers.end() && it->second >= 0) run.page_ms[name] = it->second;
  if (run.ok && run.at_load.processes == 0) {
    run.ok = false;
    run.failure = "the program had ended before its memory was read";
  }
  if (run.ok && options.settle > 0ms && alive(root)) {
    std::this_thread::sleep_for(options.settle);
    if (alive(root)) {
      run.settled = sample_tree(root);
      pids.insert(pids.end(), run.settled->pids.begin(), run.settled->pids.end());
    }
  }
  (*child)->terminate(3s);
  reap_tree(pids);
  if (options.marks) {
    run.marks_ms = read_marks(marks_file, root, t0_ns);
    fs::remove(marks_file);
  }
  return run;
}

// ---- figures ---------------------------------------------------------------

// Linear interpolation between the closest ranks; NaN when empty.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  auto lo = static_cast<std::size_t>(std::floor(at));
  auto hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

constexpr double MIB = 1024.0;

struct Summary {
  int runs = 0, failures = 0;
  double load_median = NAN, load_p90 = NAN, request_median = NAN, cpu = NAN, ui_cpu = NAN;  // ms
  double pss = NAN, rss = NAN, uss = NAN, processes = NAN;                                  // MiB, at load
  double settled_pss = NAN, settled_rss = NAN;                                              // MiB
  std::map<std::string, double> settled_rss_by_role;                                        // MiB
  std::map<std::string, double> marks, page;  // ms: from exec; from the page's navigation
};

// The median of each key over the maps that have it.
template <class Get>
std::map<std::string, double> medians_by_key(const std::vector<const Run*>& runs, Get get) {
  std::map<std::string, std::vector<double>> values;
  for (const Run* r : runs)
    for (const auto& [key, value] : get(*r)) values[key].push_back(value);
  std::map<std::string, double> out;
  for (auto& [key, list] : values) out[key] = median(std::move(list));
  return out;
}

Summary summarise(const std::vector<Run>& runs, const std::string& program) {
  Summary s;
  std::vector<const Run*> ok;
  for (const Run& r : runs) {
    if (r.program != program) continue;
    if (r.ok) ok.push_back(&r);
    else ++s.failures;
  }
  s.runs = static_cast<int>(ok.size());
  auto collect = [&](auto get) {
    std::vector<double> out;
    for (const Run* r : ok)
      if (auto v = get(*r)) out.push_back(*v);
    return out;
  };
  using V = std::optional<double>;
  auto load = collect([](const Run& r) -> V { return r.load_ms; });
  s.load_median = median(load);
  s.load_p90 = quantile(load, 0.9);
  s.request_median = median(collect([](const Run& r) -> V { return r.request_ms; }));
  s.cpu = median(collect([](const Run& r) -> V { return r.at_load.cpu_ms; }));
  s.ui_cpu = median(collect([](const Run& r) -> V { return r.at_load.ui_cpu_ms; }));
  s.pss = median(collect([](const Run& r) -> V { return r.at_load.total.pss / MIB; }));
  s.rss = median(collect([](const Run& r) -> V { return r.at_load.total.rss / MIB; }));
  s.uss = median(collect([](const Run& r) -> V { return r.at_load.total.uss / MIB; }));
  s.processes = median(collect([](const Run& r) -> V { return r.at_load.processes; }));
  s.settled_pss =
      median(collect([](const Run& r) -> V { return r.settled ? V(r.settled->total.pss / MIB) : std::nullopt; }));
  s.settled_rss =
      median(collect([](const Run& r) -> V { return r.settled ? V(r.settled->total.rss / MIB) : std::nullopt; }));
  s.settled_rss_by_role = medians_by_key(ok, [](const Run& r) {
    std::map<std::string, double> out;
    if (r.settled)
      for (const char* role : ROLES) {
        auto it = r.settled->by_role.find(role);
        out[role] = it == r.settled->by_role.end() ? 0.0 : it->second.rss / MIB;
      }
    return out;
  });
  s.marks = medians_by_key(ok, [](const Run& r) { return r.marks_ms; });
  s.page = medians_by_key(ok, [](const Run& r) { return r.page_ms; });
  return s;
}

double value_or_nan(const std::map<std::string, double>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? NAN : it->second;
}

void print_report(const std::vector<Program>& programs, const std::vector<Run>& runs) {
  std::map<std::string, Summary> sums;
  for (const Program& p : programs) sums[p.name] = summarise(runs, p.name);
  int width = 26;
  for (const Program& p : programs) width = std::max(width, static_cast<int>(p.name.size()));

  std::printf("\n%-*s %5s %9s %9s %11s %8s %8s\n", width, "time from exec, ms", "runs", "load.med", "load.p90",
              "request.med", "cpu.med", "ui.cpu");
  for (const Program& p : programs) {
    const Summary& s = sums[p.name];
    std::printf("%-*s %2d/%-2d %9.0f %9.0f %11.0f %8.0f %8.0f\n", width, p.name.c_str(), s.runs, s.runs + s.failures,
                s.load_median, s.load_p90, s.request_median, s.cpu, s.ui_cpu);
  }
  std::printf(
      "(load: the load event's beacon reaches the server; request: the page's request does; cpu: user +\n" " system time of the whole tree, ui.cpu of the program's own process, until the load, in 10 ms ticks)\n");

  std::printf("\n%-*s %8s %8s %8s | %8s %8s | %6s %6s %7s %6s\n", width, "memory, MiB (medians)", "PSS", "RSS", "USS",
              "PSS", "RSS", "ui", "web", "network", "other");
  std::printf("%-*s %8s %8s %8s | %8s %8s | %29s\n", width, "", "at load", "at load", "at load", "settled", "settled",
              "settled RSS by process");
  for (const Program& p : programs) {
    const Summary& s = sums[p.name];
    const auto& roles = s.settled_rss_by_role;
    std::printf("%-*s %8.1f %8.1f %8.1f | %8.1f %8.1f | %6.1f %6.1f %7.1f %6.1f\n", width, p.name.c_str(), s.pss, s.rss,
                s.uss, s.settled_pss, s.settled_rss, value_or_nan(roles, "ui"), value_or_nan(roles, "web"),
                value_or_nan(roles, "network"), value_or_nan(roles, "other"));
  }
  std::printf("(the process tree: the program and all its descendants; settled: read again after the pause)\n");

  std::printf("\n%-*s %9s %12s %9s\n", width, "page timeline, ms (medians)", "response", "interactive", "load");
  for (const Program& p : programs) {
    const Summary& s = sums[p.name];
    std::printf("%-*s %9.1f %12.1f %9.1f\n", width, p.name.c_str(), value_or_nan(s.page, "response"),
                value_or_nan(s.page, "interactive"), value_or_nan(s.page, "load"));
  }
  std::printf("(the page's navigation timing: responseEnd, domInteractive, loadEventStart)\n");

  const Summary& subject = sums[programs.front().name];
  std::printf("\nratios of %s to\n", programs.front().name.c_str());
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const Summary& base = sums[programs[i].name];
    std::printf(
        "  %-*s load.med %.2f  load.p90 %.2f  cpu %.2f | at load: PSS %.2f  RSS %.2f | settled: PSS %.2f  " "RSS %.2f\n",
        width, programs[i].name.c_str(), subject.load_median / base.load_median, subject.load_p90 / base.load_p90,
        subject.cpu / base.cpu, subject.pss / base.pss, subject.rss / base.rss, subject.settled_pss / base.settled_pss,
        subject.settled_rss / base.settled_rss);
  }

  if (std::none_of(programs.begin(), programs.end(), [&](const Program& p) { return !sums[p.name].marks.empty(); }))
    return;
  // Medians of each mark on its own, so differences of columns are rough.
  std::printf("\n%-*s %8s %8s %9s %8s %8s %8s\n", width, "start phases, ms from exec", "loaded", "gtk_init",
              "gtk_ready", "load_uri", "request", "load");
  for (const Program& p : programs) {
    const Summary& s = sums[p.name];
    std::printf("%-*s %8.0f %8.0f %9.0f %8.0f %8.0f %8.0f\n", width, p.name.c_str(), value_or_nan(s.marks, "loaded"),
                value_or_nan(s.marks, "gtk_init"), value_or_nan(s.marks, "gtk_ready"),
                value_or_nan(s.marks, "load_uri"), s.request_median, s.load_median);
  }
  std::printf(
      "(loaded: the program's code starts, its libraries loaded; gtk_init..gtk_ready: GTK's initialisation;\n" " load_uri: the first address handed to the web view)\n");
}

void write_csv(const fs::path& file, const std::vector<Run>& runs) {
  std::ofstream out(file);
  out << "program,round,ok,request_ms,load_ms,cpu_ms,ui_cpu_ms,processes,pss_kib,rss_kib,uss_kib";
  for (const char* role : ROLES) out << ',' << role << "_pss_kib";
  out << ",settled_pss_kib,settled_rss_kib";
  for (const char* role : ROLES) out << ",settled_" << role << "_rss_kib";
  for (const char* name : PAGE_TIMELINE) out << ",page_" << name << "_ms";
  for (const char* name : MARKS) out << ",mark_" << name << "_ms";
  out << ",failure\n";
  auto cell = [](const std::map<std::string, double>& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : std::to_string(it->second);
  };
  auto role_kib = [](const TreeSample& s, const char* role, long Memory::* field) {
    auto it = s.by_role.find(role);
    return it == s.by_role.end() ? 0L : it->second.*field;
  };
  for (const Run& r : runs) {
    const TreeSample& s = r.at_load;
    out << r.program << ',' << r.round << ',' << r.ok << ',' << r.request_ms << ',' << r.load_ms << ',' << s.cpu_ms
        << ',' << s.ui_cpu_ms << ',' << s.processes << ',' << s.total.pss << ',' << s.total.rss << ',' << s.total.uss;
    for (const char* role : ROLES) out << ',' << role_kib(s, role, &Memory::pss);
    if (r.settled) {
      out << ',' << r.settled->total.pss << ',' << r.settled->total.rss;
      for (const char* role : ROLES) out << ',' << role_kib(*r.settled, role, &Memory::rss);
    } else {
      out << ",," << std::string(std::size(ROLES), ',');
    }
    for (const char* name : PAGE_TIMELINE) out << ',' << cell(r.page_ms, name);
    for (const char* name : MARKS) out << ',' << cell(r.marks_ms, name);
    out << ',' << r.failure << '\n';
  }
}

// ---- the programs ----------------------------------------------------------

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's own start-up sets these two to "1" where they are absent.
// The variants set them from outside: "1" on the bare engine shows what they
// alone do; "0" (which WebKit reads as off, and which the program leaves
// alone) runs the program on the engine's defaults.
Env webkit_switches(const char* value) {
  return {{"WEBKIT_DISABLE_DMABUF_RENDERER", value}, {"WEBKIT_DISABLE_COMPOSITING_MODE", value}};
}

std::vector<Program> programs(bool variants) {
  const Program shell{"dorvo-cold-chain", {DORVO_SHELL_PROGRAM}, {{"DORVO_SHARED_SIGNIN", "0"}}};
  const Program bare{"bare-webview", {DORVO_BARE_PROGRAM, "--cert", dorvo::settings::TEST_CERT_FILE}, {}};
  // Ended by the bench like the other two. With --exit-after-load it quits
  // on its own as the page loads, racing the memory sample (its network
  // process is often gone by then); the variant shows that.
  const Program mini{"MiniBrowser", {DORVO_MINIBROWSER, "--ignore-tls-errors"}, {}};
  std::vector<Program> out{shell, bare, mini};
  if (variants) {
    Program bare_switches = bare;
    bare_switches.name = "bare-webview:switches=1";
    bare_switches.env = webkit_switches("1");
    Program shell_defaults = shell;
    shell_defaults.name = "dorvo-cold-chain:switches=0";
    for (auto& e : webkit_switches("0")) shell_defaults.env.push_back(e);
    Program mini_exit = mini;
    mini_exit.name = "MiniBrowser:exit-after-load";
    mini_exit.argv.insert(mini_exit.argv.begin() + 1, "--exit-after-load");
    out.insert(out.end(), {bare_switches, shell_defaults, mini_exit});
  }
  return out;
}

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: shell-start-bench [--rounds N] [--warmup N] [--settle-ms N] [--gap-ms N] [--timeout-s N]\n" "                         [--csv FILE] [--variants] [--marks] [--only NAME,...]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15, warmup = 1, gap_ms = 500;
  RunOptions options;
  bool variants = false;
  std::string csv, only;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto number = [&]() -> int {
      if (i + 1 >= argc) usage();
      try {
        return std::stoi(argv[++i]);
      } catch (const std::exception&) {
        usage();
      }
    };
    if (arg == "--rounds") rounds = number();
    else if (arg == "--warmup") warmup = number();
    else if (arg == "--settle-ms") options.settle = std::chrono::milliseconds(number());
    else if (arg == "--gap-ms") gap_ms = number();
    else if (arg == "--timeout-s") options.timeout = std::chrono::seconds(number());
    else if (arg == "--csv" && i + 1 < argc) csv = argv[++i];
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--variants") variants = true;
    else if (arg == "--marks") options.marks = true;
    else usage();
  }
  if (rounds < 1 || warmup < 0) usage();
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "shell-start-bench: run me inside tools/session.sh (no DISPLAY or session bus)\n");
    return 2;
  }

  std::vector<Program> list = programs(variants);
  if (!only.empty()) {
    std::set<std::string> keep;
    std::istringstream names(only);
    for (std::string name; std::getline(names, name, ',');) keep.insert(name);
    std::erase_if(list, [&](const Program& p) { return !keep.contains(p.name); });
    if (list.empty()) usage();
  }

  // Never cached, so that no program's later runs are served from its disk
  // cache.
  const dorvo::e2e::Page no_store{.headers = {{"cache-control", "no-store"}}};
  dorvo::e2e::Page page = no_store;
  page.body = read_file(DORVO_BENCH_PAGE);
  if (page.body.empty()) {
    std::fprintf(stderr, "shell-start-bench: cannot read %s\n", DORVO_BENCH_PAGE);
    return 1;
  }
  dorvo::e2e::Page beacon = no_store;
  beacon.status = 204;
  beacon.type = "text/plain";
  auto server = LoopbackServer::start({.pages = {{PAGE_PATH, page}, {BEACON_PATH, beacon}}});
  if (!server) {
    std::fprintf(stderr, "shell-start-bench: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("page %s; %d warm-up round(s), %d rounds; settle %lld ms; in turn:", (*server)->url(PAGE_PATH).c_str(),
              warmup, rounds, static_cast<long long>(options.settle.count()));
  for (const Program& p : list) std::printf(" %s", p.name.c_str());
  std::printf("\n");
  std::fflush(stdout);

  std::vector<Run> runs;
  int id = 0;
  const int n = static_cast<int>(list.size());
  for (int round = -warmup; round < rounds; ++round) {
    // Each round starts with the next program, so that none always comes
    // first or always follows the same one.
    const int first = (round + warmup) % n;
    for (int k = 0; k < n; ++k) {
      const Program& program = list[static_cast<std::size_t>((first + k) % n)];
      Run run = run_once(program, round, ++id, **server, options);
      std::string label = round < 0 ? "warm-up" : "round " + std::to_string(round + 1);
      std::printf("%-8s %-28s %s load %5.0f ms  request %5.0f ms  PSS %6.1f MiB  RSS %6.1f MiB  procs %d",
                  label.c_str(), program.name.c_str(), run.ok ? "ok  " : "FAIL", run.load_ms, run.request_ms,
                  run.at_load.total.pss / MIB, run.at_load.total.rss / MIB, run.at_load.processes);
      if (run.settled) std::printf("  settled PSS %6.1f MiB", run.settled->total.pss / MIB);
      if (!run.ok) std::printf("  %s", run.failure.c_str());
      std::printf("\n");
      std::fflush(stdout);
      if (round >= 0) runs.push_back(std::move(run));
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
  }

  print_report(list, runs);
  if (!csv.empty()) {
    write_csv(csv, runs);
    std::printf("\nper-run figures: %s\n", csv.c_str());
  }
  return 0;
}
