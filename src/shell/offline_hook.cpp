#include "shell/offline_hook.h"

#include "shell/offline_page.h"

namespace dorvo::shell {

void install_offline_hook(const frame::Window& window, std::string title, std::string retry_address) {
  (void)window.set_builtin_error_page(frame::Toggle::Off);
  // The listener holds a handle of its own window; handles are weak, so
  // this keeps nothing alive.
  (void)window.on_navigation([window, title = std::move(title),
                              retry_address = std::move(retry_address)](const frame::NavigationResult& result) {
    show_offline_page(window, title, retry_address, result);
  });
}

void show_offline_page(const frame::Window& window, const std::string& title, const std::string& retry_address,
                       const frame::NavigationResult& result) {
  if (result.success) return;
  auto status = static_cast<int>(result.status);
  if (result.status == frame::WebErrorStatus::OperationCanceled) return;
  (void)window.load_html(offline_page_html(title, retry_address, status), OFFLINE_PAGE_ADDRESS);
}

}  // namespace dorvo::shell
