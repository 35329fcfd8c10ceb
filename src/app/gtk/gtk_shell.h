// The shell on GTK 3: the GTK main loop is the UI thread.
#pragma once

#include <memory>

#include "app/runtime.h"
#include "app/shell.h"

namespace velnor::app {

// Initialises GTK; nullptr (with the reason in `error`) when there is no display.
std::unique_ptr<Shell> make_gtk_shell(Runtime& runtime, std::string& error);

}  // namespace velnor::app
