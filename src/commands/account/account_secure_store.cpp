/*
 * Reads, writes and clears two kinds of account secret in the credential store, with one set of
 * functions driven by a kind record. Each command handler checks the calling window, takes its
 * arguments and hands the store work to the blocking pool, whose task sends the reply. The store
 * functions all go through open_entry, which validates the namespace and builds the user name
 * before the store is touched. Failures travel back as finished message text, and exceptions
 * thrown by a task are turned into the same kind of error reply.
 */
#include "commands/account/account_secure_store.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "commands/command_handlers.h"

namespace velnor::commands::account {

namespace {

constexpr const char* kMainOnly = "account secure token is only available from the main window";
constexpr const char* kInvalidNamespace = "account secure token namespace is invalid";
constexpr const char* kNoStore = "Credential store unavailable: no Secret Service is reachable";

// The ranges in the default branch cover tab to carriage return and the spaces 0x2000 to 0x200A.
// The zero-width space 0x200B lies just outside, so text made of it does not count as blank.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

// Decodes one UTF-8 sequence at `i`; an ill-formed byte counts as a
// non-blank character of its own.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = byte(i);
  // The high bits of the lead byte give the sequence length: 0xE3 shifted right by 4 is 0xE, hence
  // 3 bytes. A stray continuation byte such as 0x80 fits no case and gets 0.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    // 0xFFFD is not in the white space list, so ill-formed input makes the text non-blank. Only
    // one byte is skipped, which lets decoding resume at the next byte.
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte. For E3 80 80 it is 0xFF >> 4 = 0x0F, leaving
  // 3; two rounds of shifting by 6 give 0x3000, the ideographic space.
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

std::string user_name(const AccountSecretKind& kind, const std::string& ns) {
  return std::string(kind.user_prefix) + ns;
}

// Applies the namespace rule and "opens" the entry: the store is reached per
// operation, so opening fails only when there is no store at all.
Result<std::string> open_entry(platform::SecretStore* store, const AccountSecretKind& kind, const std::string& ns) {
  // The namespace is checked before the store, so a bad namespace gives the same message whether
  // or not a store exists.
  if (!check_account_namespace(ns)) return fail(kInvalidNamespace);
  if (!store) return fail("failed to open " + std::string(kind.storage_noun) + ": " + kNoStore);
  return user_name(kind, ns);
}

std::string prefixed(std::string_view verb, const AccountSecretKind& kind, const std::string& detail) {
  return "failed to " + std::string(verb) + " " + std::string(kind.noun) + ": " + detail;
}

// Runs `work` on the blocking pool and answers through `reply`; a task that
// throws answers "{noun} {what} task failed: " and the exception's text.
void run_blocking(CommandCall& call, ReplyChannel reply, const AccountSecretKind& kind, std::string_view what,
                  std::function<CommandResult()> work) {
  auto task_failed = std::string(kind.noun) + " " + std::string(what) + " task failed: ";
  // The reply is shared because two places may need it: the task once it runs, and the outer catch
  // if the task could not be handed over.
  auto shared_reply = std::make_shared<ReplyChannel>(std::move(reply));
  try {
    call.app.runtime().spawn_blocking([work = std::move(work), shared_reply, task_failed]() {
      // The inner lambda turns an exception into a result, so the reply is sent from one place,
      // after the try block has ended.
      CommandResult result = [&]() -> CommandResult {
        try {
          return work();
        } catch (const std::exception& e) {
          return error(task_failed + e.what());
        } catch (...) {
          return error(task_failed + "unknown failure");
        }
      }();
      (*shared_reply)(std::move(result));
    });
  } catch (const std::exception& e) {
    (*shared_reply)(error(task_failed + e.what()));
  }
}

void bind_kind(HandlerTable& table, const AccountSecretKind& kind, std::string_view get_name, std::string_view set_name,
               std::string_view clear_name) {
  // The handlers keep this pointer for as long as the table holds them, so the kind must outlive
  // the table. The constants passed at registration have static storage and do.
  const AccountSecretKind* k = &kind;
  table.bind_deferred(get_name, [k](CommandCall& call, ReplyChannel reply) {
    if (call.caller != "main") return reply(error(kMainOnly));
    // Arguments and the store pointer are taken out before the task starts. The task captures
    // copies of them and not the call, which is only a reference here.
    auto ns = call.get<std::string>("namespace");
    platform::SecretStore* store = call.app.platform().secrets;
    run_blocking(call, std::move(reply), *k, "read", [store, k, ns]() -> CommandResult {
      auto value = read_account_secret(store, *k, ns);
      if (!value) return error(value.error());
      // A missing entry is answered with null, which the caller can tell apart from a failed read,
      // answered as an error.
      return *value ? json(**value) : json(nullptr);
    });
  });
  table.bind_deferred(set_name, [k](CommandCall& call, ReplyChannel reply) {
    if (call.caller != "main") return reply(error(kMainOnly));
    auto ns = call.get<std::string>("namespace");
    // The argument's name depends on the kind: "token" for the session token, "ticket" for the web
    // login ticket.
    auto value = call.get<std::string>(k->value_key);
    // Blank values are stopped here, before any task is started; write_account_secret has no such
    // check, so another caller would need its own.
    if (is_blank_text(value)) return reply(error(std::string(k->noun) + " cannot be empty"));
    platform::SecretStore* store = call.app.platform().secrets;
    run_blocking(call, std::move(reply), *k, "write", [store, k, ns, value]() -> CommandResult {
      if (auto written = write_account_secret(store, *k, ns, value); !written) return error(written.error());
      return json(nullptr);
    });
  });
  table.bind_deferred(clear_name, [k](CommandCall& call, ReplyChannel reply) {
    if (call.caller != "main") return reply(error(kMainOnly));
    auto ns = call.get<std::string>("namespace");
    platform::SecretStore* store = call.app.platform().secrets;
    run_blocking(call, std::move(reply), *k, "clear", [store, k, ns]() -> CommandResult {
      if (auto cleared = clear_account_secret(store, *k, ns); !cleared) return error(cleared.error());
      return json(nullptr);
    });
  });
}

}  // namespace

bool check_account_namespace(std::string_view ns) {
  // The length is counted in bytes, which equals characters for accepted input because the loop
  // below admits ASCII only. Both limits are inclusive: 16 and 128 pass, 15 and 129 do not.
  if (ns.size() < 16 || ns.size() > 128) return false;
  for (char c : ns) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_blank_text(std::string_view utf8) {
  // The loop has no step of its own: next_code_point moves i forward by at least one byte each
  // time, also on ill-formed input, so it ends.
  for (size_t i = 0; i < utf8.size();) {
    if (!is_white_space(next_code_point(utf8, i))) return false;
  }
  return true;
}

// There are three outcomes: an error, a success holding a value, and a success holding nullopt.
// Callers have to test both layers before using the text.
Result<std::optional<std::string>> read_account_secret(platform::SecretStore* store, const AccountSecretKind& kind,
                                                       const std::string& ns) {
  auto user = open_entry(store, kind, ns);
  if (!user) return fail(user.error());
  auto value = store->get(kAccountSecretService, *user);
  if (!value) return fail(prefixed("read", kind, value.error()));
  return *value;
}

Outcome<> write_account_secret(platform::SecretStore* store, const AccountSecretKind& kind, const std::string& ns,
                               const std::string& value) {
  auto user = open_entry(store, kind, ns);
  if (!user) return fail(user.error());
  // Store errors get the "failed to write" prefix here, whereas errors from open_entry are passed
  // on unchanged because they are already complete messages.
  if (auto stored = store->set(kAccountSecretService, *user, value); !stored) {
    return fail(prefixed("write", kind, stored.error()));
  }
  return ok_status();
}

Outcome<> clear_account_secret(platform::SecretStore* store, const AccountSecretKind& kind, const std::string& ns) {
  auto user = open_entry(store, kind, ns);
  if (!user) return fail(user.error());
  // The entry is addressed by the same service and user name that writing uses, so clearing one
  // kind leaves the other kind's entry in the same namespace alone.
  if (auto removed = store->remove(kAccountSecretService, *user); !removed) {
    return fail(prefixed("clear", kind, removed.error()));
  }
  return ok_status();
}

}  // namespace velnor::commands::account

namespace velnor::commands {

// Each kind gets its own three command names over the same handlers; a further kind needs a
// constant with static storage and one more call here.
void register_account_commands(HandlerTable& table) {
  using namespace account;
  bind_kind(table, kSessionToken, "account_secure_token_get", "account_secure_token_set", "account_secure_token_clear");
  bind_kind(table, kWebLoginTicket, "account_web_login_ticket_get", "account_web_login_ticket_set",
            "account_web_login_ticket_clear");
}

}  // namespace velnor::commands
