// The program installed as a desktop program: `cmake --install` of this
// build tree into temporary prefixes, then what a desktop reads there (the
// desktop entry, the hicolor icons) and the window of the program started
// by the entry's Exec line.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorvo/settings.h"

// Last: Xlib defines macros (None, Bool) that the headers above use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<int> ICON_SIZES = {16, 24, 32, 48, 64, 128, 256};

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error
};

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of its own, removed with the object.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dorvo-install-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// `cmake --install` run in `folder`, with the prefix `name` as given: a
// relative one is taken from that folder.
CommandResult install_to(const fs::path& folder, const std::string& prefix) {
  return run_command("cd " + shell_quoted(folder.string()) + " && " + shell_quoted(DORVO_CMAKE_COMMAND) +
                     " --install " + shell_quoted(DORVO_BINARY_DIR) + " --prefix " + shell_quoted(prefix));
}

fs::path entry_path(const fs::path& prefix) {
  return prefix / "share/applications" / (std::string(dorvo::settings::APP_IDENTIFIER) + ".desktop");
}

// The keys of the [Desktop Entry] group, string escapes undone (\s \n \t
// \r \\).
std::map<std::string, std::string> read_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line;
      continue;
    }
    const auto eq = line.find('=');
    if (group != "[Desktop Entry]" || eq == std::string::npos) continue;
    std::string value;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) {
        value += line[i];
        continue;
      }
      const char c = line[++i];
      value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : c;
    }
    keys[line.substr(0, eq)] = value;
  }
  return keys;
}

// The arguments of an Exec value (escapes already undone): split at spaces
// outside double quotes; inside them a backslash takes the next character
// literally; "%%" stands for "%" and field codes such as "%u" stay as they are.
std::vector<std::string> exec_arguments(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += '%';
      in_arg = true;
      ++i;
    } else if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < exec.size()) current += exec[++i];
      else current += c;
    } else if (c == ' ') {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(current);
  return args;
}

struct Installed {
  TempDir root;
  fs::path prefix;
  CommandResult install;
};

// One install per prefix name, shared by the tests of this process; given
// to cmake as an absolute path, or as `relative` to the folder it runs in.
Installed& installed(const std::string& prefix_name = "prefix", bool relative = false) {
  static std::map<std::pair<std::string, bool>, std::unique_ptr<Installed>> all;
  auto& slot = all[{prefix_name, relative}];
  if (!slot) {
    slot = std::make_unique<Installed>();
    slot->prefix = slot->root.path / prefix_name;
    slot->install = install_to(slot->root.path, relative ? prefix_name : slot->prefix.string());
  }
  return *slot;
}

// ---- the installed files ----

TEST(InstalledFiles, ProgramEntryAndIconsAreWhereTheDesktopLooksForThem) {
  Installed& at = installed();
  ASSERT_EQ(at.install.status, 0) << at.install.output;
  const fs::path program = at.prefix / "bin/dorvo-cold-chain";
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
  EXPECT_TRUE(fs::is_regular_file(entry_path(at.prefix)));
  for (int n : ICON_SIZES) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    EXPECT_TRUE(fs::is_regular_file(at.prefix / "share/icons/hicolor" / size / "apps" /
                                    (std::string(dorvo::settings::APP_IDENTIFIER) + ".png")))
        << size;
  }
}

// desktop-file-validate says nothing about a good entry; the Exec line runs
// the installed program also where the prefix needs quoting.
TEST(InstalledFiles, DesktopEntryIsValidAndRunsTheInstalledProgram) {
  struct Case {
    std::string prefix_name;
    bool relative;
  };
  // (CMake itself cannot install below a folder whose name holds a backslash.)
  for (const Case& c : {Case{"prefix", false}, Case{"two words", false},
                        Case{"q\"uote $sign `tick` 'single' 100%", false}, Case{"relative", true}}) {
    SCOPED_TRACE(c.prefix_name);
    Installed& at = installed(c.prefix_name, c.relative);
    ASSERT_EQ(at.install.status, 0) << at.install.output;
    const fs::path entry = entry_path(at.prefix);

    const CommandResult validated =
        run_command(shell_quoted(DORVO_DESKTOP_FILE_VALIDATE) + " " + shell_quoted(entry.string()));
    EXPECT_EQ(validated.status, 0);
    EXPECT_EQ(validated.output, "") << read_text(entry);

    auto keys = read_entry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Icon"], dorvo::settings::APP_IDENTIFIER);
    const std::vector<std::string> expected_args{(at.prefix / "bin/dorvo-cold-chain").string(), "%u"};
    EXPECT_EQ(exec_arguments(keys["Exec"]), expected_args) << keys["Exec"];
  }
}

// ---- the icons ----

struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // rows top to bottom, straight alpha
};

std::optional<Pixels> pixels_of(GdkPixbuf* pixbuf) {
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  Pixels p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < p.height; ++y) {
    const guchar* row = data + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf);
    p.rgba.insert(p.rgba.end(), row, row + std::size_t(p.width) * 4);
  }
  return p;
}

std::optional<Pixels> decode(const std::string& bytes, const char* type) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return std::nullopt;
  GError* error = nullptr;
  const bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  std::optional<Pixels> p = ok ? pixels_of(gdk_pixbuf_loader_get_pixbuf(loader)) : std::nullopt;
  if (error) ADD_FAILURE() << type << ": " << error->message;
  g_clear_error(&error);
  g_object_unref(loader);
  return p;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The image of `size` pixels of icon.ico, decoded by GdkPixbuf: a bitmap
// entry as a one-image icon file (its loader takes the largest image of a
// file), a PNG entry as the PNG it is.
std::optional<Pixels> icon_file_image(int size) {
  const std::string ico = read_text(DORVO_ICON_FILE);
  if (ico.size() < 6) return std::nullopt;
  const int count = std::uint8_t(ico[4]) | std::uint8_t(ico[5]) << 8;
  for (int i = 0; i < count; ++i) {
    const std::string entry = ico.substr(6 + std::size_t(i) * 16, 16);
    if ((std::uint8_t(entry[0]) == 0 ? 256 : std::uint8_t(entry[0])) != size) continue;
    const std::string image = ico.substr(le32(entry, 12), le32(entry, 8));
    if (image.starts_with("\x89PNG")) return decode(image, "png");
    std::string single = ico.substr(0, 4) + std::string("\x01\x00", 2) + entry.substr(0, 12) +
                         std::string("\x16\x00\x00\x00", 4) + image;
    return decode(single, "ico");
  }
  return std::nullopt;
}

TEST(InstalledFiles, EachIconSizeIsTheImageOfThatSizeInTheIconFile) {
  Installed& at = installed();
  ASSERT_EQ(at.install.status, 0) << at.install.output;
  for (int n : ICON_SIZES) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    SCOPED_TRACE(size);
    const fs::path png =
        at.prefix / "share/icons/hicolor" / size / "apps" / (std::string(dorvo::settings::APP_IDENTIFIER) + ".png");
    auto installed_image = decode(read_text(png), "png");
    auto original = icon_file_image(n);
    ASSERT_TRUE(installed_image) << png;
    ASSERT_TRUE(original) << "icon.ico has no image of this size";
    EXPECT_EQ(installed_image->width, n);
    EXPECT_EQ(installed_image->height, n);
    EXPECT_EQ(original->width, n);
    ASSERT_EQ(installed_image->rgba.size(), original->rgba.size());
    const auto [mine, theirs] =
        std::mismatch(installed_image->rgba.begin(), installed_image->rgba.end(), original->rgba.begin());
    EXPECT_TRUE(mine == installed_image->rgba.end())
        << "pixel " << (mine - installed_image->rgba.begin()) / 4 << " differs from icon.ico's";
  }
}

// ---- the installed program's window ----

// The program in a process group of its own, ended with its helpers.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> envp_texts = env;
    for (char** e = environ; *e; ++e) {
      const std::string text = *e;
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& mine : env) replaced = replaced || mine.starts_with(name + "=");
      if (!replaced) envp_texts.push_back(text);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (std::string& e : envp_texts) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::optional<std::string> property_text(Display* display, Window window, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long items, rest;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual, &format,
                         &items, &rest, &data) != Success ||
      !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), items * (format / 8));
  XFree(data);
  return text;
}

struct SeenWindow {
  std::string res_name, res_class, title;
};

// The shown toplevel window of process `pid` (not GDK's hidden leader
// window, which carries a class too), once it has a class.
std::optional<SeenWindow> find_window_of(Display* display, pid_t pid) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<SeenWindow> seen;
  for (unsigned int i = 0; i < count && !seen; ++i) {
    auto owner = property_text(display, children[i], "_NET_WM_PID", XA_CARDINAL);
    if (!owner || owner->size() < 4 || *reinterpret_cast<const std::uint32_t*>(owner->data()) != std::uint32_t(pid))
      continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    XClassHint hint{};
    if (!XGetClassHint(display, children[i], &hint)) continue;
    seen = SeenWindow{
        hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "",
        property_text(display, children[i], "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)).value_or("")};
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (children) XFree(children);
  return seen;
}

// Started by the entry's Exec line, the program's window has the class that
// StartupWMClass names (both parts) and the title that Name, or Name[fa] in
// a Persian locale, gives.
TEST(InstalledWindow, HasTheClassAndTitleTheDesktopEntryNames) {
  const char* display_name = std::getenv("DISPLAY");
  ASSERT_TRUE(display_name && *display_name) << "needs a display (run under tools/session.sh)";
  Installed& at = installed();
  ASSERT_EQ(at.install.status, 0) << at.install.output;
  auto keys = read_entry(entry_path(at.prefix));
  ASSERT_FALSE(keys["StartupWMClass"].empty());
  EXPECT_EQ(keys["StartupWMClass"], dorvo::settings::APP_IDENTIFIER);
  const std::vector<std::string> exec = exec_arguments(keys["Exec"]);
  ASSERT_FALSE(exec.empty());

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display) << "cannot open " << display_name;
  // A window may go between listing and asking (GTK makes and drops
  // short-lived ones at start-up): Xlib's default handler would end the
  // test there with the program still running. The calls fail instead.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  struct Case {
    std::string lang, name_key;
  };
  for (const Case& c : {Case{"en_US.UTF-8", "Name"}, Case{"fa_IR.UTF-8", "Name[fa]"}}) {
    SCOPED_TRACE(c.lang);
    TempDir home;
    Program program({exec[0]}, {"HOME=" + home.path.string(), "LANG=" + c.lang, "LC_ALL=", "LC_MESSAGES=",
                                "DORVO_SHARED_SIGNIN=0", "DORVO_SIGNIN_DIR=" + (home.path / "signin").string(),
                                "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                                "XDG_DATA_HOME=" + (home.path / "data").string(),
                                "XDG_CACHE_HOME=" + (home.path / "cache").string()});
    ASSERT_GT(program.pid(), 0) << "cannot start " << exec[0];

    std::optional<SeenWindow> seen;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until && !(seen && !seen->title.empty());
         std::this_thread::sleep_for(100ms))
      seen = find_window_of(display, program.pid());
    ASSERT_TRUE(seen) << "the program showed no window";
    EXPECT_EQ(seen->res_name, keys["StartupWMClass"]);
    EXPECT_EQ(seen->res_class, keys["StartupWMClass"]);
    EXPECT_EQ(seen->title, keys[c.name_key]);
  }
  XCloseDisplay(display);
}

}  // namespace
