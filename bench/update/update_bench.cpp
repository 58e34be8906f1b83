// The installer chunks: the base64 decoder against GLib's g_base64_decode
// on the same text, and the whole chunk path (1 MiB of base64 per call,
// 64 calls) through the framework's call path on the headless backend,
// against the command called directly and against a bare decode-and-write.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "config/app_context.h"
#include "config/panel_url.h"
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "platform/fatal.h"
#include "shell/base64.h"
#include "shell/dispatch.h"
#include "shell/update.h"
#include "shell/update_slot.h"

namespace {

using namespace dorvo;
namespace fs = std::filesystem;

constexpr std::size_t DECODE_BYTES = 8 << 20;         // 8 MiB decoded, about 10.7 MiB of text
constexpr std::size_t CHUNK_BYTES = 3 * (1 << 18);    // 768 KiB decoded: exactly 1 MiB of base64
constexpr int CHUNKS = 64;                            // 64 MiB of base64 in all

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::string glib_encode(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// MIME style: lines of 76 symbols ended by CR LF.
std::string wrapped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 76) out.append(text, i, 76).append("\r\n");
  return out;
}

const std::string& plain_text() {
  static const std::string text = glib_encode(random_bytes(DECODE_BYTES));
  return text;
}
const std::string& wrapped_text() {
  static const std::string text = wrapped(plain_text());
  return text;
}
const std::string& chunk_text() {
  static const std::string text = glib_encode(random_bytes(CHUNK_BYTES));
  return text;
}

using TextFn = const std::string& (*)();

void decode_dorvo(benchmark::State& state, TextFn text_fn) {
  const std::string& text = text_fn();
  for (auto _ : state) {
    auto out = shell::base64_decode(text);
    if (!out || out->size() != DECODE_BYTES) state.SkipWithError("wrong decoding");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decode_glib(benchmark::State& state, TextFn text_fn) {
  const std::string& text = text_fn();
  for (auto _ : state) {
    gsize length = 0;
    guchar* out = g_base64_decode(text.c_str(), &length);
    if (length != DECODE_BYTES) state.SkipWithError("wrong decoding");
    benchmark::DoNotOptimize(out);
    g_free(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(decode_dorvo, plain, plain_text)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(decode_glib, plain, plain_text)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(decode_dorvo, mime_lines, wrapped_text)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(decode_glib, mime_lines, wrapped_text)->Repetitions(5)->ReportAggregatesOnly(true);

// The application on the headless backend, with the update slot and the
// main window on the panel address (which the grant table lets call the
// update commands), its downloads in a private folder.
class HeadlessShell {
 public:
  HeadlessShell() {
    std::string base = "/tmp";
    if (const char* chosen = ::getenv("DORVO_BENCH_TMP")) base = chosen;
    else if (fs::is_directory("/dev/shm")) base = "/dev/shm";  // the code, not the disk
    std::string pattern = base + "/dorvo-update-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) platform::fatal("mkdtemp failed");
    tmp_ = pattern;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1);  // where the downloads go

    auto backend = std::make_unique<frame::headless::HeadlessBackend>();
    backend_ = backend.get();
    frame::AppBuilder builder(config::build_app_context(config::AssetTable{}));
    builder
        .setup([](frame::App& app) -> frame::Result {
          app.manage(std::make_shared<shell::UpdateSlot>());
          frame::WindowOptions options;
          options.label = "main";
          options.address = frame::WindowAddress::external(std::string(config::default_panel_url()));
          auto window = app.create_window(options);
          if (!window) return std::unexpected(window.error());
          return {};
        })
        .invoke_handler(shell::invoke_dispatch);
    app_.emplace(std::move(builder).build(std::move(backend)));
    loop_ = std::thread([this] { app_->run(); });
    backend_->run_on_main([] {});
  }
  ~HeadlessShell() {
    app_->exit(0);
    loop_.join();
    std::error_code ignored;
    fs::remove_all(tmp_, ignored);
  }

  frame::headless::CallOutcome call(std::string cmd, nlohmann::json args) {
    return backend_->invoke("main", std::move(cmd), std::move(args)).get();
  }
  // A page message already in its JSON text, as the page's own script makes
  // it: the native side's cost only.
  std::string message(std::string cmd, nlohmann::json args) const {
    return nlohmann::json{{"key", app_->invoke_key()}, {"cmd", std::move(cmd)}, {"args", std::move(args)}}.dump();
  }
  frame::headless::CallOutcome send(std::string text) { return backend_->send_message("main", std::move(text)).get(); }
  frame::App& app() { return *app_; }
  const fs::path& tmp() const { return tmp_; }

 private:
  fs::path tmp_;
  frame::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<frame::App> app_;
  std::thread loop_;
};

HeadlessShell& headless() {
  static HeadlessShell shell;
  return shell;
}

void set_chunk_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CHUNKS *
                          static_cast<std::int64_t>(chunk_text().size()));
}

// The real-window variant of this one, against the raw WebKit message
// handler, is update_window_bench.cpp.
void chunks_through_framework(benchmark::State& state) {
  HeadlessShell& shell = headless();
  const std::string message = shell.message("dorvo_update_chunk", {{"data", chunk_text()}});
  for (auto _ : state) {
    if (shell.call("dorvo_update_begin", {{"filename", "bench.exe"}}).kind !=
        frame::headless::CallOutcome::Kind::Resolved)
      state.SkipWithError("begin failed");
    for (int i = 0; i < CHUNKS; ++i) {
      auto out = shell.send(message);  // the copy of 1 MiB is the page's hand-over
      if (out.kind != frame::headless::CallOutcome::Kind::Resolved) state.SkipWithError(out.error.c_str());
    }
  }
  set_chunk_counters(state);
}

void chunks_direct(benchmark::State& state) {
  HeadlessShell& shell = headless();
  auto slot = shell.app().state<shell::UpdateSlot>();
  const std::string& text = chunk_text();
  for (auto _ : state) {
    if (!shell::dorvo_update_begin(*slot, "bench.exe", 0)) state.SkipWithError("begin failed");
    for (int i = 0; i < CHUNKS; ++i)
      if (!shell::dorvo_update_chunk(shell.app(), *slot, text)) state.SkipWithError("chunk failed");
  }
  set_chunk_counters(state);
}

// The floor: decode and append to one open file, nothing else.
void chunks_decode_and_write(benchmark::State& state) {
  HeadlessShell& shell = headless();
  const std::string& text = chunk_text();
  fs::path file = shell.tmp() / "floor.bin";
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int i = 0; i < CHUNKS; ++i) {
      auto bytes = shell::base64_decode(text);
      if (!bytes || ::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size()))
        state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  set_chunk_counters(state);
}

void chunk_options(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(chunks_through_framework)->Apply(chunk_options);
BENCHMARK(chunks_direct)->Apply(chunk_options);
BENCHMARK(chunks_decode_and_write)->Apply(chunk_options);

}  // namespace

BENCHMARK_MAIN();
