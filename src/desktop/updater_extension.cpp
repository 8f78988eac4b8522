// The updater's page operations: check, download (progress on a channel), install, both in one,
// and releasing an offer. The network, signature and file work is the updater library's and blocks,
// so each call runs on a thread of the extension's TaskThreads and answers from there; the UI thread
// only looks up. When the shell drops its operations, running checks and downloads are cancelled and
// their threads joined.
//
// An offer is a resource of the page that asked for it: another page, or the same window after a
// reload, cannot use or release it. Only a download that verified leaves something to install.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "desktop/shell.hpp"
#include "updater/task_threads.hpp"
#include "updater/updater.hpp"

namespace brackmoor::desktop {

namespace {

using namespace std::chrono_literals;

struct Offer {
  std::weak_ptr<Outbox> owner;
  updater::Update update;
  std::stop_source stop;  // released: a running download ends
  std::mutex m;
  // `m` guards the two below.
  bool downloading = false;
  std::optional<updater::VerifiedUpdate> verified;
};

struct Offers {
  std::mutex m;
  // `m` guards the table and the counter.
  std::map<std::uint64_t, std::shared_ptr<Offer>> table;
  std::uint64_t next = 1;

  std::uint64_t add(std::shared_ptr<Offer> offer) {
    std::lock_guard lock(m);
    // Offers of pages that are gone go with them.
    std::erase_if(table, [](const auto& e) {
      auto owner = e.second->owner.lock();
      return !owner || owner->closed();
    });
    std::uint64_t rid = next++;
    table[rid] = std::move(offer);
    return rid;
  }
  outcome<std::shared_ptr<Offer>> find(const OpCall& call) {
    if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned()) return fail("invalid update handle");
    std::lock_guard lock(m);
    auto it = table.find(call.args["rid"].get<std::uint64_t>());
    if (it == table.end() || it->second->owner.lock() != call.sender.outbox) return fail("update not found");
    return it->second;
  }
  void remove(std::uint64_t rid) {
    std::lock_guard lock(m);
    table.erase(rid);
  }
};

std::chrono::milliseconds timeout_of(const json& args, std::chrono::milliseconds fallback) {
  if (!args.contains("timeout") || !args["timeout"].is_number() || args["timeout"].get<double>() <= 0) return fallback;
  return std::chrono::milliseconds(static_cast<std::int64_t>(args["timeout"].get<double>()));
}

json offer_json(std::uint64_t rid, const updater::Update& u) {
  return json{{"rid", rid},
              {"version", u.version},
              {"currentVersion", u.current_version},
              {"body", u.notes ? json(*u.notes) : json(nullptr)},
              {"date", u.pub_date ? json(*u.pub_date) : json(nullptr)}};
}

// The page's progress events: Started (with the announced length, when there is one), one Progress
// per received chunk with its length, Finished.
json event_json(const updater::DownloadEvent& e) {
  using Kind = updater::DownloadEvent::Kind;
  switch (e.kind) {
    case Kind::Started: {
      json data = json::object();
      if (e.content_length) data["contentLength"] = *e.content_length;
      return json{{"event", "Started"}, {"data", data}};
    }
    case Kind::Progress:
      return json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case Kind::Finished:
      break;
  }
  return json{{"event", "Finished"}};
}

outcome<void> download(const std::shared_ptr<Offer>& offer, const std::shared_ptr<Channel>& events,
                       std::chrono::milliseconds timeout, std::stop_token shutdown) {
  {
    std::lock_guard lock(offer->m);
    if (offer->downloading) return fail("the update is already being downloaded");
    offer->downloading = true;
    offer->verified.reset();
  }
  std::stop_callback stop_on_shutdown(shutdown, [&] { offer->stop.request_stop(); });
  auto verified = updater::download(
      updater::compiled_settings(), offer->update,
      [&](const updater::DownloadEvent& e) {
        // Nobody is watching any more: stop rather than fetch for a closed page.
        if (!events->send_json(event_json(e))) offer->stop.request_stop();
      },
      timeout, offer->stop.get_token());
  std::lock_guard lock(offer->m);
  offer->downloading = false;
  if (!verified) return std::move(verified).take_failure();
  offer->verified.emplace(std::move(*verified));
  return {};
}

outcome<void> install(const std::shared_ptr<Offer>& offer, const std::function<outcome<std::filesystem::path>()>& target) {
  std::lock_guard lock(offer->m);
  if (offer->downloading) return fail("the update is still being downloaded");
  if (!offer->verified) return fail("the update has not been downloaded");
  BM_TRY(auto path, target ? target() : updater::running_executable());
  return updater::install(*offer->verified, path);
}

using Work = std::function<outcome<json>(std::stop_token)>;

// Runs `work` on a thread of `threads` and answers with what it returns.
void off_ui_thread(updater::TaskThreads& threads, OpCall& call, Work work) {
  threads.start([work = std::move(work), answer = std::move(call.answer)](std::stop_token stop) {
    try {
      answer(work(stop));
    } catch (const std::exception& e) {
      answer(fail(std::string("internal error: ") + e.what()));
    }
  });
}

outcome<std::shared_ptr<Channel>> event_channel(const OpCall& call) {
  std::shared_ptr<Channel> channel =
      call.args.contains("onEvent") ? page_channel_resolver(call.sender.outbox)(call.args["onEvent"]) : nullptr;
  if (!channel) return fail("updater.download: `onEvent` must be a channel");
  return channel;
}

}  // namespace

void add_updater_extension(Shell& shell) {
  auto offers = std::make_shared<Offers>();
  auto target = shell.install_target();
  // Held by the operations alone (never by a task), so it goes, joining its threads, with the shell.
  auto threads = std::make_shared<updater::TaskThreads>();

  shell.add_operation("updater.check", [offers, threads](OpCall call) {
    auto timeout = timeout_of(call.args, 30s);
    std::weak_ptr<Outbox> owner = call.sender.outbox;
    off_ui_thread(*threads, call, [offers, timeout, owner](std::stop_token stop) -> outcome<json> {
      BM_TRY(auto found, updater::check(updater::compiled_settings(), timeout, stop));
      if (!found) return json(nullptr);
      auto offer = std::make_shared<Offer>();
      offer->owner = owner;
      offer->update = std::move(*found);
      std::uint64_t rid = offers->add(offer);
      return offer_json(rid, offer->update);
    });
  });

  shell.add_operation("updater.download", [offers, threads](OpCall call) {
    auto offer = offers->find(call);
    if (!offer) return call.answer(std::move(offer).take_failure());
    auto events = event_channel(call);
    if (!events) return call.answer(std::move(events).take_failure());
    auto timeout = timeout_of(call.args, 900s);
    off_ui_thread(*threads, call, [offer = *offer, events = *events, timeout](std::stop_token stop) -> outcome<json> {
      BM_CHECK(download(offer, events, timeout, stop));
      return json(nullptr);
    });
  });

  shell.add_operation("updater.install", [offers, threads, target](OpCall call) {
    auto offer = offers->find(call);
    if (!offer) return call.answer(std::move(offer).take_failure());
    off_ui_thread(*threads, call, [offer = *offer, target](std::stop_token) -> outcome<json> {
      BM_CHECK(install(offer, target));
      return json(nullptr);
    });
  });

  shell.add_operation("updater.download_and_install", [offers, threads, target](OpCall call) {
    auto offer = offers->find(call);
    if (!offer) return call.answer(std::move(offer).take_failure());
    auto events = event_channel(call);
    if (!events) return call.answer(std::move(events).take_failure());
    auto timeout = timeout_of(call.args, 900s);
    auto work = [offer = *offer, events = *events, timeout, target](std::stop_token stop) -> outcome<json> {
      BM_CHECK(download(offer, events, timeout, stop));
      BM_CHECK(install(offer, target));
      return json(nullptr);
    };
    off_ui_thread(*threads, call, std::move(work));
  });

  shell.add_operation("resources.close", [offers](OpCall call) {
    auto offer = offers->find(call);
    if (!offer) return call.answer(std::move(offer).take_failure());
    (*offer)->stop.request_stop();
    offers->remove(call.args["rid"].get<std::uint64_t>());
    call.answer(json(nullptr));
  });
}

}  // namespace brackmoor::desktop
