// Restarting the application. Exit is not offered to pages at all.
#include "desktop/shell.hpp"

namespace brackmoor::desktop {

void add_process_extension(Shell& shell) {
  shell.add_operation("process.restart", [](OpCall call) {
    call.answer(json(nullptr));
    call.shell.request_restart();
  });
}

}  // namespace brackmoor::desktop
