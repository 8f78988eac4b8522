// The application's entry: starts the desktop shell around one Backend and runs the GTK main loop
// until the last window closes. Only src/desktop/run.cpp defines it; src/main.cpp calls it.
#pragma once

namespace brackmoor {

int run(int argc, char** argv);

}  // namespace brackmoor
