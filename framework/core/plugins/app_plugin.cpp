// plugin:app — what the page may ask about the application.
#include "table_plugin.h"

namespace dorvo::frame::detail {

std::unique_ptr<Plugin> make_app_plugin() {
  auto null_answer = [](Invoke& invoke) { invoke.resolve(nullptr); };
  return std::make_unique<TablePlugin>(
      "app", TablePlugin::Table{
                 {"version", [](Invoke& invoke) { invoke.resolve(invoke.app().config().version); }},
                 {"name", [](Invoke& invoke) { invoke.resolve(invoke.app().config().product_name); }},
                 {"frame_version", [](Invoke& invoke) { invoke.resolve(std::string(FRAMEWORK_VERSION)); }},
                 {"identifier", [](Invoke& invoke) { invoke.resolve(invoke.app().config().identifier); }},
                 // A development build on Linux comes from no bundle.
                 {"bundle_type", null_answer},
                 // Listeners of app-level page events: nothing to register
                 // on this platform, so accepted and forgotten.
                 {"register_listener", null_answer},
                 {"remove_listener", null_answer},
                 {"supports_multiple_windows", [](Invoke& invoke) { invoke.resolve(true); }},
             });
}

}  // namespace dorvo::frame::detail
