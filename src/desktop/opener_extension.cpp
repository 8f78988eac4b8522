// The opener: hands an address to the system's default application, within the compiled-in scope.
#include "desktop/shell.hpp"

namespace brackmoor::desktop {

void add_opener_extension(Shell& shell) {
  shell.add_operation("opener.open_url", [](OpCall call) {
    Args args("opener.open_url", call.args);
    auto url = args.text("url");
    if (!url) return call.answer(std::move(url).take_failure());
    if (auto in_scope = check_opener_address(call.shell.context().config.permissions, *url); !in_scope)
      return call.answer(std::move(in_scope).take_failure());
    GError* err = nullptr;
    // The address goes to the launcher as one argument; no shell is involved.
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &err)) {
      std::string message = err ? err->message : "cannot open " + *url;
      g_clear_error(&err);
      return call.answer(fail(message));
    }
    call.answer(json(nullptr));
  });
}

}  // namespace brackmoor::desktop
