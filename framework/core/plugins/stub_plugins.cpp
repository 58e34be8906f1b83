// Plugins that exist by name only: every command is unknown.
#include "table_plugin.h"

namespace dorvo::frame::detail {

std::unique_ptr<Plugin> make_stub_plugin(std::string_view name) {
  return std::make_unique<TablePlugin>(std::string(name), TablePlugin::Table{});
}

}  // namespace dorvo::frame::detail
