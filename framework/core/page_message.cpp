#include "page_message.h"

#include <array>
#include <charconv>
#include <limits>
#include "text.h"

#include "invoke_key.h"

namespace dorvo::frame::detail {

namespace {

constexpr std::string_view MALFORMED_PREFIX = "malformed page message: ";

std::unexpected<std::optional<std::string>> malformed(std::string_view reason) {
  return std::unexpected(std::optional<std::string>(detail::cat(MALFORMED_PREFIX, reason)));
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
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return read_number(out);
    }
  }

  const char* p_;
  const char* end_;
  LongStringMembers* long_strings_;
};

// The args text as nlohmann's parser reads it; discarded when it is not
// one JSON value. Long strings go to `long_strings` when the fast reader
// takes the text; the general parse copies everything.
nlohmann::json parse_args(std::string_view text, LongStringMembers& long_strings) {
  if (auto value = ArgsReader(text, &long_strings).read_document()) return std::move(*value);
  long_strings.clear();
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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

}  // namespace

ParsedMessage parse_page_message(const PageMessageText& page_message, std::string_view invoke_key) {
  if (auto message = parse_page_api_form(page_message, invoke_key)) return std::move(*message);
  std::string_view text = page_message.text();
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
