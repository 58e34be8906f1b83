// Whether a call comes from the application's own panel page: the check
// that the window commands and the sign-in commands make first.
#pragma once

#include "framework/invoke.h"
#include "framework/window.h"

namespace dorvo::shell {

// True only for the main window showing an https page on the host of the
// built-in panel address (ports, paths and the rest not compared).
bool is_own_page(const frame::Window& window);
// The same check of the page that made `call`, as it was when the call was
// accepted: a task that runs later is not fooled by a navigation meanwhile.
bool is_own_page(const frame::Invoke& call);

}  // namespace dorvo::shell
