#include "platform/os.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

#include <gtest/gtest.h>

namespace dorvo::platform {
namespace {

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnv {
 public:
  void set(const std::string& name, const char* value) {
    remember(name);
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : std::views::reverse(saved_)) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct LocaleCase {
  const char* locale;
  LanguageId id;
};

TEST(LanguageIdFromLocale, MapsLocaleNamesToWindowsLanguageIds) {
  const LocaleCase cases[] = {
      {"fa_IR.UTF-8", 0x0429},
      {"fa_IR", 0x0429},
      {"fa", 0x0429},
      {"fa_AF", 0x0429},  // territory not in the table: the language's default
      {"FA_ir.utf8", 0x0429},
      {"fa-IR", 0x0429},
      {"en_US", 0x0409},
      {"en_US.UTF-8", 0x0409},
      {"en_GB.UTF-8", 0x0809},
      {"en", 0x0409},
      {"ar_EG", 0x0C01},
      {"ar_EG.UTF-8", 0x0C01},
      {"ar_SA", 0x0401},
      {"ar", 0x0401},
      {"de_DE", 0x0407},
      {"de_AT.UTF-8", 0x0C07},
      {"de_DE.UTF-8@euro", 0x0407},
      {"fr_CA", 0x0C0C},
      {"es_ES", 0x0C0A},
      {"es_MX", 0x080A},
      {"pt_BR", 0x0416},
      {"pt_PT", 0x0816},
      {"zh_TW.UTF-8", 0x0404},
      {"zh_CN.GB2312", 0x0804},
      {"ru_RU.KOI8-R", 0x0419},
      {"tr_TR", 0x041F},
      {"he_IL", 0x040D},
      {"iw_IL", 0x040D},
      {"ur_PK", 0x0420},
      {"ps_AF", 0x0463},
      {"ckb_IQ", 0x0492},
      {"sr_RS", 0x281A},
      {"sr_RS@latin", 0x241A},
      {"uz_UZ@cyrillic", 0x0843},
      {"nb_NO", 0x0414},
      {"nn_NO", 0x0814},
      {"C", 0x0409},
      {"C.UTF-8", 0x0409},
      {"POSIX", 0x0409},
      {"", 0x0409},
      {"xx_YY", 0x0409},
      {"_IR", 0x0409},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_id_from_locale(c.locale), c.id) << c.locale;
  }
}

TEST(LanguageIdFromLocale, PrimaryLanguageIsTheLowTenBits) {
  EXPECT_EQ(primary_language(language_id_from_locale("fa_IR")), 0x29);
  EXPECT_EQ(primary_language(language_id_from_locale("ar_EG")), 0x01);
  EXPECT_EQ(primary_language(language_id_from_locale("en_AU")), 0x09);
  EXPECT_EQ(primary_language(language_id_from_locale("sr_RS@latin")), 0x1A);
}

struct EnvCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  LanguageId id;
};

TEST(UiLanguageId, TakesTheFirstNonEmptyOfLcAllLcMessagesLang) {
  const EnvCase cases[] = {
      {"fa_IR.UTF-8", "de_DE", "ar_EG", 0x0429},
      {nullptr, "de_DE", "ar_EG", 0x0407},
      {"", "de_DE", "ar_EG", 0x0407},  // empty means not set
      {nullptr, nullptr, "ar_EG", 0x0C01},
      {"", "", "fa_IR", 0x0429},
      {nullptr, nullptr, nullptr, 0x0409},
      {"", "", "", 0x0409},
      {"C", "fa_IR", nullptr, 0x0409},  // "C" is set: English, not the next variable
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("LANGUAGE", nullptr);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(ui_language_id(), c.id) << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-")
                                      << " " << (c.lang ? c.lang : "-");
  }
}

// GNU LANGUAGE, a list of languages, goes before the locale for message
// texts, as in the C library: its first entry counts, unless the locale
// (LC_ALL, LC_MESSAGES, LANG) is C or POSIX or none is set.
TEST(UiLanguageId, TakesTheFirstEntryOfLanguageUnlessTheLocaleIsC) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    LanguageId id;
  } cases[] = {
      {"fa_IR:fa", nullptr, nullptr, "en_US.UTF-8", 0x0429},
      {"fa_IR:fa", "", "", "en_US.UTF-8", 0x0429},
      {"ar_EG:de", "en_GB.UTF-8", "de_DE", "en_US", 0x0C01},
      {"fa", nullptr, "de_DE.UTF-8", nullptr, 0x0429},
      {":de_AT:fa", nullptr, nullptr, "en_US.UTF-8", 0x0C07},  // empty entries are skipped
      {"", nullptr, nullptr, "de_DE.UTF-8", 0x0407},           // empty: not set
      {":", nullptr, nullptr, "de_DE.UTF-8", 0x0407},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", 0x0407},
      // The C locale keeps its own texts whatever LANGUAGE says.
      {"fa_IR:fa", "C", "de_DE", "de_DE", 0x0409},
      {"fa_IR:fa", nullptr, "POSIX", "de_DE", 0x0409},
      {"fa_IR:fa", nullptr, nullptr, "C", 0x0409},
      {"fa_IR:fa", nullptr, nullptr, nullptr, 0x0409},
      {"fa_IR:fa", "", "", "", 0x0409},
      // C.UTF-8 is a locale of its own to the C library: LANGUAGE counts.
      {"fa_IR:fa", nullptr, nullptr, "C.UTF-8", 0x0429},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(ui_language_id(), c.id) << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
                                      << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(TempDir, UsesTmpdirOrTmpAndIsAbsolute) {
  ScopedEnv env;
  env.set("TMPDIR", "/var/tmp/dorvo-x");
  EXPECT_EQ(temp_dir(), "/var/tmp/dorvo-x");
  env.set("TMPDIR", nullptr);
  EXPECT_EQ(temp_dir(), "/tmp");
  env.set("TMPDIR", "");
  EXPECT_EQ(temp_dir(), "/tmp");
  env.set("TMPDIR", "relative/tmp");
  EXPECT_EQ(temp_dir(), std::filesystem::current_path() / "relative/tmp");
}

TEST(OwnExecutablePath, IsThisTestProgram) {
  auto path = own_executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "os_test");
  EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

// A copy of the test child that reports its own path, after its file was
// replaced or not.
struct ExeCase {
  const char* file_name;
  bool replaced;  // a new file renamed over the running one (an in-place update)
  const char* appimage;  // APPIMAGE
  bool appdir_holds_exe;  // APPDIR is the folder of the program file (else another folder)
  const char* expected;  // nullptr: the program file's own path
};

TEST(OwnExecutablePath, IsTheFileAtTheProgramsPlaceOrItsAppImage) {
  namespace fs = std::filesystem;
  const ExeCase cases[] = {
      {"prog", false, nullptr, false, nullptr},
      // The kernel names the replaced file "… (deleted)"; the new file at
      // the same place is the one to start.
      {"prog", true, nullptr, false, nullptr},
      // A file whose name really ends so keeps it.
      {"prog (deleted)", false, nullptr, false, nullptr},
      // Inside an AppImage the program runs from its mounted image.
      {"prog", false, "/opt/apps/Cold-Chain.AppImage", true, "/opt/apps/Cold-Chain.AppImage"},
      {"prog", true, "/opt/apps/Cold-Chain.AppImage", true, "/opt/apps/Cold-Chain.AppImage"},
      // An APPIMAGE inherited from another program that was started from one.
      {"prog", false, "/opt/apps/Other.AppImage", false, nullptr},
      {"prog", false, "", true, nullptr},
  };
  const fs::path dir = fs::temp_directory_path() / ("dorvo-own-exe-" + std::to_string(::getpid()));
  int n = 0;
  for (const ExeCase& c : cases) {
    SCOPED_TRACE(std::string(c.file_name) + (c.replaced ? ", replaced" : "") + ", APPIMAGE " +
                 (c.appimage ? c.appimage : "-") + (c.appdir_holds_exe ? " here" : " elsewhere"));
    const fs::path folder = dir / std::to_string(n++);
    fs::create_directories(folder);
    const fs::path program = folder / c.file_name;
    fs::copy_file(PROCESS_TEST_CHILD, program);
    ScopedEnv env;
    env.set("APPIMAGE", c.appimage);
    env.set("APPDIR", c.appimage ? (c.appdir_holds_exe ? folder : dir / "elsewhere").c_str() : nullptr);
    const fs::path ready = folder / "ready", go = folder / "go";
    std::expected<ProcessOutcome, std::string> outcome;
    ProcessSpawnOptions options;
    options.stdout_stream = OutputStream::Capture;
    const std::vector<std::string> args = {"own-exe", ready.string(), go.string()};
    std::thread child([&] { outcome = run_process(program.string(), args, options); });
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (c.replaced) {
      fs::copy_file(PROCESS_TEST_CHILD, folder / "prog.new");
      fs::rename(folder / "prog.new", program);
    }
    std::ofstream(go) << "";
    child.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->stdout_bytes, c.expected ? std::string(c.expected) : program.string());
  }
  fs::remove_all(dir);
}

TEST(Environment, SetIfAbsentKeepsAnyPresentValueEvenAnEmptyOne) {
  ScopedEnv env;
  env.set("DORVO_TEST_VAR", nullptr);
  EXPECT_FALSE(get_env("DORVO_TEST_VAR"));
  ASSERT_TRUE(set_env_if_absent("DORVO_TEST_VAR", "1"));
  EXPECT_EQ(get_env("DORVO_TEST_VAR"), "1");
  ASSERT_TRUE(set_env_if_absent("DORVO_TEST_VAR", "2"));
  EXPECT_EQ(get_env("DORVO_TEST_VAR"), "1");

  env.set("DORVO_TEST_VAR", "");
  ASSERT_TRUE(set_env_if_absent("DORVO_TEST_VAR", "1"));
  EXPECT_EQ(get_env("DORVO_TEST_VAR"), "");
}

TEST(Environment, SetIfAbsentReportsTheSystemError) {
  auto result = set_env_if_absent("BAD=NAME", "1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid argument");
}

}  // namespace
}  // namespace dorvo::platform
