#include "plugins/local_command_server/forwarding.h"

#include <atomic>
#include <memory>

#include <asio/steady_timer.hpp>

#include "app/app_handle.h"
#include "support/json_limits.h"

namespace velnor::plugins::local_command {
namespace {

struct Pending {
  std::atomic<bool> settled{false};
  std::function<void(ForwardOutcome)> done;
  std::optional<asio::steady_timer> timer;
  uint64_t listener_id = 0;

  // The first completion wins; the others find it settled.
  bool settle() { return !settled.exchange(true); }
  void finish(ForwardOutcome outcome) {
    auto callback = std::move(done);
    callback(std::move(outcome));
  }
};

// Held by the reply listener only: if the listener is dropped unfired, the
// request learns that its channel closed.
struct ReplySender {
  std::shared_ptr<Pending> pending;
  bool sent = false;
  ~ReplySender() {
    if (!sent && pending->settle()) {
      if (pending->timer) pending->timer->cancel();
      pending->finish(ForwardOutcome{ForwardFailure::ChannelClosed, "Response channel closed", nullptr});
    }
  }
};

}  // namespace

json normalise_reply(const json& payload) {
  if (payload.is_string()) {
    json parsed = parse_outside_json_or_discarded(payload.get<std::string>());
    return parsed.is_discarded() ? json(nullptr) : parsed;
  }
  return payload;
}

Result<json> build_local_command_request(bus::CommandBusAuthState& auth, const std::string& request_id,
                                         const std::string& command_id, const json& args) {
  std::string proof = auth.request_proofs.issue(unix_now_ms(), bus::RequestProofRecord{std::string(kMainLabel), request_id, command_id, 0});
  return json{{"requestId", request_id}, {"id", command_id}, {"args", args}, {"requestProof", proof}};
}

void forward_to_main(const ServerState& state, const std::string& request_id, const std::string& command_id,
                     const json& args, std::function<void(ForwardOutcome)> done) {
  auto payload = build_local_command_request(*state.auth, request_id, command_id, args);
  if (!payload) {
    done(ForwardOutcome{ForwardFailure::ProofFailed, payload.error(), nullptr});
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  pending->timer.emplace(*state.io);
  app::AppHandle* app = state.app;
  auto sender = std::make_shared<ReplySender>();
  sender->pending = pending;
  // Registered before the emit, so that a quick reply cannot go unheard.
  pending->listener_id = app->listen_once(std::string(kResponseEventPrefix) + request_id,
                                          [sender](const json& reply) {
                                            sender->sent = true;
                                            // The timer is left to end on its own thread: it finds the
                                            // request settled (a timer is not shared across threads).
                                            if (!sender->pending->settle()) return;
                                            sender->pending->finish(ForwardOutcome{ForwardFailure::None, {}, normalise_reply(reply)});
                                          });
  sender.reset();
  auto emitted = app->emit_to(std::string(kMainLabel), std::string(kRequestEvent), *payload);
  if (!emitted) {
    if (!pending->settle()) return;
    app->remove_listener(pending->listener_id);
    pending->finish(ForwardOutcome{ForwardFailure::EmitFailed, emitted.error(), nullptr});
    return;
  }
  // Armed once the event is out: a short time-out cannot overtake a failed emit.
  // A reply that came first has settled already, and the timer's end finds nothing to do.
  pending->timer->expires_after(std::chrono::seconds(state.timeout_secs));
  pending->timer->async_wait([pending, app](const std::error_code& ec) {
    if (ec || !pending->settle()) return;
    app->remove_listener(pending->listener_id);
    pending->finish(ForwardOutcome{ForwardFailure::TimedOut, {}, nullptr});
  });
}

}  // namespace velnor::plugins::local_command
