/*
 * Binds three commands to the shared audio session state: one prepares a loopback link, one
 * releases its session and one reads the session's last failure.
 */
#include "commands/command_handlers.h"
#include "commands/media/media_states.h"

namespace velnor::commands {

using media::ExtensionAudioMediaState;

void register_media_commands(HandlerTable& table) {
  table.bind("extension_prepare_audio_media_url", [](CommandCall& call) -> CommandResult {
    auto access = net::extension_network_access_from_json(call.args.at("networkAccess"));
    if (!access) return error(access.error());  // the record check has refused it already
    // The monotonic time ages the session and the wall time dates the expiry in the reply, so the
    // order of the two arguments matters.
    const auto& clock = *call.app.platform().clock;
    auto prepared = media::prepare_audio_media_url(call.app.state<ExtensionAudioMediaState>(),
                                                   call.get<std::string>("url"), *access, clock.monotonic_ms(),
                                                   clock.now_ms());
    if (!prepared) return Err<json>{net::serialize_extension_network_error(prepared.error())};
    return media::to_json(*prepared);
  });
  table.bind("extension_release_audio_media_url", [](CommandCall& call) -> CommandResult {
    // Releasing an id that is unknown or already gone also succeeds with null.
    call.app.state<ExtensionAudioMediaState>().release_audio_session(call.get<std::string>("id"));
    return json(nullptr);
  });
  table.bind("extension_get_audio_media_error", [](CommandCall& call) -> CommandResult {
    auto failure = call.app.state<ExtensionAudioMediaState>().audio_session_error(call.get<std::string>("id"));
    // Null stands both for a session without a failure and for an id that is no longer in the
    // table.
    if (!failure) return json(nullptr);
    return net::serialize_extension_network_error(*failure);
  });
}

}  // namespace velnor::commands
