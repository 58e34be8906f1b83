// The web-platform-tests cases of the URL Pattern Standard, for the syntax
// we support, plus a check that every case outside it is refused.
//
// Filter: a case is in the supported subset when each of its pattern
// strings (the constructor string, or every member of the dictionary but
// baseURL) has, outside "\"-escapes, no "(", ")", "{", "}", no ":" followed
// by a name character (ASCII letter, "_", "$" or anything non-ASCII), and no
// "*" followed by "?", "+" or "*". Cases that pass URLPatternOptions
// (ignoreCase) are left out: the API has no options. So are the shapes the
// API cannot express (a dictionary with a separate base URL string).
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/url.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern {
namespace {

using nlohmann::json;

constexpr const char* DATA_FILE = DORVO_TESTDATA_DIR "/wpt/urlpattern/resources/urlpatterntestdata.json";

// The data has lone UTF-16 surrogates, which a USVString conversion turns
// into U+FFFD; nlohmann::json refuses them, so do that conversion first.
std::string replace_lone_surrogates(const std::string& text) {
  const auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = unit_at(i);
    if (unit < 0) {  // another escape: copy it whole so "\\u" is not misread
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = unit_at(i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += (high || low) ? std::string("\\uFFFD") : text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

json load_cases() {
  std::ifstream file(DATA_FILE);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || u >= 0x80;
}

bool uses_only_supported_syntax(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c == '\\') {
      ++i;
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {  // NOLINT(bugprone-branch-clone): one branch a syntax
      return false;
    } else if (c == ':' && is_name_start(next)) {
      return false;
    } else if (c == '*' && (next == '?' || next == '+' || next == '*')) {
      return false;
    }
  }
  return true;
}

constexpr const char* COMPONENT_NAMES[] = {"protocol", "username", "password", "hostname",
                                           "port",     "pathname", "search",   "hash"};
constexpr Component COMPONENTS[] = {Component::Protocol, Component::Username, Component::Password, Component::Hostname,
                                    Component::Port,     Component::Pathname, Component::Search,   Component::Hash};

PatternInit to_init(const json& object) {
  PatternInit init;
  std::optional<std::string>* members[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                           &init.port,     &init.pathname, &init.search,   &init.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    if (object.contains(COMPONENT_NAMES[i])) *members[i] = object[COMPONENT_NAMES[i]].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

enum class Kind { Supported, Unsupported, Skipped };

Kind classify(const json& entry) {
  const json& pattern = entry["pattern"];
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const json& argument = pattern[i];
    if (argument.is_object()) {
      if (argument.contains("ignoreCase")) return Kind::Skipped;  // URLPatternOptions
      if (i > 0) return Kind::Skipped;
      for (const auto& [key, value] : argument.items()) {
        if (key != "baseURL") strings.push_back(value.get<std::string>());
      }
    } else if (i == 0) {
      strings.push_back(argument.get<std::string>());
    } else if (pattern[0].is_object()) {
      return Kind::Skipped;  // new URLPattern(dictionary, baseURL): not in this API
    }
  }
  for (const std::string& s : strings) {
    if (!uses_only_supported_syntax(s)) return Kind::Unsupported;
  }
  return Kind::Supported;
}

std::expected<UrlPattern, CompileError> compile_case(const json& pattern) {
  if (pattern.empty()) return UrlPattern::compile(PatternInit{});
  if (pattern[0].is_object()) return UrlPattern::compile(to_init(pattern[0]));
  if (pattern.size() > 1) return UrlPattern::compile(pattern[0].get<std::string>(), pattern[1].get<std::string>());
  return UrlPattern::compile(pattern[0].get<std::string>());
}

// What the WPT harness expects a component's pattern string to be when the
// case does not say it outright.
std::string expected_pattern_string(const json& entry, std::size_t component) {
  const std::string name = COMPONENT_NAMES[component];
  if (entry.contains("expected_obj") && entry["expected_obj"].contains(name)) {
    return entry["expected_obj"][name].get<std::string>();
  }
  if (entry.contains("exactly_empty_components")) {
    for (const json& empty : entry["exactly_empty_components"]) {
      if (empty == name) return "";
    }
  }
  const json& pattern = entry["pattern"];
  const bool has_init = !pattern.empty() && pattern[0].is_object();
  if (has_init && pattern[0].contains(name) && !pattern[0][name].get<std::string>().empty()) {
    return pattern[0][name].get<std::string>();
  }
  static const std::vector<std::vector<std::string>> EARLIER = {{},
                                                                {},
                                                                {},
                                                                {"protocol"},
                                                                {"protocol", "hostname"},
                                                                {"protocol", "hostname", "port"},
                                                                {"protocol", "hostname", "port", "pathname"},
                                                                {"protocol", "hostname", "port", "pathname", "search"}};
  if (has_init) {
    for (const std::string& earlier : EARLIER[component]) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base_text;
  if (has_init && pattern[0].contains("baseURL")) base_text = pattern[0]["baseURL"].get<std::string>();
  if (pattern.size() > 1 && pattern[1].is_string()) base_text = pattern[1].get<std::string>();
  if (base_text && name != "username" && name != "password") {
    auto base = url::parse(*base_text);
    if (base) {
      switch (COMPONENTS[component]) {
        case Component::Protocol: return base->scheme();
        case Component::Hostname: return base->host().value_or("");
        case Component::Port: return base->port() ? std::to_string(*base->port()) : "";
        case Component::Pathname: return base->path();
        case Component::Search: return base->query().value_or("");
        case Component::Hash: return base->fragment().value_or("");
        default: break;
      }
    }
  }
  return "*";
}

// nullopt when the inputs have a shape the API cannot express.
std::optional<bool> run_test(const UrlPattern& pattern, const json& inputs) {
  if (inputs.empty()) return pattern.test(PatternInit{});
  if (inputs[0].is_object()) {
    if (inputs.size() > 1) return std::nullopt;  // test(dictionary, baseURL) throws in the Standard
    return pattern.test(to_init(inputs[0]));
  }
  if (inputs.size() > 1) return pattern.test(inputs[0].get<std::string>(), inputs[1].get<std::string>());
  return pattern.test(inputs[0].get<std::string>());
}

struct Tally {
  int run = 0;
  int passed = 0;
};

void report(const char* what, const Tally& tally) {
  std::printf("[ wpt      ] %s: %d run, %d passed\n", what, tally.run, tally.passed);
}

class WptUrlPattern : public testing::Test {
 protected:
  static void SetUpTestSuite() { cases_ = new json(load_cases()); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }
  static const json& cases() { return *cases_; }

 private:
  static json* cases_;
};

json* WptUrlPattern::cases_ = nullptr;

TEST_F(WptUrlPattern, DataLoads) {
  ASSERT_TRUE(cases().is_array());
  ASSERT_FALSE(cases().empty());
}

TEST_F(WptUrlPattern, SupportedSyntaxCompilesAndMatchesAsTheStandardSays) {
  Tally valid, errors;
  int match_checks = 0;
  for (const json& entry : cases()) {
    if (classify(entry) != Kind::Supported) continue;
    const std::string label = entry["pattern"].dump();
    auto pattern = compile_case(entry["pattern"]);
    const bool expects_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
    if (expects_error) {
      ++errors.run;
      if (pattern) {
        ADD_FAILURE() << "compiles but the Standard rejects it: " << label;
      } else {
        ++errors.passed;
      }
      continue;
    }

    ++valid.run;
    if (!pattern) {
      ADD_FAILURE() << "does not compile: " << label << ": " << pattern.error().reason;
      continue;
    }
    bool ok = true;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string expected = expected_pattern_string(entry, i);
      if (pattern->component(COMPONENTS[i]) != expected) {
        ADD_FAILURE() << label << ": " << COMPONENT_NAMES[i] << " is \"" << pattern->component(COMPONENTS[i])
                      << "\", expected \"" << expected << "\"";
        ok = false;
      }
    }
    if (entry.contains("inputs") && entry["expected_match"] != "error") {
      const std::optional<bool> matched = run_test(*pattern, entry["inputs"]);
      if (matched) {
        ++match_checks;
        const bool expected = !entry["expected_match"].is_null();
        if (*matched != expected) {
          ADD_FAILURE() << label << " with " << entry["inputs"].dump() << ": test() is " << *matched << ", expected "
                        << expected;
          ok = false;
        }
      }
    }
    if (ok) ++valid.passed;
  }
  report("supported syntax, valid patterns (components and test())", valid);
  report("supported syntax, patterns the Standard rejects", errors);
  std::printf("[ wpt      ] test() checks among the valid ones: %d\n", match_checks);
}

TEST_F(WptUrlPattern, UnsupportedSyntaxIsACompileError) {
  Tally refused;
  int skipped = 0;
  for (const json& entry : cases()) {
    const Kind kind = classify(entry);
    if (kind == Kind::Skipped) ++skipped;
    if (kind != Kind::Unsupported) continue;
    ++refused.run;
    const std::string label = entry["pattern"].dump();
    auto pattern = compile_case(entry["pattern"]);
    if (pattern) {
      ADD_FAILURE() << "compiles, with a meaning other than the Standard's: " << label;
      continue;
    }
    // Where the Standard accepts the pattern, the error must say why we do not.
    const bool standard_accepts = !(entry.contains("expected_obj") && entry["expected_obj"] == "error");
    if (standard_accepts && !pattern.error().reason.starts_with(UNSUPPORTED_SYNTAX)) {
      ADD_FAILURE() << label << ": refused as \"" << pattern.error().reason << "\", not as unsupported";
      continue;
    }
    ++refused.passed;
  }
  report("unsupported syntax, refused", refused);
  std::printf("[ wpt      ] left out (options, or a dictionary with a separate base URL): %d\n", skipped);
}

}  // namespace
}  // namespace dorvo::urlpattern
