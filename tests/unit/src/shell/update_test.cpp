#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base64_reference.h"
#include "fakes/fake_tools.h"
#include "shell/base64.h"
#include "shell/update.h"
#include "shell/update_slot.h"
#include "shell_fixture.h"
#include "store_test_support.h"

namespace dorvo::shell::testing {
namespace {

namespace fs = std::filesystem;
using Kind = CallOutcome::Kind;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The slot is registered before the default setup runs, and that setup's result is passed on, so a
// failing setup still shows. Commands look the slot up in the app; a ShellApp built without this
// hook answers begin with NO_UPDATE_SLOT.
frame::SetupHook setup_with_slot() {
  return [](frame::App& app) -> frame::Result {
    app.manage(std::make_shared<UpdateSlot>());
    return ShellApp::default_setup()(app);
  };
}

// Plain padded base64 encoder, kept apart from the decoder under test so that an error in one is
// not hidden by the other. Three bytes become four symbols: "ABC" is 0x414243, which splits into
// 16, 20, 9, 3 and gives "QUJD". "ABCD" leaves one byte over and gives "QUJDRA==".
std::string b64(std::string_view bytes) {
  static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte passes through uint8_t first. Where char is signed, a byte such as 0xFF would
    // otherwise widen to all ones and overwrite the bits of its neighbours.
    auto g = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
             std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += SYMBOLS[(g >> s) & 63];
  }
  // One byte is 8 bits, so it needs two symbols, the second filled up with four zero bits. 'D' is
  // 0x44: the top six bits are 17, 'R', and the rest is 0, 'A', giving "RA==".
  if (bytes.size() - i == 1) {
    auto g = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {SYMBOLS[g >> 18], SYMBOLS[(g >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    // Two bytes are 16 bits, so three symbols carry them, the last with two zero bits added. "AB"
    // becomes "QUI=". With no bytes left over neither branch runs and no padding is written.
    auto g = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {SYMBOLS[g >> 18], SYMBOLS[(g >> 12) & 63], SYMBOLS[(g >> 6) & 63], '='};
  }
  return out;
}

// A file that cannot be opened reads as an empty string, so a test that expects empty content has
// to check separately that the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat, so a link in the path's last place reports its own mode and not its target's. The
// mask keeps the sticky and set-id bits, which the 01777 row of the folder table compares. If
// lstat fails, the failure is recorded and the zeroed struct yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fixtures' downloads go under their own runtime folder, XDG_RUNTIME_DIR.
fs::path folder_in(const FakeTools& tools) { return tools.tmp() / "dorvo-update"; }
void use_own_runtime_dir(FakeTools& tools) { tools.set_env("XDG_RUNTIME_DIR", tools.tmp().string()); }

// What a refused folder is answered with.
std::string refused(const fs::path& folder, std::string_view why) {
  return "the update folder " + folder.string() + " " + std::string(why);
}

// Like ShellApp, with the update slot, and it sees how and when its loop
// ends. A successful install ends the loop 900 ms later; so that the exit
// thread never outlives the loop it is meant to end (it would then end the
// test process), the fixture waits for that end before tearing down.
class ExitingShell : public test_support::AppLoop {
 public:
  ExitingShell() : AppLoop(ShellApp::builder(setup_with_slot())) {}
  // Runs before the AppLoop base is torn down. Tests that already waited for the exit get through
  // at once, since the loop has ended by then; the ten seconds are only an upper limit.
  ~ExitingShell() {
    if (installed_) (void)wait_for_exit(std::chrono::seconds(10));
  }

  // Blocks until the command is answered. Only a resolved install sets the flag: after a refused
  // one no exit is coming, and the destructor would sit out its full ten seconds. An install sent
  // through backend() directly would bypass the flag, so tests have to come this way.
  CallOutcome call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    auto out = backend().invoke("main", cmd, std::move(args)).get();
    if (cmd == "dorvo_update_install" && out.kind == Kind::Resolved) installed_ = true;
    return out;
  }

  struct Exit {
    int code;
    Clock::time_point at;
  };
  // Gives nullopt when the loop is still running at the limit, which one test uses to prove that
  // no exit was scheduled. The destructor waits again after tests that have waited themselves, so
  // this counts on exit_code() letting its value be read more than once.
  std::optional<Exit> wait_for_exit(Clock::duration limit) {
    if (exit_code().wait_for(limit) != std::future_status::ready) return std::nullopt;
    return Exit{exit_code().get(), ended_at()};
  }

 private:
  bool installed_ = false;
};

// Begins a download of `name` and sends `content` in one chunk.
void download(ExitingShell& shell, const std::string& name, std::string_view content,
              std::optional<std::uint64_t> total = std::nullopt) {
  // `total` is left out of the arguments altogether when not given, which is a different request
  // from sending a number. The ASSERTs below leave only this helper, not the calling test, so a
  // caller goes on after a failed download with the failure recorded.
  nlohmann::json args = {{"filename", name}};
  if (total) args["total"] = *total;
  auto begun = shell.call("dorvo_update_begin", args);
  ASSERT_EQ(begun.kind, Kind::Resolved) << begun.error;
  auto sent = shell.call("dorvo_update_chunk", {{"data", b64(content)}});
  ASSERT_EQ(sent.kind, Kind::Resolved) << sent.error;
}

// ---- pure parts ----

TEST(CleanInstallerName, KeepsTheLastPartsSafeCharacters) {
  // Both kinds of slash separate parts, whichever comes last, so "a\\b/c.msi" and "a/b\\c.msi"
  // both give "c.msi". Characters outside the kept set are dropped, not replaced, and dots are
  // then trimmed from both ends. That order shows in the row with Arabic letters: they vanish,
  // ".exe" remains, and trimming leaves "exe", which no longer has an ending. An empty result is
  // possible and is left for the caller to refuse.
  struct Case {
    std::string filename, want;
  } cases[] = {
      {"C:\\Users\\me\\Downloads\\Setup.EXE", "Setup.EXE"},
      {"a/b/c/setup.exe", "setup.exe"},
      {"a\\b/c.msi", "c.msi"},
      {"a/b\\c.msi", "c.msi"},
      {"my setup (2).exe", "mysetup2.exe"},
      {".setup.exe.", "setup.exe"},
      {"...setup.exe...", "setup.exe"},
      {"..exe", "exe"},
      {"\u062F\u0648\u0631.exe", "exe"},
      {"../../etc/cron.d/x.deb", "x.deb"},
      {"dir/", ""},
      {"....", ""},
      {"a-b_c.1.AppImage", "a-b_c.1.AppImage"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_installer_name(c.filename), c.want) << c.filename;
}

// Only the last ending decides, so "x.deb.exe" is an Exe and "x.exe.zip" is nothing. The dot is
// part of the ending: a bare "exe", as the name cleaner can produce, has no kind.
TEST(InstallerKind, ByTheLowerCaseEnding) {
  struct Case {
    std::string name;
    std::optional<InstallerKind> want;
  } cases[] = {
      {"x.exe", InstallerKind::Exe},
      {"Setup.EXE", InstallerKind::Exe},
      {"x.Msi", InstallerKind::Msi},
      {"x.AppImage", InstallerKind::AppImage},
      {"x.APPIMAGE", InstallerKind::AppImage},
      {"x.deb", InstallerKind::Deb},
      {"x.deb.exe", InstallerKind::Exe},
      {"x.zip", std::nullopt},
      {"exe", std::nullopt},
      {"x.exe.zip", std::nullopt},
      {"x.debx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.name), c.want) << c.name;
}

// 335 of 1000 is 33.5 and rounds up to 34, while 994 of 1000 is 99.4 and stays at 99. More than
// the total is held at 100. A total of 0 means the size is unknown and gives -1, even when nothing
// was received. The UINT64_MAX rows pin both ends of the input range.
TEST(UpdatePercent, RoundsHalfAwayAndStopsAtHundred) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t want;
  } cases[] = {
      {333, 1000, 33}, {335, 1000, 34}, {1200, 1000, 100}, {0, 1000, 0},         {1000, 1000, 100}, {1, 3, 33},
      {2, 3, 67},      {5, 0, -1},      {0, 0, -1},        {UINT64_MAX, 1, 100}, {994, 1000, 99},   {1, UINT64_MAX, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(update_percent(c.received, c.total), c.want) << c.received << "/" << c.total;
}

// The exe and msi rows go through cmd's `start`, which takes a first quoted argument as the window
// title; the empty string fills that place so that a quoted path is not taken for it. The folder
// has a blank in its name to show that the path stays one argument. An AppImage is its own program
// and gets no arguments.
TEST(InstallerLaunch, ByKind) {
  const fs::path dir = "/t/with blank/dorvo-update";
  struct Case {
    std::string name;
    std::string program;
    Args args;
    platform::ConsoleWindow console;
  } cases[] = {
      {"Setup.EXE",
       "cmd",
       {"/C", "start", "", (dir / "Setup.EXE").string(), "/S", "/UPDATE", "/R"},
       platform::ConsoleWindow::Suppressed},
      {"x.msi",
       "cmd",
       {"/C", "start", "", (dir / "x.msi").string(), "/S", "/UPDATE", "/R"},
       platform::ConsoleWindow::Suppressed},
      {"x.AppImage", (dir / "x.AppImage").string(), {}, platform::ConsoleWindow::Default},
      {"x.deb", "xdg-open", {(dir / "x.deb").string()}, platform::ConsoleWindow::Default},
  };
  for (const auto& c : cases) {
    InstallerLaunch launch = installer_launch(dir / c.name);
    EXPECT_EQ(launch.program, c.program) << c.name;
    EXPECT_EQ(launch.args, c.args) << c.name;
    EXPECT_EQ(launch.console, c.console) << c.name;
  }
  EXPECT_EQ(installer_launch("/t/").program, "xdg-open");  // no file name
}

// ---- the decoder ----

TEST(Base64Decode, Table) {
  // Blank, tab, CR and LF are skipped anywhere, and the first '=' ends the text whatever follows
  // it. Padding may be missing: "QQ" gives "A". A single symbol left over carries only six bits,
  // too few for a byte, so "QUJDR" gives "ABC" and no error. The URL alphabet's '-' and '_' are
  // refused. The rows with a NUL byte state their length, because the literal would otherwise end
  // at the NUL.
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"QUJDRA==", "ABCD"},
      {"QUJD\r\nRA==", "ABCD"},
      {" Q U J D\tR A = = ", "ABCD"},
      {"QUJD=anything \xFF-_", "ABC"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"QUJDR", "ABC"},
      {"", ""},
      {"=", ""},
      {"\r\n\t ", ""},
      {"QU-D", std::nullopt},
      {"QU_D", std::nullopt},
      {"QUJD\xC3\xA9", std::nullopt},
      {"QUJD\vRA==", std::nullopt},  // vertical tab is not skipped
      {std::string("QU\0D", 4), std::nullopt},
      {"AAECAwQFBgcICQoLDA0ODw", std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16)},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.want) << c.text;
}

using dorvo::test::reference_base64_decode;

// Compares against a second decoder on 20000 texts of 0 to 79 characters. About one character in
// sixteen comes from `rare`, which mixes skipped blanks, '=', and symbols outside the alphabet, so
// that many texts stay decodable while others break at varied places.
TEST(Base64Decode, AgreesWithTheRulesOnRandomTexts) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string rare = " \t\r\n=-_\xC3\x01";
  // A fixed seed makes a failure repeatable. The standard fixes mt19937's output, and taking
  // remainders avoids the library's distributions, whose results may differ between
  // implementations.
  std::mt19937 rng(20240229);
  for (int round = 0; round < 20000; ++round) {
    std::size_t length = rng() % 80;
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += (rng() % 16 == 0) ? rare[rng() % rare.size()] : alphabet[rng() % alphabet.size()];
    ASSERT_EQ(base64_decode(text), reference_base64_decode(text)) << text;
  }
}

TEST(Base64Decode, LongTextsWithLineBreaks) {
  std::mt19937 rng(7);
  // 300000 is a multiple of 3, so the encoded text is exactly 400000 symbols without padding. An
  // '=' therefore cannot end the decoding early in the wrapped variants below.
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::string plain = b64(bytes);
  EXPECT_EQ(base64_decode(plain), bytes);
  std::string wrapped;
  // 76 is a multiple of 4, so these breaks fall between groups of four symbols. The 7 used further
  // down shares no factor with 4, so those breaks move through every position inside a group.
  for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";
  EXPECT_EQ(base64_decode(wrapped), bytes);
  std::string odd;  // breaks that fall inside groups
  for (std::size_t i = 0; i < plain.size(); i += 7) odd += plain.substr(i, 7) + " ";
  EXPECT_EQ(base64_decode(odd), bytes);
}

// ---- begin and chunk through the dispatcher ----

class UpdateCommands : public ::testing::Test {
 protected:
  // Runs after the shell member is built, so the folder has to be worked out when a begin arrives
  // and not when the app is set up. Several tests rely on the same thing when they change the
  // variables again.
  UpdateCommands() { use_own_runtime_dir(tools); }
  CallOutcome begin(nlohmann::json args) { return shell.call("main", "dorvo_update_begin", std::move(args)); }
  CallOutcome chunk(std::string data) { return shell.call("main", "dorvo_update_chunk", {{"data", std::move(data)}}); }
  fs::path folder() const { return folder_in(tools); }

  // Declared before the shell, so it is created first and destroyed last; the shell goes away
  // while the folders and environment it works with are still there.
  FakeTools tools;
  ShellApp shell{setup_with_slot()};
};

TEST_F(UpdateCommands, BeginCreatesAnEmptyFileInAPrivateFolder) {
  ::mode_t old_mask = ::umask(0);  // a folder made open and then closed would be a gap
  // With the mask at 0, the modes 0700 and 0600 checked below have to come from the creation calls
  // themselves. The mask belongs to the whole process, so it is put back right after this call,
  // before a failing ASSERT could leave the test.
  auto out = begin({{"filename", "dl\\Setup.EXE"}, {"total", 10}});
  ::umask(old_mask);
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(out.value, (folder() / "Setup.EXE").string());
  EXPECT_EQ(fs::file_size(folder() / "Setup.EXE"), 0u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / "Setup.EXE"), 0600u);
}

TEST_F(UpdateCommands, BeginTruncatesAnEarlierFileAndCreatesMissingParents) {
  // An empty runtime folder counts as none, so the choice falls to TMPDIR and the folder's name
  // gains the user id. Neither "not" nor "yet" exists at this point.
  tools.set_env("XDG_RUNTIME_DIR", "");
  tools.set_env("TMPDIR", (tools.root() / "not" / "yet").string());
  ASSERT_EQ(begin({{"filename", "a.deb"}}).kind, Kind::Resolved);
  fs::path file = tools.root() / "not" / "yet" / ("dorvo-update-" + std::to_string(::geteuid())) / "a.deb";
  // The temporary stream closes at the end of the statement, so the old bytes are on disk before
  // the second begin has to cut them off.
  std::ofstream(file) << "old bytes";
  auto out = begin({{"filename", "a.deb"}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(fs::file_size(file), 0u);
}

// Two refusals are told apart. A name that is empty after cleaning or longer than 128 characters
// is a bad name; a usable name without a known ending is an unsupported kind. 124 letters plus
// ".exe" make 128 and pass, one more letter fails. The rows share one folder, so the walk at the
// end sees what all of them wrote.
TEST_F(UpdateCommands, BeginNameTable) {
  struct Case {
    std::string filename;
    std::string want;  // the file's name, or the error
    bool ok;
  } cases[] = {
      {"Setup.EXE", "Setup.EXE", true},
      {"my setup (2).exe", "mysetup2.exe", true},
      {".setup.exe.", "setup.exe", true},
      {"C:/x/y\\z/dorvo.msi", "dorvo.msi", true},
      {"../../x.deb", "x.deb", true},
      {"Dorvo.AppImage", "Dorvo.AppImage", true},
      {"dorvo.appimage", "dorvo.appimage", true},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe", true},  // 128
      {std::string(125, 'a') + ".exe", std::string(BAD_INSTALLER_NAME), false},  // 129
      // The blank is dropped before the length is measured: 129 again.
      {std::string(125, 'a') + " .exe", std::string(BAD_INSTALLER_NAME), false},
      {"", std::string(BAD_INSTALLER_NAME), false},
      {"()/..", std::string(BAD_INSTALLER_NAME), false},
      {"..exe", std::string(UNSUPPORTED_INSTALLER_KIND), false},
      {"\u062F\u0648\u0631.exe", std::string(UNSUPPORTED_INSTALLER_KIND), false},
      {"dorvo.zip", std::string(UNSUPPORTED_INSTALLER_KIND), false},
  };
  for (const auto& c : cases) {
    auto out = begin({{"filename", c.filename}});
    if (c.ok) {
      ASSERT_EQ(out.kind, Kind::Resolved) << c.filename << ": " << out.error;
      EXPECT_EQ(out.value, (folder() / c.want).string());
      EXPECT_TRUE(fs::is_regular_file(folder() / c.want)) << c.want;
    } else {
      ASSERT_EQ(out.kind, Kind::Rejected) << c.filename;
      EXPECT_EQ(out.error, c.want) << c.filename;
    }
  }
  // Nothing was written outside the folder.
  for (const auto& entry : fs::recursive_directory_iterator(tools.tmp()))
    EXPECT_TRUE(entry.path() == folder() || entry.path().parent_path() == folder()) << entry.path();
}

// The missing key is compared with the framework's whole text. For the other two only the
// beginning is compared, which leaves the wording of the reason open. -1 is refused because
// `total` is unsigned.
TEST_F(UpdateCommands, ArgumentErrorsUseTheFrameworkTexts) {
  auto missing = begin(nlohmann::json::object());
  ASSERT_EQ(missing.kind, Kind::Rejected);
  EXPECT_EQ(missing.error, frame::args_error_text("filename", "dorvo_update_begin",
                                                  frame::missing_key_reason("dorvo_update_begin", "filename")));
  auto negative = begin({{"filename", "a.exe"}, {"total", -1}});
  ASSERT_EQ(negative.kind, Kind::Rejected);
  EXPECT_TRUE(negative.error.starts_with("invalid args `total` for command `dorvo_update_begin`: ")) << negative.error;
  auto no_data = shell.call("main", "dorvo_update_chunk", nlohmann::json::object());
  ASSERT_EQ(no_data.kind, Kind::Rejected);
  EXPECT_TRUE(no_data.error.starts_with("invalid args `data`")) << no_data.error;
}

// JSON strings hold Unicode text, so the raw byte 0xFF is shown as U+FFFD in the answer. The file
// itself is created under the raw name, so here the answered path differs from the one on disk.
TEST_F(UpdateCommands, PathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  tools.set_env("XDG_RUNTIME_DIR", (tools.root() / "t\xFFmp").string());
  auto out = begin({{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(out.value, (tools.root() / "t\uFFFDmp" / "dorvo-update" / "a.exe").string());
  EXPECT_TRUE(fs::exists(tools.root() / "t\xFFmp" / "dorvo-update" / "a.exe"));
}

// The answer is the running count of decoded bytes, not the size of the chunk: 3 after "ABC", then
// 4 once "D" is added.
TEST_F(UpdateCommands, ChunksAppendDecodedBytes) {
  ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);
  auto first = chunk("QUJD");
  ASSERT_EQ(first.kind, Kind::Resolved) << first.error;
  EXPECT_EQ(first.value, 3);
  auto second = chunk("RA==");
  ASSERT_EQ(second.kind, Kind::Resolved) << second.error;
  EXPECT_EQ(second.value, 4);
  EXPECT_EQ(read_all(folder() / "a.exe"), "ABCD");
}

// Each row begins the same file again, which empties it and starts the count over, so the answer
// equals the row's own size. A bad character refuses the whole chunk: "QU-D" leaves the file at 0
// bytes although its first two symbols are good.
TEST_F(UpdateCommands, OneChunkTable) {
  struct Case {
    std::string data;
    std::optional<std::string> want;  // nullopt: "bad base64"
  } cases[] = {
      {"QUJD\r\nRA==", "ABCD"},
      {"QUJD=anything", "ABC"},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {" \t\r\n", ""},
      {"QU-D", std::nullopt},
      {"QU_D", std::nullopt},
      {"QU\u00E9D", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);
    auto out = chunk(c.data);
    if (c.want) {
      ASSERT_EQ(out.kind, Kind::Resolved) << c.data << ": " << out.error;
      EXPECT_EQ(out.value, c.want->size()) << c.data;
      EXPECT_EQ(read_all(folder() / "a.exe"), *c.want) << c.data;
    } else {
      ASSERT_EQ(out.kind, Kind::Rejected) << c.data;
      EXPECT_EQ(out.error, BAD_BASE64);
      EXPECT_EQ(fs::file_size(folder() / "a.exe"), 0u);
    }
  }
}

TEST_F(UpdateCommands, ChunkBeforeBegin) {
  auto good = chunk("QUJD");
  ASSERT_EQ(good.kind, Kind::Rejected);
  EXPECT_EQ(good.error, NO_DOWNLOAD);
  auto bad = chunk("Q-");
  ASSERT_EQ(bad.kind, Kind::Rejected);
  EXPECT_EQ(bad.error, BAD_BASE64);  // the data is read before the slot
}

// The counts add up over chunks: 333, then 335, then 1200 of 1000, reported as 33, 34 (from 33.5)
// and 100. The second begin starts the count over, and a total that was not given is reported as 0
// with percent -1.
TEST_F(UpdateCommands, ProgressEventsCarryThePercent) {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  auto id = shell.app().listen(std::string(UPDATE_PROGRESS_EVENT), [&](const frame::Event& event) {
    std::lock_guard lock(mutex);
    events.emplace_back(event.payload);
  });
  ASSERT_TRUE(id.has_value());

  ASSERT_EQ(begin({{"filename", "a.exe"}, {"total", 1000}}).kind, Kind::Resolved);
  for (std::size_t n : {333u, 2u, 865u}) ASSERT_EQ(chunk(b64(std::string(n, 'x'))).kind, Kind::Resolved);
  ASSERT_EQ(begin({{"filename", "b.exe"}}).kind, Kind::Resolved);
  for (std::size_t n : {5u, 0u}) ASSERT_EQ(chunk(b64(std::string(n, 'x'))).kind, Kind::Resolved);

  // Nothing waits for the events here, so the comparison counts on each event being delivered
  // before its chunk is answered. The lock covers listeners that run on another thread.
  std::lock_guard lock(mutex);
  std::vector<nlohmann::json> want = {
      {{"received", 333}, {"total", 1000}, {"percent", 33}},   {{"received", 335}, {"total", 1000}, {"percent", 34}},
      {{"received", 1200}, {"total", 1000}, {"percent", 100}}, {{"received", 5}, {"total", 0}, {"percent", -1}},
      {{"received", 5}, {"total", 0}, {"percent", -1}},  // an empty chunk still reports
  };
  EXPECT_EQ(events, want);
}

TEST_F(UpdateCommands, ProgressReachesPageListeners) {
  auto listened = shell.call("main", "plugin:event|listen", {{"event", UPDATE_PROGRESS_EVENT}, {"handler", 7}});
  ASSERT_EQ(listened.kind, Kind::Resolved) << listened.error;
  ASSERT_EQ(begin({{"filename", "a.exe"}, {"total", 6}}).kind, Kind::Resolved);
  // Drops what the listen and begin calls recorded, so that the chunk's script is the only eval
  // left to count.
  shell.backend().clear_operations();
  ASSERT_EQ(chunk("QUJD").kind, Kind::Resolved);

  auto evals = shell.backend().operations("eval");
  ASSERT_EQ(evals.size(), 1u);
  const std::string& script = evals[0].args.at(0);
  auto open = script.find("dispatch_event(7,");
  ASSERT_NE(open, std::string::npos) << script;
  auto start = open + std::string_view("dispatch_event(7,").size();
  // Cuts the event object out of the script: from just after "dispatch_event(7," to the last ");".
  // 7 is the handler id given to listen above, and 3 of 6 bytes make 50 percent.
  auto event = nlohmann::json::parse(script.substr(start, script.rfind(");") - start));
  EXPECT_EQ(event["event"], UPDATE_PROGRESS_EVENT);
  EXPECT_EQ(event["payload"], (nlohmann::json{{"received", 3}, {"total", 6}, {"percent", 50}}));
  // The payload is written compactly, its members in this order.
  EXPECT_NE(script.find("\"payload\":{\"received\":3,\"total\":6,\"percent\":50}"), std::string::npos) << script;
}

// A chunk that could not be written must not be counted, or the slot and the file would drift
// apart. The count stays at 3 through the failure, so once the three bytes are put back, sending
// the same chunk again gives 4.
TEST_F(UpdateCommands, FileRemovedBetweenChunksKeepsReceived) {
  ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);
  ASSERT_EQ(chunk("QUJD").value, 3);
  fs::remove(folder() / "a.exe");
  auto lost = chunk("RA==");
  ASSERT_EQ(lost.kind, Kind::Rejected);
  EXPECT_EQ(lost.error, "No such file or directory");
  EXPECT_FALSE(fs::exists(folder() / "a.exe"));  // not created again
  std::ofstream(folder() / "a.exe") << "ABC";
  auto next = chunk("RA==");
  ASSERT_EQ(next.kind, Kind::Resolved) << next.error;
  EXPECT_EQ(next.value, 4);
}

TEST_F(UpdateCommands, ANewBeginReplacesTheDownloadAndKeepsTheOldFile) {
  ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);
  ASSERT_EQ(chunk("QUJD").value, 3);
  ASSERT_EQ(begin({{"filename", "b.exe"}}).kind, Kind::Resolved);
  ASSERT_EQ(chunk("QQ==").value, 1);
  EXPECT_EQ(read_all(folder() / "a.exe"), "ABC");
  EXPECT_EQ(read_all(folder() / "b.exe"), "A");
}

// Calls the command functions directly from its own threads, so the locking tested is the slot's
// and not any ordering by the dispatcher. If the count and the append were not done under one
// lock, chunks could interleave or additions to `received` be lost.
TEST_F(UpdateCommands, ConcurrentChunksKeepReceivedAndTheFileInStep) {
  auto slot = shell.app().state<UpdateSlot>();
  ASSERT_TRUE(slot);
  ASSERT_TRUE(dorvo_update_begin(*slot, "a.exe", 0).has_value());
  constexpr int THREADS = 8, CHUNKS = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes one letter of its own, so a piece holding two different letters reveals
      // a split record. An ASSERT inside the thread ends only that thread's function.
      std::string record(97, static_cast<char>('a' + t));  // one record a chunk, 97 bytes
      for (int i = 0; i < CHUNKS; ++i) ASSERT_TRUE(dorvo_update_chunk(shell.app(), *slot, b64(record)).has_value());
    });
  }
  for (auto& t : threads) t.join();
  std::string file = read_all(folder() / "a.exe");
  // 8 threads times 40 chunks times 97 bytes is 31040. The order of the records is left open; the
  // loop below only asks that each stretch of 97 bytes is uniform.
  ASSERT_EQ(file.size(), std::size_t{THREADS * CHUNKS * 97});
  for (std::size_t at = 0; at < file.size(); at += 97)
    EXPECT_EQ(file.substr(at, 97), std::string(97, file[at])) << "a chunk was split at " << at;
  std::lock_guard lock(slot->mutex);
  EXPECT_EQ(slot->pending->received, file.size());
}

TEST(UpdateCommandsWithoutSlot, AnswerThatTheSlotIsMissing) {
  FakeTools tools;
  ShellApp shell;  // a setup that registers no slot
  auto out = shell.call("main", "dorvo_update_begin", {{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, NO_UPDATE_SLOT);
}

// ---- the folder's safety ----

TEST_F(UpdateCommands, FolderThatIsALinkIsRefused) {
  // The link's target is the user's own folder with mode 0700, so it would pass by itself and the
  // link is the only ground for refusal.
  fs::create_directories(tools.tmp() / "elsewhere");
  fs::permissions(tools.tmp() / "elsewhere", fs::perms(0700));
  fs::create_directory_symlink(tools.tmp() / "elsewhere", folder());
  auto out = begin({{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, refused(folder(), "is a symbolic link"));
  EXPECT_TRUE(fs::is_empty(tools.tmp() / "elsewhere"));
}

// Only write access for others counts: 0755 passes although everyone can read it. 0777 has both
// write bits set and is reported as writable by every user, so that test wins over the group's.
// The sticky bit in 01777 does not excuse the folder.
TEST_F(UpdateCommands, FolderModeTable) {
  struct Case {
    unsigned mode;
    std::string_view refusal;  // empty: accepted
  } cases[] = {{0700, ""},
               {0755, ""},
               {0775, "can be written by its group"},
               {0720, "can be written by its group"},
               {0777, "can be written by every user"},
               {0702, "can be written by every user"},
               {01777, "can be written by every user"}};
  for (const auto& c : cases) {
    fs::remove_all(folder());
    fs::create_directory(folder());
    // The mode is set with chmod after creation because the process's mask would cut bits such as
    // the group's write bit from a mode given to mkdir.
    ASSERT_EQ(::chmod(folder().c_str(), c.mode), 0);
    auto out = begin({{"filename", "a.exe"}});
    if (c.refusal.empty()) {
      EXPECT_EQ(out.kind, Kind::Resolved) << std::oct << c.mode << ": " << out.error;
    } else {
      ASSERT_EQ(out.kind, Kind::Rejected) << std::oct << c.mode;
      EXPECT_EQ(out.error, refused(folder(), c.refusal));
      EXPECT_FALSE(fs::exists(folder() / "a.exe"));
    }
    EXPECT_EQ(mode_of(folder()), c.mode) << "the mode is not changed";
  }
}

TEST_F(UpdateCommands, FolderThatIsAFileIsRefused) {
  std::ofstream(folder()) << "x";
  auto out = begin({{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, refused(folder(), "is not a folder"));
}

TEST_F(UpdateCommands, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directory(folder(), tools.tmp());
  // Mode 0700 rules out the refusal for write access, so the owner set on the next line is the
  // only thing wrong with the folder.
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  auto out = begin({{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, refused(folder(), "belongs to another user"));
}

// Without a runtime folder the downloads go to the shared temporary folder,
// where another user may have made "dorvo-update" first: the name carries
// the user id, so that such a folder stops nobody's updates.
TEST_F(UpdateCommands, FolderOfAnotherUserAtTheSharedNameIsNotInTheWay) {
  tools.set_env("XDG_RUNTIME_DIR", "");
  fs::create_directory(tools.tmp() / "dorvo-update");
  ASSERT_EQ(::chmod((tools.tmp() / "dorvo-update").c_str(), 01777), 0);
  // Only root can give the folder away. For other users it stays their own, but its mode 01777
  // would still get it refused if begin chose it, so the test says something in both cases.
  if (::geteuid() == 0) ASSERT_EQ(::chown((tools.tmp() / "dorvo-update").c_str(), 65534, 65534), 0);
  auto out = begin({{"filename", "a.exe"}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  const fs::path own = tools.tmp() / ("dorvo-update-" + std::to_string(::geteuid()));
  EXPECT_EQ(out.value, (own / "a.exe").string());
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_TRUE(fs::is_empty(tools.tmp() / "dorvo-update"));
}

// An absolute XDG_RUNTIME_DIR wins and gets the plain name. An unset, empty or relative one is
// passed over for TMPDIR, then /tmp, and there the name carries the user id because those places
// are shared.
TEST(UpdateFolder, ChoiceFromTheEnvironment) {
  using V = std::optional<std::string>;
  const std::string own = "dorvo-update-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    V runtime_dir, tmpdir;
    std::string expect;
  };
  const V unset;
  const Case cases[] = {
      {"runtime folder", "/run/user/7", "/var/tmp", "/run/user/7/dorvo-update"},
      {"no runtime folder", unset, "/var/tmp", "/var/tmp/" + own},
      {"empty runtime folder", "", "/var/tmp", "/var/tmp/" + own},
      {"relative runtime folder", "run", "/var/tmp", "/var/tmp/" + own},
      {"no runtime folder, no TMPDIR", unset, unset, "/tmp/" + own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signin::test::ScopedEnv env({{"XDG_RUNTIME_DIR", c.runtime_dir}, {"TMPDIR", c.tmpdir}});
    EXPECT_EQ(update_folder(), fs::path(c.expect));
  }
}

TEST_F(UpdateCommands, LinkAtTheFilesPlaceIsNotFollowed) {
  fs::path target = tools.tmp() / "victim";
  std::ofstream(target) << "keep";
  ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);

  // Planted before a chunk: the chunk fails and writes nowhere.
  fs::remove(folder() / "a.exe");
  fs::create_symlink(target, folder() / "a.exe");
  // The text is the system's message for ELOOP, which open gives when it is told not to follow
  // links and meets one at the end of the path.
  auto appended = chunk("QUJD");
  ASSERT_EQ(appended.kind, Kind::Rejected);
  EXPECT_EQ(appended.error, "Too many levels of symbolic links");
  EXPECT_EQ(read_all(target), "keep");

  // Planted before a begin: not truncated through.
  auto begun = begin({{"filename", "a.exe"}});
  ASSERT_EQ(begun.kind, Kind::Rejected);
  EXPECT_EQ(begun.error, "Too many levels of symbolic links");
  EXPECT_EQ(read_all(target), "keep");
}

// The folder is examined again for each chunk and not only at begin. The replacement already holds
// an "a.exe", so without that second look the append would find a file to open and write into the
// wrong place.
TEST_F(UpdateCommands, FolderSwappedAfterBeginIsRefused) {
  ASSERT_EQ(begin({{"filename", "a.exe"}}).kind, Kind::Resolved);
  fs::path other = tools.tmp() / "other";
  fs::create_directory(other);
  std::ofstream(other / "a.exe") << "";
  fs::rename(folder(), tools.tmp() / "moved");
  fs::create_directory_symlink(other, folder());
  auto out = chunk("QUJD");
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, refused(folder(), "is a symbolic link"));
  EXPECT_EQ(fs::file_size(other / "a.exe"), 0u);
}

// ---- install ----

class InstallCommand : public ::testing::Test {
 protected:
  InstallCommand() { use_own_runtime_dir(tools); }
  FakeTools tools{{"cmd", "xdg-open"}, "with blank"};
  ExitingShell shell;
};

TEST_F(InstallCommand, WithoutADownload) {
  auto out = shell.call("dorvo_update_install");
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, NO_DOWNLOAD);
}

// Three things have to agree at install: bytes received, the size of the regular file on disk, and
// the announced total if there was one. Nothing received or a file that differs gives
// INCOMPLETE_DOWNLOAD; a count that differs from the total in either direction gives
// SIZE_MISMATCH. The folder's own check is made again as well and answers with its own text.
TEST_F(InstallCommand, RefusesIncompleteOrMismatchedDownloads) {
  fs::path file = folder_in(tools) / "a.exe";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string want;
  } cases[] = {
      {"nothing received",
       [&] { ASSERT_EQ(shell.call("dorvo_update_begin", {{"filename", "a.exe"}}).kind, Kind::Resolved); },
       std::string(INCOMPLETE_DOWNLOAD)},
      {"file removed",
       [&] {
         download(shell, "a.exe", "ABC");
         fs::remove(file);
       },
       std::string(INCOMPLETE_DOWNLOAD)},
      {"file shorter",
       [&] {
         download(shell, "a.exe", "ABC");
         fs::resize_file(file, 2);
       },
       std::string(INCOMPLETE_DOWNLOAD)},
      {"file longer",
       [&] {
         download(shell, "a.exe", "ABC");
         std::ofstream(file, std::ios::app) << "D";
       },
       std::string(INCOMPLETE_DOWNLOAD)},
      {"total exceeded", [&] { download(shell, "a.exe", "ABC", 2); }, std::string(SIZE_MISMATCH)},
      {"total not reached", [&] { download(shell, "a.exe", "ABC", 10); }, std::string(SIZE_MISMATCH)},
      {"a link in its place",
       [&] {
         download(shell, "a.exe", "ABC");
         // The target has the same three bytes as the download, so a size check that followed the
         // link would pass. Only looking at the link itself can refuse it.
         std::ofstream(tools.tmp() / "real") << "ABC";
         fs::remove(file);
         fs::create_symlink(tools.tmp() / "real", file);
       },
       std::string(INCOMPLETE_DOWNLOAD)},
      {"folder opened to others",
       [&] {
         // The mode is opened after the download, since a chunk would already be refused in such a
         // folder. The loop sets it back to 0700 after each row.
         download(shell, "a.exe", "ABC");
         ::chmod(folder_in(tools).c_str(), 0777);
       },
       refused(folder_in(tools), "can be written by every user")},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears what the previous row left, above all the link, which would make the next begin fail.
    // The error is ignored because the first row has no file yet.
    fs::remove(file, ignored);
    c.prepare();
    auto out = shell.call("dorvo_update_install");
    ASSERT_EQ(out.kind, Kind::Rejected) << c.name;
    EXPECT_EQ(out.error, c.want) << c.name;
    ::chmod(folder_in(tools).c_str(), 0700);
  }
  EXPECT_TRUE(tools.calls().empty());  // nothing was started
  EXPECT_TRUE(shell.running());
}

TEST_F(InstallCommand, WindowsInstallerGoesThroughCmdAndTheAppExits) {
  // The blank in the file name is dropped by the cleaning, so the blank that reaches the command
  // line comes from the folder's path.
  download(shell, "Dorvo Setup.EXE", "MZ installer");
  fs::path path = folder_in(tools) / "DorvoSetup.EXE";
  // Taken before the call, so the measured time includes the whole delay and cannot come out
  // shorter than it because of when the answer arrived.
  auto before = Clock::now();
  auto out = shell.call("dorvo_update_install");
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(out.value, path.string());

  // The installer is a separate process that may record its call after the command was answered,
  // so the test waits for the record and does not read it at once.
  auto calls = tools.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "cmd");
  // The path with its blank, and the empty title argument, arrive whole.
  EXPECT_EQ(calls[0].args, (Args{"/C", "start", "", path.string(), "/S", "/UPDATE", "/R"}));
  EXPECT_EQ(calls[0].out, "/dev/null");
  EXPECT_EQ(calls[0].err, "/dev/null");

  auto exit = shell.wait_for_exit(std::chrono::seconds(10));
  ASSERT_TRUE(exit.has_value()) << "the application did not exit";
  EXPECT_EQ(exit->code, 0);
  // Not a speed check: the delay is a lower bound, the upper one is generous.
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(exit->at - before);
  EXPECT_GE(delay, EXIT_DELAY);
  EXPECT_LT(delay, std::chrono::seconds(5));
}

TEST_F(InstallCommand, DebianPackageGoesToXdgOpenAndTheSlotStays) {
  // The content is 7 bytes, as announced. The later chunk raises the count to 8 and is still
  // accepted, since the total is compared only at install.
  download(shell, "dorvo.deb", "!<arch>", 7);
  auto out = shell.call("dorvo_update_install");
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  auto calls = tools.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "xdg-open");
  EXPECT_EQ(calls[0].args, (Args{(folder_in(tools) / "dorvo.deb").string()}));
  // Installing does not empty the slot.
  auto more = shell.call("dorvo_update_chunk", {{"data", "QQ=="}});
  EXPECT_EQ(more.kind, Kind::Resolved) << more.error;
  EXPECT_EQ(more.value, 8);
  ASSERT_TRUE(shell.wait_for_exit(std::chrono::seconds(10)).has_value());
}

TEST_F(InstallCommand, AppImageRunsItselfAsAPrivateProgram) {
  // The "installer" is the recording stand-in, run under its own name.
  std::string program = read_all(std::string(DORVO_SOURCE_DIR) + "/tests/unit/src/shell/fakes/record-argv");
  download(shell, "Dorvo-1.2.AppImage", program, program.size());
  fs::path path = folder_in(tools) / "Dorvo-1.2.AppImage";
  auto out = shell.call("dorvo_update_install");
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(out.value, path.string());
  // Begin creates the file as 0600, which cannot be executed. Install has to add the owner's
  // execute bit, and this pins that nobody else gains access with it.
  EXPECT_EQ(mode_of(path), 0700u);
  auto calls = tools.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "Dorvo-1.2.AppImage");
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(calls[0].out, "/dev/null");
  ASSERT_TRUE(shell.wait_for_exit(std::chrono::seconds(10)).has_value());
}

TEST_F(InstallCommand, InstallerThatCannotStartKeepsTheAppRunning) {
  fs::remove(tools.bin() / "cmd");
  download(shell, "a.msi", "x");
  auto out = shell.call("dorvo_update_install");
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, std::string(FAILED_TO_START) + "No such file or directory");
  // The exit may be scheduled only after the installer has started. Waiting 300 ms past the normal
  // delay would show an exit that was scheduled in spite of the failure.
  EXPECT_FALSE(shell.wait_for_exit(EXIT_DELAY + std::chrono::milliseconds(300)).has_value());
  // The download is still there to try again.
  tools.install("cmd");
  EXPECT_EQ(shell.call("dorvo_update_install").kind, Kind::Resolved);
  ASSERT_TRUE(shell.wait_for_exit(std::chrono::seconds(10)).has_value());
}

TEST(ExitAfterInstallerStart, EndsTheProcessWhenTheLoopIsGone) {
  // This style runs the test binary afresh for the child instead of going on from a bare fork,
  // which matters because the shell starts threads and a fork copies only the calling one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::optional<frame::App> app;
        {
          ShellApp shell;
          app = shell.app();
        }  // the loop has ended; the handle lives on
        exit_after_installer_start(*app);
        std::_Exit(3);  // reached only when the exit was lost
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dorvo::shell::testing
