#include "page_message.h"

#include <array>
#include <charconv>
#include <limits>
#include "platform/text.h"

#include "invoke_key.h"

namespace dorvo::frame::detail {

namespace {

constexpr std::string_view MALFORMED_PREFIX = "malformed page message: ";

std::unexpected<std::optional<std::string>> malformed(std::string_view reason) {
  return std::unexpected(std::optional<std::string>(platform::cat(MALFORMED_PREFIX, reason)));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static constexpr auto TABLE = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = TABLE[static_cast<unsigned char>(c)];
      if (v[j] < 0) return std::nullopt;
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

namespace {

// The page API writes every call as JSON.stringify of {key, cmd, args} or
// {key, cmd, bytes}: those members in that order, no white space. That form
// is read here without a general parse of the envelope, which costs more
// than all the rest of a call's checks. Only text whose reading cannot
// differ is taken: strings of printable ASCII without escapes (their JSON
// value is their bytes), the body handed to the JSON parser by itself.
// Anything else goes to the general parse below.
struct PageApiForm {
  enum class Body { None, Args, Bytes };
  std::string_view key;
  std::string_view cmd;
  Body body_kind = Body::None;
  std::string_view body;  // the args object's text, or the base64 text
};

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The contents of a JSON string whose opening quote is consumed already,
// when they need no decoding; consumes the closing quote.
std::optional<std::string_view> plain_string(std::string_view& text) {
  auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  // Branch-free over the whole run, so that the compiler can vectorize it.
  unsigned needs_decoding = 0;
  for (std::size_t i = 0; i < end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    needs_decoding |= unsigned(static_cast<unsigned char>(c - 0x20) > 0x7e - 0x20) | unsigned(c == '\\');
  }
  if (needs_decoding != 0) return std::nullopt;
  std::string_view contents = text.substr(0, end);
  text.remove_prefix(end + 1);
  return contents;
}

// Reads the JSON values that calls carry in practice straight into
// nlohmann::json, the way nlohmann's parser would read them: a
// non-negative integer as unsigned, a negative one as signed, any number
// with a fraction or exponent as double (correctly rounded, like strtod),
// and the last of duplicate members wins. Gives up, for nlohmann's parser
// to decide, on anything outside that: escapes and non-ASCII text in
// strings, integers beyond 64 bits, numbers beyond double's range, deep
// nesting, and any error.
//
// With `long_strings` given, a string member of the args object (the top
// level only) of LONG_STRING_BYTES or more is not copied into the value but
// recorded there as a view into the text.
class ArgsReader {
 public:
  explicit ArgsReader(std::string_view text, LongStringMembers* long_strings = nullptr)
      : p_(text.data()), end_(text.data() + text.size()), long_strings_(long_strings) {}

  std::optional<nlohmann::json> read_document() {
    nlohmann::json value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  static constexpr int MAX_DEPTH = 32;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool read_string(std::string& out) {
    ++p_;  // the opening quote
    std::string_view rest(p_, end_ - p_);
    auto contents = plain_string(rest);
    if (!contents) return false;
    out.assign(*contents);
    p_ = rest.data();
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool read_number(nlohmann::json& out) {
    const char* start = p_;
    bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (integral && negative) {
      std::int64_t v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec != std::errc{} || ptr != p_) return false;
      out = nlohmann::json::number_integer_t(v);
    } else if (integral) {
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec != std::errc{} || ptr != p_) return false;
      out = nlohmann::json::number_unsigned_t(v);
    } else {
      double v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec != std::errc{} || ptr != p_) return false;
      out = v;
    }
    return true;
  }

  // One member's value; the last of duplicate members wins, a long string
  // or not.
  bool read_member(nlohmann::json& object, const std::string& key, int depth) {
    if (long_strings_ && depth == 1) {
      auto& members = *long_strings_;
      std::erase_if(members, [&](const auto& member) { return member.first == key; });
      if (p_ != end_ && *p_ == '"') {
        std::string_view rest(p_ + 1, end_ - p_ - 1);
        auto contents = plain_string(rest);
        if (!contents) return false;
        p_ = rest.data();
        if (contents->size() >= LONG_STRING_BYTES) {
          object.erase(key);
          members.emplace_back(key, *contents);
        } else {
          object[key] = std::string(*contents);
        }
        return true;
      }
    }
    return read_value(object[key], depth);
  }

  bool read_value(nlohmann::json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': {
        if (depth == MAX_DEPTH) return false;
        ++p_;
        out = nlohmann::json::object();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          return true;
        }
        std::string key;
        while (true) {
          if (p_ == end_ || *p_ != '"' || !read_string(key)) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skip_space();
          if (!read_member(out, key, depth + 1)) return false;
          skip_space();
          if (p_ == end_) return false;
          if (*p_ == '}') {
            ++p_;
            return true;
          }
          if (*p_ != ',') return false;
          ++p_;
          skip_space();
        }
      }
      case '[': {
        if (depth == MAX_DEPTH) return false;
        ++p_;
        out = nlohmann::json::array();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          return true;
        }
        while (true) {
          if (!read_value(out.emplace_back(), depth + 1)) return false;
          skip_space();
          if (p_ == end_) return false;
          if (*p_ == ']') {
            ++p_;
            return true;
          }
          if (*p_ != ',') return false;
          ++p_;
          skip_space();
        }
      }
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return read_number(out);
    }
  }

  const char* p_;
  const char* end_;
  LongStringMembers* long_strings_;
};

// The text with every lone surrogate escape (a \uD800-\uDFFF that is not
// half of a pair) written as \uFFFD; nullopt when it has none. Escapes
// are only looked for inside strings, after a backslash that is not
// itself escaped.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (ec != std::errc{} || ptr != text.data() + at + 4) return std::nullopt;
    return value;
  };
  auto escape_at = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    return hex4(at + 2);
  };
  auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  bool replaced = false;
  bool in_string = false;
  std::size_t copied = 0;  // text before this is in `out` already
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      auto unit = escape_at(i);
      if (!unit) {
        ++i;  // the escaped character, a backslash or quote included
        continue;
      }
      if (is_high(*unit)) {
        if (auto next = escape_at(i + 6); next && is_low(*next)) {
          i += 11;  // a whole pair
          continue;
        }
      } else if (!is_low(*unit)) {
        i += 5;
        continue;
      }
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      replaced = true;
      i += 5;
      copied = i + 1;
    }
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// One JSON value from outside, read the way nlohmann reads it, except:
// the whole text must be that value (nlohmann takes a NUL byte for the end
// of the text, and a raw NUL is never part of JSON), and a lone surrogate
// escape reads as U+FFFD, as the page's own TextEncoder would encode it
// (JSON.stringify writes one for a string cut inside a surrogate pair).
// Discarded when it is not one JSON value.
nlohmann::json parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  auto repaired = replace_lone_surrogates(text);
  if (!repaired) return value;
  return nlohmann::json::parse(*repaired, nullptr, /*allow_exceptions=*/false);
}

// The args text as parse_json reads it; discarded when it is not one JSON
// value. Long strings go to `long_strings` when the fast reader takes the
// text; the general parse copies everything.
nlohmann::json parse_args(std::string_view text, LongStringMembers& long_strings) {
  if (auto value = ArgsReader(text, &long_strings).read_document()) return std::move(*value);
  long_strings.clear();
  return parse_json(text);
}

bool is_base64_text(std::string_view text) {
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return true;
}

std::optional<PageApiForm> read_page_api_form(std::string_view text) {
  PageApiForm form;
  if (!consume(text, R"({"key":")")) return std::nullopt;
  auto key = plain_string(text);
  if (!key || !consume(text, R"(,"cmd":")")) return std::nullopt;
  auto cmd = plain_string(text);
  if (!cmd) return std::nullopt;
  form.key = *key;
  form.cmd = *cmd;
  if (text == "}") return form;
  if (consume(text, R"(,"args":)")) {
    // The object up to the envelope's closing brace; whether it is one
    // whole JSON value is for the parser to say.
    if (!text.starts_with('{') || !text.ends_with('}')) return std::nullopt;
    form.body_kind = PageApiForm::Body::Args;
    form.body = text.substr(0, text.size() - 1);
    return form;
  }
  if (consume(text, R"(,"bytes":")")) {
    if (!text.ends_with(R"("})")) return std::nullopt;
    form.body = text.substr(0, text.size() - 2);
    if (!is_base64_text(form.body)) return std::nullopt;
    form.body_kind = PageApiForm::Body::Bytes;
    return form;
  }
  return std::nullopt;
}

// The page API's form; nullopt when the general parse must decide. An args
// text that is not one JSON value may still belong to a valid envelope (a
// second "args" or "key" member after it, where the last one counts), so
// the key is judged only once the body has been read.
std::optional<ParsedMessage> parse_page_api_form(const PageMessageText& message, std::string_view invoke_key) {
  auto form = read_page_api_form(message.text());
  if (!form) return std::nullopt;
  PageMessage out;
  if (form->body_kind == PageApiForm::Body::Args) {
    LongStringMembers long_strings;
    nlohmann::json args = parse_args(form->body, long_strings);
    if (args.is_discarded()) return std::nullopt;
    out.body = std::move(args);  // an object: the text starts with "{"
    if (!long_strings.empty()) {
      out.long_strings = std::make_shared<LongStrings>();
      out.long_strings->owner = message.owner();
      out.long_strings->members = std::move(long_strings);
    }
  }
  if (!key_equals(form->key, invoke_key)) return ParsedMessage(std::unexpected(std::nullopt));
  if (form->body_kind == PageApiForm::Body::None) {
    out.body = nlohmann::json::object();
  } else if (form->body_kind == PageApiForm::Body::Bytes) {
    auto decoded = decode_base64(form->body);
    if (!decoded) return ParsedMessage(malformed("\"bytes\" is not valid base64"));
    out.body = std::move(*decoded);
  }
  out.cmd = form->cmd;
  return out;
}

// The members of an envelope that is not JSON, as far as they can be told
// apart: each value is only delimited, not read, so that a call whose key
// is right still gets an answer when something else in it is wrong.
// Reading stops where the structure breaks; the members before that count.
class EnvelopeDelimiter {
 public:
  struct Members {
    // The value texts; the last member of a name counts, as with a parse.
    std::optional<std::string_view> key, cmd, args;
  };

  static Members read(std::string_view text) {
    EnvelopeDelimiter d(text);
    Members members;
    d.skip_space();
    if (!d.take('{')) return members;
    d.skip_space();
    if (d.take('}')) return members;
    while (true) {
      auto name_text = d.string_value();
      if (!name_text) return members;
      nlohmann::json name = parse_json(*name_text);
      if (!name.is_string()) return members;
      d.skip_space();
      if (!d.take(':')) return members;
      d.skip_space();
      auto value = d.value();
      if (!value) return members;
      const auto& n = name.get_ref<const std::string&>();
      if (n == "key") members.key = value;
      if (n == "cmd") members.cmd = value;
      if (n == "args") members.args = value;
      d.skip_space();
      if (!d.take(',')) return members;
      d.skip_space();
    }
  }

 private:
  explicit EnvelopeDelimiter(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Moves past the string that starts here; false when it does not end.
  bool skip_string() {
    if (!take('"')) return false;
    for (; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }
  std::optional<std::string_view> string_value() {
    std::size_t start = at_;
    if (!skip_string()) return std::nullopt;
    return text_.substr(start, at_ - start);
  }
  std::optional<std::string_view> value() {
    std::size_t start = at_;
    if (at_ >= text_.size()) return std::nullopt;
    char c = text_[at_];
    if (c == '"') return string_value();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (at_ < text_.size()) {
        char d = text_[at_];
        if (d == '"') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return text_.substr(start, at_ - start);
      }
      return std::nullopt;
    }
    while (at_ < text_.size() && std::string_view(",}] \t\n\r").find(text_[at_]) == std::string_view::npos) ++at_;
    if (at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A text that is not JSON: answered when it carries the process's key.
ParsedMessage parse_unreadable_message(std::string_view text, std::string_view invoke_key) {
  auto members = EnvelopeDelimiter::read(text);
  if (!members.key) return std::unexpected(std::nullopt);
  nlohmann::json key = parse_json(*members.key);
  if (!key.is_string() || !key_equals(key.get_ref<const std::string&>(), invoke_key))
    return std::unexpected(std::nullopt);
  if (!members.cmd || !parse_json(*members.cmd).is_string()) return malformed("\"cmd\" must be a string");
  if (members.args && parse_json(*members.args).is_discarded()) return malformed("\"args\" is not valid JSON");
  return malformed("not valid JSON");
}

}  // namespace

ParsedMessage parse_page_message(const PageMessageText& page_message, std::string_view invoke_key) {
  if (auto message = parse_page_api_form(page_message, invoke_key)) return std::move(*message);
  std::string_view text = page_message.text();
  nlohmann::json message = parse_json(text);
  if (message.is_discarded()) return parse_unreadable_message(text, invoke_key);
  if (!message.is_object()) return std::unexpected(std::nullopt);
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || !key_equals(key->get_ref<const std::string&>(), invoke_key))
    return std::unexpected(std::nullopt);

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return malformed("\"cmd\" must be a string");
  PageMessage out;
  out.cmd = cmd->get<std::string>();

  auto args = message.find("args");
  auto bytes = message.find("bytes");
  if (args != message.end() && bytes != message.end()) return malformed("both \"args\" and \"bytes\"");
  if (bytes != message.end()) {
    if (!bytes->is_string()) return malformed("\"bytes\" must be a base64 string");
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return malformed("\"bytes\" is not valid base64");
    out.body = std::move(*decoded);
  } else if (args == message.end()) {
    out.body = nlohmann::json::object();
  } else {
    if (!args->is_object()) return malformed("\"args\" must be an object");
    out.body = std::move(*args);
  }
  return out;
}

}  // namespace dorvo::frame::detail
