// The one entry of every page command of the shell.
#pragma once

#include "framework/invoke.h"
#include "framework/window.h"

namespace dorvo::shell {

// Handles the call when its name is one of the shell's commands (matched
// exactly, byte for byte) and answers it, at once or from a task; returns
// false, with nothing decoded or answered, for any other name.
bool invoke_dispatch(frame::Invoke& call);

// True only for the main window showing an https page on the host of the
// built-in panel address (ports, paths and the rest not compared).
bool is_own_page(const frame::Window& window);
// The same check of the page that made `call`, as it was when the call was
// accepted: a task that runs later is not fooled by a navigation meanwhile.
bool is_own_page(const frame::Invoke& call);

}  // namespace dorvo::shell
