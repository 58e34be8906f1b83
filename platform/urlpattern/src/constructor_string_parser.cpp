/*
 * Splits a whole pattern into component pattern strings with a state machine over leniently made
 * tokens. Where only a later separator tells which component the text belongs to, the machine
 * scans ahead, then rewinds to the component's start and reads it again in the right state.
 * Leaving a component copies its raw text and may fill skipped ones with defaults. The protocol
 * alone is compiled on the spot, because whether it can match a special scheme affects how the
 * rest is read.
 */
#include "constructor_string_parser.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "canonicalize.h"
#include "component.h"
#include "tokenizer.h"

namespace dorvo::urlpattern::detail {
namespace {

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// token_index_ walks the tokens and component_start_ marks where the current component began. A
// state change or rewind places token_index_ itself and sets token_increment_ to 0, so the new
// state sees its first token instead of stepping over it.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  std::expected<PatternInit, CompileError> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol: a relative pattern, starting with whichever
          // component its first character announces.
          rewind();
          // These tests look at the current token, hence the rewind first. "#x" enters Hash behind
          // the "#", and an empty input ends up as an empty pathname. End is then met a second
          // time, in the new state, which stores the text.
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          // No "@" came: there is no user name or password.
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Moving to Done stores the component that was still open when the input ended.
        change_state(State::Done, 0);
        break;
      }

      // Component boundaries never fall inside "{...}".
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      // Inside a group, separators are stepped over. A Close token goes on to the switch, where it
      // matches no separator.
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }

      switch (state_) {
        case State::Init:
          // This pass only finds out that there is a protocol. Its text is stored when the
          // Protocol state reaches the same ":" again.
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            // Must run before change_state, which moves component_start_ past the protocol text
            // that is read here.
            if (auto computed = compute_protocol_matches_special_scheme(); !computed) {
              return std::unexpected(computed.error());
            }
            // A special scheme has an authority even without "//".
            State next_state = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::Authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::Authority:
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // The depth keeps the colons of "[::1]:80" from starting a port: it is 1 inside the
          // brackets and back to 0 at the last ":".
          if (is_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            --hostname_ipv6_bracket_depth_;
          } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            // Skip 0 leaves the "/" in the pathname, while "?" and "#" are dropped with skip 1.
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done: break;
      }
      token_index_ += token_increment_;
    }

    // A host without a port means the default port; "*" must be written
    // out to allow any.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Init, Authority and Done have no text of their own, so nothing is stored on leaving them.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool is_one_of(State state, std::initializer_list<State> states) {
    for (const State s : states) {
      if (s == state) return true;
    }
    return false;
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* member = field(state_)) *member = make_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      // Skipping over components fills them in as empty, so that a later
      // component given alone does not leave the earlier ones as wildcards.
      using enum State;
      if (is_one_of(state_, {Protocol, Authority, Username, Password}) &&
          is_one_of(new_state, {Port, Pathname, Search, Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (is_one_of(state_, {Protocol, Authority, Username, Password, Hostname, Port}) &&
          is_one_of(new_state, {Search, Hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (is_one_of(state_, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) && new_state == Hash &&
          !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Looking past the end, as the test for two slashes may, yields the End token, whose empty value
  // equals no separator.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();  // the End token
  }

  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  bool is_search_prefix() const {
    // A plain "?" is tokenized as a modifier, so this catches the escaped "\?".
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    // A "?" modifier right after a group or wildcard is not a separator.
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }

  std::string make_component_string() const {
    // Token indexes are byte offsets into the input, so the slice keeps escapes and braces as
    // written. The current token is left out.
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }

  std::expected<void, CompileError> compute_protocol_matches_special_scheme() {
    const std::string text = make_component_string();
    // This compile is strict, so a protocol such as "http{s}?" ends the whole parse here with an
    // unsupported syntax error.
    auto protocol = CompiledComponent::compile(text, canonicalize_protocol, DEFAULT_OPTIONS);
    if (!protocol) {
      return std::unexpected(CompileError{protocol.error().reason + " in the protocol pattern \"" + text + "\""});
    }
    protocol_matches_special_scheme_ = protocol_matches_special_scheme(*protocol);
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  PatternInit result_;
  // Counts tokens, not bytes.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Can go below zero on a stray "]"; the Standard keeps counting then too.
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

std::expected<PatternInit, CompileError> parse_constructor_string(std::string_view input) {
  auto tokens = tokenize(input, TokenizePolicy::Lenient);
  if (!tokens) return std::unexpected(tokens.error());
  return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace dorvo::urlpattern::detail
