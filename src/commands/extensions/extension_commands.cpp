// The commands of extension packages and instance data folders. Every name
// that becomes a path segment is checked (origin/scope, localId, suffix,
// tempId), and every `path` an extension gives is resolved beneath its
// instance's folder; only the paths a user picked (inspect, install,
// appcast, scan, a replacement's source) are opened as given.
#include "commands/command_handlers.h"
#include "commands/extensions/confined_dir.h"
#include "commands/extensions/data_downloads.h"
#include "commands/extensions/instance_dirs.h"
#include "commands/extensions/package_install.h"
#include "commands/extensions/plugin_layout.h"
#include "paths/dir_size.h"
#include "support/text.h"

namespace velnor::commands {
namespace {

using extensions::ConfinedDir;
using extensions::InstanceAddress;

// Takes the three parts as the call gives them and checks nothing; a bad name is refused by
// instance_dir, whose error the callers pass on. The key names are parameters because the copy
// command reads two addresses from one call.
InstanceAddress address_of(const CommandCall& call, const char* origin = "origin", const char* local_id = "localId",
                           const char* suffix = "suffix") {
  return {call.get<std::string>(origin), call.get<std::string>(local_id), call.get<std::string>(suffix)};
}

// The instance's data folder; created when `create`.
Result<ConfinedDir> instance_folder(const InstanceAddress& address, bool create) {
  auto dir = extensions::instance_dir(address);
  if (!dir) return fail(dir.error());
  return ConfinedDir::open(*dir, create);
}

// Gives the bytes as an array of numbers from 0 to 255. The loop variable is unsigned so that the
// byte 0xFF becomes 255; through a signed char it would become -1.
json bytes_json(const std::string& data) {
  json out = json::array();
  for (unsigned char c : data) out.push_back(c);
  return out;
}

// The reverse of bytes_json: 200 in the array becomes the byte 0xC8. The elements are expected to
// be integers from 0 to 255.
std::string bytes_of(const json& array) {
  std::string out;
  out.reserve(array.size());
  for (const auto& b : array) out.push_back(static_cast<char>(b.get<int>()));
  return out;
}

// Passes a read failure on, and refuses content that sanitising would change instead of answering
// an altered text. The name in `what` is used for the message alone.
CommandResult text_json(Result<std::string> content, std::string_view what) {
  if (!content) return error(content.error());
  if (text::sanitize_utf8(*content) != *content) return error(std::string(what) + " is not valid UTF-8 text");
  return json(std::move(*content));
}

// A command without a result of its own answers null on success, so the caller tells success from
// failure by the error.
CommandResult done(const Outcome<>& outcome) {
  if (!outcome) return error(outcome.error());
  return json(nullptr);
}

// Runs `op` on the instance folder; answers the folder's failure first.
template <class Op>
CommandResult with_instance(CommandCall& call, bool create, Op op) {
  // The folder lives in this frame and `op` gets a reference to it, so `op` must finish its work
  // before it returns and must not keep the reference. This is also why the handlers below can
  // capture by reference.
  auto folder = instance_folder(address_of(call), create);
  if (!folder) return error(folder.error());
  return op(*folder);
}

// Writing and creating a directory pass true for `create`, so they work in an instance that has no
// data folder yet. Reading, listing, renaming, copying and deleting pass false, so that asking
// about an instance does not leave an empty folder behind.
void register_file_commands(HandlerTable& table) {
  table.bind("extension_file_read", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) -> CommandResult {
      auto data = dir.read(call.get<std::string>("path"));
      if (!data) return error(data.error());
      return bytes_json(*data);
    });
  });
  table.bind("extension_file_read_text", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) {
      // The path is kept in a variable because it is needed twice: for the read and as the name in
      // the message about invalid text.
      auto path = call.get<std::string>("path");
      return text_json(dir.read(path), path);
    });
  });
  table.bind("extension_file_write", [](CommandCall& call) {
    return with_instance(call, true, [&](const ConfinedDir& dir) {
      return done(dir.write(call.get<std::string>("path"), bytes_of(call.args.at("data"))));
    });
  });
  table.bind("extension_file_write_text", [](CommandCall& call) {
    return with_instance(call, true, [&](const ConfinedDir& dir) {
      return done(dir.write(call.get<std::string>("path"), call.get<std::string>("text")));
    });
  });
  table.bind("extension_file_read_directory", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) -> CommandResult {
      auto entries = dir.list(call.get<std::string>("path"));
      if (!entries) return error(entries.error());
      json out = json::array();
      // An entry is answered as the pair [name, type], with the type as the number of its enum
      // value. Renumbering that enum would change what callers receive.
      for (const auto& [name, type] : *entries) out.push_back(json::array({name, static_cast<int>(type)}));
      return out;
    });
  });
  table.bind("extension_file_create_directory", [](CommandCall& call) {
    return with_instance(call, true, [&](const ConfinedDir& dir) {
      return done(dir.create_directories(call.get<std::string>("path")));
    });
  });
  table.bind("extension_file_rename", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) {
      // A missing "overwrite" counts as false, so replacing an existing target has to be asked
      // for.
      return done(dir.rename(call.get<std::string>("source"), call.get<std::string>("target"),
                             call.opt<bool>("overwrite").value_or(false)));
    });
  });
  table.bind("extension_file_copy", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) {
      return done(dir.copy(call.get<std::string>("source"), call.get<std::string>("target"),
                           call.opt<bool>("overwrite").value_or(false)));
    });
  });
  table.bind("extension_file_delete", [](CommandCall& call) {
    return with_instance(call, false, [&](const ConfinedDir& dir) -> CommandResult {
      auto path = call.get<std::string>("path");
      // Without "useTrash" the entry is removed directly. "recursive" is read in this branch alone
      // and has no effect on a move to the trash.
      if (!call.opt<bool>("useTrash").value_or(false)) {
        return done(dir.remove(path, call.opt<bool>("recursive").value_or(false)));
      }
      // The entry is looked up beneath the folder first, so the trash only
      // ever receives something inside it.
      auto entry = dir.stat(path);
      if (!entry) return error(entry.error());
      // A missing entry is not an error of stat, which reports it through `exists`, so it needs a
      // test of its own here.
      if (!entry->exists) return error("Failed to delete \"" + path + "\": No such file or directory");
      // The trash takes a full path and not a name beneath an open folder, so the relative path
      // has to be resolved first.
      auto resolved = dir.resolve(path);
      if (!resolved) return error(resolved.error());
      // A path may resolve to the data folder itself. Moving that would take the whole instance's
      // data along; extension_clear_data_dir is the command for that.
      if (*resolved == dir.root()) return error("Failed to delete \"" + path + "\": the data folder itself cannot be deleted");
      // The pointer is null on a platform without a trash. The command then fails and does not
      // fall back to deleting for good, which the caller did not ask for.
      platform::Trash* trash = call.app.platform().trash;
      if (!trash) return error("Failed to move " + resolved->string() + " to the trash: no trash on this platform");
      return done(trash->move_to_trash(resolved->string()));
    });
  });
}

void register_data_path_commands(HandlerTable& table) {
  table.bind("extension_resolve_data_path", [](CommandCall& call) {
    // Opened with `create`, so the folder exists by the time the caller gets a full path inside
    // it.
    return with_instance(call, true, [&](const ConfinedDir& dir) -> CommandResult {
      auto resolved = dir.resolve(call.get<std::string>("path"));
      if (!resolved) return error(resolved.error());
      return json(resolved->string());
    });
  });
  table.bind("extension_stat_data_path", [](CommandCall& call) -> CommandResult {
    auto dir = extensions::instance_dir(address_of(call));
    if (!dir) return error(dir.error());
    // Keeps its default values when the folder cannot be opened, so a question about an instance
    // without data gets an ordinary answer and not an error.
    extensions::EntryStat entry;
    if (auto folder = ConfinedDir::open(*dir, false)) {
      auto found = folder->stat(call.get<std::string>("path"));
      if (!found) return error(found.error());
      entry = *found;
    } else if (auto checked = extensions::split_relative_path(call.get<std::string>("path")); !checked) {
      return error(checked.error());
    }
    json out = json::object();
    out["exists"] = entry.exists;
    out["type"] = static_cast<int>(entry.type);
    out["size"] = entry.size;
    out["ctime"] = entry.ctime_ms;
    out["mtime"] = entry.mtime_ms;
    // The same value as "mtime" under a second key; the two must stay equal.
    out["modifiedMs"] = entry.mtime_ms;
    return out;
  });
  table.bind("extension_data_path_size", [](CommandCall& call) -> CommandResult {
    auto dir = extensions::instance_dir(address_of(call));
    if (!dir) return error(dir.error());
    auto path = call.get<std::string>("path");
    // Checked before the folder is opened, because a folder that cannot be opened counts as size 0
    // and would otherwise hide a malformed path.
    if (auto checked = extensions::split_relative_path(path); !checked) return error(checked.error());
    auto folder = ConfinedDir::open(*dir, false);
    return json(folder ? folder->size(path) : 0);
  });
  table.bind("extension_data_dir_size", [](CommandCall& call) -> CommandResult {
    auto dir = extensions::instance_dir(address_of(call));
    if (!dir) return error(dir.error());
    return json(storage::dir_size_recursive(*dir));
  });
  table.bind("extension_all_data_size", [](CommandCall&) -> CommandResult {
    auto dir = extensions::instances_dir();
    if (!dir) return error(dir.error());
    return json(storage::dir_size_recursive(*dir));
  });
  table.bind("extension_list_dirs", [](CommandCall&) -> CommandResult {
    auto dirs = extensions::list_instance_dirs();
    if (!dirs) return error(dirs.error());
    json out = json::array();
    // One object per instance folder, in the order list_instance_dirs gives: sorted by origin,
    // then localId, then suffix.
    for (const auto& [address, size] : *dirs) {
      json item = json::object();
      item["origin"] = address.origin;
      item["localId"] = address.local_id;
      item["suffix"] = address.suffix;
      item["dataSize"] = size;
      out.push_back(std::move(item));
    }
    return out;
  });
  table.bind("extension_clear_data_dir", [](CommandCall& call) -> CommandResult {
    auto dir = extensions::instance_dir(address_of(call));
    if (!dir) return error(dir.error());
    // Discards the folder itself along with its content. A later write creates it again, since the
    // writing commands open it with `create`.
    return done(extensions::discard_folder(*dir));
  });
  table.bind("extension_copy_instance_data_dir", [](CommandCall& call) -> CommandResult {
    // Both addresses come from the same call, so the keys carry "from" and "to" in place of the
    // default names.
    return done(extensions::copy_instance_dir(address_of(call, "fromOrigin", "fromLocalId", "fromSuffix"),
                                              address_of(call, "toOrigin", "toLocalId", "toSuffix")));
  });
  table.bind("extension_replace_data_file_from_path", [](CommandCall& call) {
    return with_instance(call, true, [&](const ConfinedDir& dir) {
      return done(dir.write_from_file(call.get<std::string>("targetPath"), call.get<std::string>("sourcePath")));
    });
  });
}

// Installing takes two calls: extension_install_from_file, or extension_fetch_to_temp for a
// download, unpacks the package into a temporary folder, and extension_finalize_install then names
// that folder by its tempId. The handlers that deal with temporary folders hold the same
// InstallFolders, so they must be given one shared object and not one each.
void register_package_commands(HandlerTable& table, std::shared_ptr<extensions::InstallFolders> folders) {
  table.bind("extension_inspect_package_file", [](CommandCall& call) -> CommandResult {
    auto info = extensions::inspect_package_file(call.get<std::string>("path"));
    if (!info) return error(info.error());
    return extensions::to_json(*info);
  });
  table.bind("extension_install_from_file", [folders](CommandCall& call) -> CommandResult {
    auto temp = extensions::install_package_file(call.get<std::string>("path"), *folders);
    if (!temp) return error(temp.error());
    return extensions::to_json(*temp);
  });
  table.bind("extension_finalize_install", [folders](CommandCall& call) -> CommandResult {
    // "isUpdate" is read as a required argument, unlike the optional flags of the file commands,
    // so the caller has to state which kind of install it finalizes.
    return done(extensions::finalize_install(call.get<std::string>("tempId"), call.get<std::string>("scope"),
                                             call.get<std::string>("localId"), call.get<bool>("isUpdate"), *folders));
  });
  table.bind("extension_remove", [](CommandCall& call) -> CommandResult {
    return done(extensions::remove_extension(call.get<std::string>("origin"), call.get<std::string>("localId")));
  });
  table.bind("extension_cleanup_temp_dirs", [folders](CommandCall&) -> CommandResult {
    return done(extensions::cleanup_temp_dirs(*folders));
  });
  table.bind("extension_read_external", [](CommandCall& call) -> CommandResult {
    auto file = call.get<std::string>("fileName");
    // The file name is passed a second time as the name for the message about invalid text.
    return text_json(extensions::read_extension_file(call.get<std::string>("scope"), call.get<std::string>("localId"), file), file);
  });
  table.bind("extension_read_external_bytes", [](CommandCall& call) -> CommandResult {
    auto data = extensions::read_extension_file(call.get<std::string>("scope"), call.get<std::string>("localId"),
                                                call.get<std::string>("fileName"));
    // No UTF-8 check here, unlike extension_read_external, so binary files can be read as well.
    if (!data) return error(data.error());
    return bytes_json(*data);
  });
  table.bind("extension_scan_local_dir", [](CommandCall& call) -> CommandResult {
    auto names = extensions::scan_package_dir(call.get<std::string>("dir"));
    if (!names) return error(names.error());
    return json(*names);
  });
  table.bind("extension_read_local_appcast", [](CommandCall& call) -> CommandResult {
    auto path = call.get<std::string>("path");
    return text_json(extensions::read_local_appcast(path), path);
  });
}

// The sender holds a reference to the app and is called from download threads, so the app has to
// outlive the downloads that were given one.
extensions::EventSender events_of(app::AppHandle& app) {
  return [&app](const std::string& event, const json& payload) { app.emit(event, payload); };
}

// One DataDownloads serves all four commands, because pause and cancel find a running download by
// its taskId in the object that started it. The two downloading commands are deferred: the handler
// returns once the thread is started, and the thread replies when the work ends. Fetching a
// package takes no taskId, so these commands give no way to pause it.
void register_download_commands(HandlerTable& table, std::shared_ptr<extensions::InstallFolders> folders) {
  auto downloads = std::make_shared<extensions::DataDownloads>();
  // Answers nothing for a valid record and the parser's message otherwise. The download handler
  // below dereferences the result of the same parse without a test, so it relies on this check
  // having run before it.
  table.bind_record_check("ExtensionNetworkAccess", [](const json& value) -> std::optional<std::string> {
    auto access = net::extension_network_access_from_json(value);
    if (access) return std::nullopt;
    return access.error();
  });
  table.bind_deferred("extension_download_data_file", [downloads](CommandCall& call, ReplyChannel reply) {
    // Everything is copied out of the call here, because the thread goes on after the handler has
    // returned. The values are positional and must follow the order of DataFileDownload's fields.
    extensions::DataFileDownload request{address_of(call),
                                         call.get<std::string>("downloadUrl"),
                                         call.get<std::string>("targetPath"),
                                         call.get<std::string>("taskId"),
                                         call.opt<std::string>("accept"),
                                         *net::extension_network_access_from_json(call.args.at("networkAccess"))};
    // The thread gets a plain pointer on purpose. If it shared ownership, it could be the last
    // owner and run the destructor, which waits for running work, and so would wait for itself.
    // The pointer stays valid because that same wait keeps the object alive until the work is
    // done.
    downloads->run_detached([downloads = downloads.get(), request, send = events_of(call.app), reply] {
      auto file = downloads->download_data_file(request, send);
      // The error is already JSON, either a message string or the record of a policy refusal, so
      // it is handed on as it is; error() would treat it as message text.
      reply(file ? CommandResult(extensions::to_json(*file)) : CommandResult(Err<json>{std::move(file).error()}));
    });
  });
  table.bind("extension_pause_data_file_download", [downloads](CommandCall& call) -> CommandResult {
    // The result is dropped: an id without a running download, for example one that has just
    // finished, is answered with null too.
    downloads->pause(call.get<std::string>("taskId"));
    return json(nullptr);
  });
  table.bind("extension_cancel_data_file_download", [downloads](CommandCall& call) -> CommandResult {
    // As with pause, null does not tell whether a download was running under the id.
    downloads->cancel(call.get<std::string>("taskId"));
    return json(nullptr);
  });
  table.bind_deferred("extension_fetch_to_temp", [downloads, folders](CommandCall& call, ReplyChannel reply) {
    // The captures are evaluated before the thread starts, so the arguments are read while the
    // call still exists. InstallFolders is captured as a shared pointer and so lives at least as
    // long as the work.
    downloads->run_detached([downloads = downloads.get(), folders, url = call.get<std::string>("downloadUrl"),
                             sha256 = call.opt<std::string>("sha256"), send = events_of(call.app), reply] {
      auto temp = downloads->fetch_package(url, sha256, *folders, send);
      reply(temp ? CommandResult(extensions::to_json(*temp)) : CommandResult(error(temp.error())));
    });
  });
}

}  // namespace

void register_extension_commands(HandlerTable& table) {
  // Shared by the package and the download commands, so that a package fetched by a download can
  // be finalized or cleaned up like one installed from a file.
  auto folders = std::make_shared<extensions::InstallFolders>();
  register_file_commands(table);
  register_data_path_commands(table);
  register_package_commands(table, folders);
  register_download_commands(table, folders);
}

}  // namespace velnor::commands
