// The one entry of every page command of the shell.
#pragma once

#include "framework/invoke.h"
#include "framework/window.h"

namespace dorvo::shell {

// Handles the call when its name is one of the shell's commands (matched
// exactly, byte for byte) and answers it, at once or from a task; returns
// false, with nothing decoded or answered, for any other name.
bool invoke_dispatch(frame::Invoke& call);

}  // namespace dorvo::shell
