#include "app/gtk/uri_schemes.h"

#include <cstring>

#include "assets/asset_server.h"
#include "logging/logging.h"

namespace velnor::app::gtk {
namespace {

struct Reply {
  int status = 200;
  std::vector<uint8_t> body;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // set: the request fails with this message
};

std::string request_host(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  return host;
}

// Hands the answer to WebKit; UI thread only (finishing elsewhere aborts).
void finish(WebKitURISchemeRequest* request, Reply reply) {
  if (!reply.error.empty()) {
    GError* error = g_error_new_literal(g_quark_from_static_string("velnor-scheme"), reply.status, reply.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  size_t size = reply.body.size();
  auto* data = static_cast<uint8_t*>(g_malloc(size ? size : 1));
  if (size) std::memcpy(data, reply.body.data(), size);
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.mime_type.c_str());
  // The header set replaces the response's headers: it repeats the content
  // type so that pages can read it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.mime_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Reply serve_app_request(const SchemeSources& sources, const std::string& host, const std::string& path) {
  Reply reply;
  if (host != kAppHost) {
    reply.status = 404;
    reply.error = "unknown host: " + host;
    return reply;
  }
  static const assets::EmbeddedAssetTable kEmpty;
  auto served = assets::serve_asset(sources.table ? *sources.table : kEmpty, sources.policy, path);
  if (!served) {
    reply.status = 404;
    reply.error = served.error();
    return reply;
  }
  reply.body = std::move(served->body);
  reply.mime_type = std::move(served->mime_type);
  if (served->content_security_policy) reply.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
  return reply;
}

Reply serve_file_request(const SchemeSources& sources, const std::string& path) {
  Reply reply;
  auto roots = sources.file_roots ? sources.file_roots() : std::vector<assets::fs::path>{};
  auto file = assets::read_local_file(path, roots, &assets::local_file_grants());
  if (!file) {
    using assets::LocalFileError;
    const auto kind = file.error().kind;
    reply.status = kind == LocalFileError::NotFound ? 404 : kind == LocalFileError::BadPath ? 400 : 403;
    reply.error = file.error().message;
    log::debug(assets::kProtocolLogTarget, "[asset-file] refused a request (status " + std::to_string(reply.status) + ")");
    return reply;
  }
  reply.body = std::move(file->body);
  reply.mime_type = std::move(file->mime_type);
  reply.headers = {{"Content-Security-Policy", std::string(assets::kLocalFilePolicy)},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Access-Control-Allow-Origin", std::string(kAppScheme) + "://" + kAppHost}};
  return reply;
}

// Reads the request on the UI thread, serves it on the blocking pool, and
// finishes it back on the UI thread.
void handle_request(WebKitURISchemeRequest* request, gpointer data, bool app_scheme) {
  auto* sources = static_cast<SchemeSources*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  std::string host = request_host(request);
  g_object_ref(request);
  auto work = [sources, request, path = std::move(path), host = std::move(host), app_scheme]() mutable {
    Reply reply = app_scheme ? serve_app_request(*sources, host, path) : serve_file_request(*sources, path);
    sources->ui->post([request, reply = std::move(reply)]() mutable {
      finish(request, std::move(reply));
      g_object_unref(request);
    });
  };
  if (sources->runtime) {
    sources->runtime->spawn_blocking(std::move(work));
  } else {
    work();
  }
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) { handle_request(request, data, true); }
void on_file_request(WebKitURISchemeRequest* request, gpointer data) { handle_request(request, data, false); }

}  // namespace

void register_app_schemes(WebKitWebContext* context, SchemeSources* sources) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, sources, nullptr);
  webkit_web_context_register_uri_scheme(context, kFileScheme, on_file_request, sources, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace velnor::app::gtk
