// The updater's page operations. The network and signature work lives in its own library; until it
// is part of the build, every operation answers that the updater is missing.
#include "desktop/shell.hpp"

namespace brackmoor::desktop {

void add_updater_extension(Shell& shell) {
  for (const char* name : {"updater.check", "updater.download", "updater.install", "updater.download_and_install",
                           "resources.close"})
    shell.add_operation(name, [](OpCall call) { call.answer(fail("the updater is not part of this build")); });
}

}  // namespace brackmoor::desktop
