// A plugin as a table of commands keyed by their exact names.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app_core.h"

namespace dorvo::frame::detail {

class TablePlugin : public Plugin {
 public:
  using Command = std::function<void(Invoke&)>;
  using Table = std::map<std::string, Command, std::less<>>;

  TablePlugin(std::string name, Table commands) : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  bool handle(Invoke& invoke) override {
    auto it = commands_.find(invoke.name());
    if (it == commands_.end()) return false;
    it->second(invoke);
    return true;
  }

 private:
  std::string name_;
  Table commands_;
};

}  // namespace dorvo::frame::detail
