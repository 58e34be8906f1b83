// Start-up marks for the bench's --marks mode, preloaded into the measured
// program (LD_PRELOAD) so that none of the programs is changed: it notes the
// monotonic time at which the program's code starts, GTK's initialisation
// begins and ends, and the first address is handed to the web view.
// Lines "PID NAME NANOSECONDS" are appended to $DORVO_BENCH_MARKS; the
// bench keeps those of the program's own process (its helpers inherit the
// preload too, and note only "loaded").
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int marks_fd = -1;

void mark(const char* name) {
  if (marks_fd < 0) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  int n = std::snprintf(line, sizeof line, "%d %s %lld\n", static_cast<int>(getpid()), name,
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (n > 0) (void)!write(marks_fd, line, static_cast<size_t>(n));
}

// GTK may call one of its entry points from another; only the outermost
// call is noted.
int gtk_depth = 0;
bool uri_noted = false;

template <class F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

__attribute__((constructor)) void on_load() {
  if (const char* file = std::getenv("DORVO_BENCH_MARKS"))
    marks_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  mark("loaded");
}

}  // namespace

// The signatures of the interposed functions, without their headers: the
// preload must not pull GTK in by itself.
extern "C" {

void gtk_init(int* argc, char*** argv) {
  static auto real = next<void (*)(int*, char***)>("gtk_init");
  if (gtk_depth++ == 0) mark("gtk_init");
  real(argc, argv);
  if (--gtk_depth == 0) mark("gtk_ready");
}

int gtk_init_check(int* argc, char*** argv) {
  static auto real = next<int (*)(int*, char***)>("gtk_init_check");
  if (gtk_depth++ == 0) mark("gtk_init");
  int ok = real(argc, argv);
  if (--gtk_depth == 0) mark("gtk_ready");
  return ok;
}

int gtk_init_with_args(int* argc, char*** argv, const char* parameter, const void* entries, const char* domain,
                       void** error) {
  static auto real = next<int (*)(int*, char***, const char*, const void*, const char*, void**)>("gtk_init_with_args");
  if (gtk_depth++ == 0) mark("gtk_init");
  int ok = real(argc, argv, parameter, entries, domain, error);
  if (--gtk_depth == 0) mark("gtk_ready");
  return ok;
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  static auto real = next<void (*)(void*, const char*)>("webkit_web_view_load_uri");
  if (!uri_noted) {
    uri_noted = true;
    mark("load_uri");
  }
  real(view, uri);
}

}  // extern "C"
