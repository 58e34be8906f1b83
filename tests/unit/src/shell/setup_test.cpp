/*
 * Covers what the shell settles at start-up: the installer's language, the main window and its
 * script, the start address, the title, the WebKit switches and the sign-in settings. Tests that
 * reach the registry tool put a script named `reg` first on PATH, run the code and then read back
 * the arguments the script logged. The helper objects change the environment of the whole process
 * and undo that in their destructors, so they must exist before the code under test runs and
 * outlive it.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/init_script.h"
#include "shell/setup.h"
#include "shell/start.h"
#include "shell/update_slot.h"
#include "shell_fixture.h"

namespace dorvo::shell::testing {
namespace {

namespace fs = std::filesystem;

// A folder with a fake `reg` first on PATH; it logs its arguments and
// prints what the test asks for. Restores PATH and the switch afterwards.
class FakeReg {
 public:
  // The wanted output goes into its own file and the script prints it with `cat`, so quotes and
  // backslashes in it need no shell escaping. Arguments are appended one per line, which lets
  // several runs add up in one log.
  explicit FakeReg(const std::string& output) {
    dir_ = fs::temp_directory_path() / ("dorvo-reg-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "out.txt") << output;
    std::ofstream script(dir_ / "reg");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (dir_ / "args.txt").string()
           << "'; done\ncat '" << (dir_ / "out.txt").string() << "'\n";
    // The script has to be closed before it is run: buffered text would be missing, and Linux
    // refuses to execute a file that is still open for writing.
    script.close();
    fs::permissions(dir_ / "reg", fs::perms::owner_all);
    // A string must not be built from a null pointer, so an unset PATH becomes an empty one.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old folders stay behind the new one because the script itself needs `cat` from them.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeReg() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Gives the arguments of all runs so far, in order. If the tool was never started there is no
  // log, and the list is empty.
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "args.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  std::string old_path_;
};

// Turns the switch off for the life of the object. Declared ahead of the ShellApp, it is set when
// the setup hook runs and, as locals are destroyed in reverse order, removed after the shell is
// gone.
class SharedSigninOff {
 public:
  SharedSigninOff() { setenv("DORVO_SHARED_SIGNIN", "0", 1); }
  ~SharedSigninOff() { unsetenv("DORVO_SHARED_SIGNIN"); }
};

TEST(BootLanguage, FromRegOutput) {
  // Two kinds of "no language" are kept apart: nullopt means that no usable number was found, an
  // empty string means a number whose language has no mapping. The low 10 bits select the
  // language: 1065 - 1024 = 41 gives "fa", 3073 - 3 * 1024 = 1 gives "ar", and 1031 - 1024 = 7
  // gives the empty string. A number too large to hold counts as no number.
  struct Case {
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\dorvo\\Dorvo-cold-chain\r\n    Installer Language    REG_SZ    1065\r\n\r\n",
       "fa"},
      {"    Installer Language    REG_SZ    1033\n", "en"},
      {"    Installer Language    REG_SZ    1025", "ar"},
      {"REG_SZ 3073", "ar"},  // Arabic (Egypt): only the low 10 bits count
      {"REG_SZ 1031", ""},    // German: no further candidate
      {"REG_SZ +1065", "fa"},
      {"REG_DWORD 0x429", std::nullopt},
      {"ERROR: The system was unable to find the specified registry key or value.", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"REG_SZ 99999999999", std::nullopt},
      {"REG_SZ 1065\u00a0", "fa"},  // a no-break space is white space too
  };
  for (const auto& c : cases) EXPECT_EQ(boot_language_from_reg_output(c.output), c.want) << c.output;
}

TEST(BootLanguage, CandidatesAndKey) {
  frame::Config config;
  config.product_name = "Dorvo-cold-chain";
  config.identifier = "app.dorvo.coldchain";
  // Without a publisher the candidate is the middle part of the identifier, here "dorvo". A set
  // publisher goes in front of it, and an identifier without dots adds nothing.
  EXPECT_EQ(publisher_candidates(config), (std::vector<std::string>{"dorvo"}));
  config.publisher = "Maker Inc";
  EXPECT_EQ(publisher_candidates(config), (std::vector<std::string>{"Maker Inc", "dorvo"}));
  config.identifier = "nodots";
  config.publisher.reset();
  EXPECT_TRUE(publisher_candidates(config).empty());
  EXPECT_EQ(installer_language_key("dorvo", "Dorvo-cold-chain"), "HKCU\\Software\\dorvo\\Dorvo-cold-chain");
}

TEST(BootLanguage, AsksRegWithTheFourArguments) {
  FakeReg reg("    Installer Language    REG_SZ    1065\n");
  frame::Config config;
  config.product_name = "Dorvo-cold-chain";
  config.identifier = "app.dorvo.coldchain";
  EXPECT_EQ(read_installer_language(config), "fa");
  // "Installer Language" contains a space and still arrives as one argument, so the command line
  // is not split again on the way.
  EXPECT_EQ(reg.args(),
            (std::vector<std::string>{"query", "HKCU\\Software\\dorvo\\Dorvo-cold-chain", "/v", "Installer Language"}));
}

TEST(BootLanguage, TriesTheNextCandidateOnlyWithoutANumber) {
  frame::Config config;
  config.product_name = "P";
  config.identifier = "a.b.c";
  config.publisher = "first";
  {
    // The candidates are "first" and then "b" from the identifier. Each query logs four arguments,
    // so eight lines mean two runs. The block ends this object before the next one is made, which
    // gives the second half an empty log.
    FakeReg reg("no number here");
    EXPECT_EQ(read_installer_language(config), "");
    EXPECT_EQ(reg.args().size(), 8u);  // both candidates asked
  }
  {
    FakeReg reg("REG_SZ 1031");
    EXPECT_EQ(read_installer_language(config), "");
    EXPECT_EQ(reg.args().size(), 4u);  // an unmapped language ends the search
  }
}

TEST(BootLanguage, NoRegToolMeansNoLanguage) {
  // The value is copied because changing the variable can invalidate the pointer that getenv
  // returned.
  std::string old = std::getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  frame::Config config;
  config.product_name = "P";
  config.identifier = "a.b.c";
  EXPECT_EQ(read_installer_language(config), "");
  setenv("PATH", old.c_str(), 1);
}

TEST(Setup, OpensTheMainWindowOnTheStartAddress) {
  SharedSigninOff off;
  // 1033 maps to "en", the language expected in the init script further down.
  FakeReg reg("REG_SZ 1033");
  std::string start = panel("/app/cold-chain?standalone=1&x=2");
  ShellApp shell(make_setup_hook("Cold Chain", start));
  auto created = shell.backend().created_windows();
  ASSERT_EQ(created.size(), 1u);
  const auto& spec = created[0];
  EXPECT_EQ(spec.options.label, "main");
  EXPECT_EQ(spec.url, start);
  EXPECT_EQ(spec.options.title, "Cold Chain");
  EXPECT_EQ(spec.options.inner_size, MAIN_INNER_SIZE);
  ASSERT_TRUE(spec.options.min_inner_size.has_value());
  EXPECT_EQ(*spec.options.min_inner_size, MAIN_MIN_SIZE);
  EXPECT_TRUE(spec.options.maximized);
  EXPECT_TRUE(spec.options.visible);
  // Taking the last element of an empty vector is undefined, so the test stops here if there are
  // no scripts. The main script is expected last; others may stand before it.
  ASSERT_FALSE(spec.options.init_scripts.empty());
  EXPECT_EQ(spec.options.init_scripts.back(), main_init_script(start, "en"));
  EXPECT_NE(shell.app().state<UpdateSlot>(), nullptr);
  // The offline hook is on: the built-in error page is off.
  auto window = shell.backend().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->builtin_error_page);
}

TEST(Setup, AnUpperCaseSchemeOpensTheStubPageWithoutOfflineHook) {
  SharedSigninOff off;
  // The start address check accepts an upper-case scheme and keeps it as written, so the setup
  // hook can receive such an address. It then opens the built-in page and leaves the error page
  // setting untouched.
  std::string start = "HTTPS://" + std::string(settings::PANEL_HOST) + "/app/cold-chain";
  ShellApp shell(make_setup_hook("t", start));
  auto created = shell.backend().created_windows();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].url, "dorvo://localhost/index.html");
  EXPECT_TRUE(shell.backend().window("main")->builtin_error_page);
  EXPECT_TRUE(shell.backend().operations("set_builtin_error_page").empty());
}

TEST(StartAddress, AcceptsOnlyHttpsOnThePanelHost) {
  std::string builtin(config::default_panel_url());
  std::string host(settings::PANEL_HOST);
  // Scheme and host decide, while port and path are free. The host must match as a whole: one that
  // merely begins with the panel's name falls back to the built-in address, as does text that is
  // no address.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"prog"}, builtin},
      {{"prog", "https://" + host + ":8443/other/path"}, "https://" + host + ":8443/other/path"},
      {{"prog", "https://" + host}, "https://" + host},  // kept as written: no slash added
      {{"prog", "HTTPS://" + host + "/x"}, "HTTPS://" + host + "/x"},
      {{"prog", "http://" + host + "/x"}, builtin},
      {{"prog", "https://elsewhere.example/x"}, builtin},
      {{"prog", "https:///nohost"}, builtin},
      {{"prog", "not an address"}, builtin},
      {{"prog", "https://" + host + ".evil.example/"}, builtin},
      {{"prog", builtin, "https://elsewhere.example/"}, builtin},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_start_address(c.args, builtin), c.want) << c.args.back();
}

TEST(StartAddress, HostInAnotherCaseIsAcceptedAsWritten) {
  std::string builtin = "https://panel.dorvo.app/app/cold-chain";
  std::vector<std::string> args = {"prog", "https://PANEL.Dorvo.APP/app/x"};
  // Host names are compared without regard to case, but the accepted text is returned unchanged
  // and not lowered.
  EXPECT_EQ(choose_start_address(args, builtin), "https://PANEL.Dorvo.APP/app/x");
}

TEST(Title, PersianForPrimaryLanguage0x29) {
  // The low 10 bits are the primary language: 0x0429 and 0x0829 both leave 0x29, while 0x0409
  // leaves 9 and 0x0401 leaves 1, which get the English title.
  EXPECT_EQ(app_title_for(0x0429), TITLE_PERSIAN);
  EXPECT_EQ(app_title_for(0x0829), TITLE_PERSIAN);  // any sublanguage
  EXPECT_EQ(app_title_for(0x0409), "Cold Chain");
  EXPECT_EQ(app_title_for(0x0401), "Cold Chain");
  EXPECT_EQ(TITLE_PERSIAN.size(), 23u);
  // The size above counts bytes. The letter must be spelled as a base letter plus a combining
  // mark, not as the single code point that looks alike; an editor that normalizes text could swap
  // them unnoticed.
  EXPECT_NE(TITLE_PERSIAN.find("\u0647\u0654"), std::string_view::npos);
  EXPECT_EQ(TITLE_PERSIAN.find("\u06C0"), std::string_view::npos);
}

TEST(WebkitSwitches, SetOnlyWhereAbsent) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  ASSERT_TRUE(set_webkit_switches().has_value());
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  // An empty value still counts as present, so a user's deliberate blank is not overwritten with
  // "1".
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  ASSERT_TRUE(set_webkit_switches().has_value());
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");
}

// The sign-in library reads no build settings: the program hands them in.
// The hand-off address starts with this API base; the test build also
// trusts its loopback certificate.
TEST(ShellSigninSettings, CarryTheBuildsApiBaseVaultServiceAndTestCertificate) {
  const signin::SigninSettings given = signin_settings();
  EXPECT_EQ(given.api_base, settings::SIGNIN_API_BASE);
  EXPECT_EQ(given.vault_service, settings::SIGNIN_VAULT_SERVICE);
  EXPECT_EQ(given.trusted_ca_file, settings::TEST_CERT_FILE);
  // The certificate is reachable in two ways, and both must name the same file.
  EXPECT_EQ(trusted_test_certificate(), settings::TEST_CERT_FILE);
}

}  // namespace
}  // namespace dorvo::shell::testing
