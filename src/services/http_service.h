// The "http" shell service: pages send HTTP requests through the host (their
// own network access is limited to the application's origin) and read the
// response body piece by piece. Requests and bodies are resources of the
// calling window; a window reaches only its own, and loading a new page drops
// them (which aborts what is still running).
//
// Commands (page calls "plugin:http|NAME"):
//   fetch {clientConfig: {method, url, headers: [[name, value], …],
//          data: [bytes] | null, connectTimeout?: ms, maxRedirections?: n}}
//        -> rid of the prepared request
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value], …], rid}
//        (answered when the final response's headers are in; `rid` is the body)
//   fetch_read_body {rid} -> [bytes…, marker]: marker 0 = a piece, more may
//        follow; 1 = the end (the array is then [1] and the body is freed)
//   fetch_cancel {rid} -> null (a pending fetch_send fails with "request canceled")
//   fetch_cancel_body {rid} -> null (stops the body and frees it)
// Headers a browser would not let a page set are dropped, as fetch() does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/shell_services.h"
#include "services/http_transfer.h"
#include "support/result.h"

namespace velnor::services {

inline constexpr std::string_view kHttpServiceName = "http";

// The URL a request may go to under `grant`, in the client's normal form, or
// why not: unparsable, a scheme other than http/https, or outside the scope.
Result<std::string> checked_fetch_url(std::string_view url, const permissions::Grant& grant);
// Names a page may not set (lower case compare; "origin" is allowed).
bool is_forbidden_request_header(std::string_view name);

// A body chunk as the pages read it: its bytes and the marker 0, or [1] at the end.
json chunk_reply(const BodyChunk& chunk);
// `clientConfig` of a fetch call as a request, or the reason it is invalid.
Result<HttpRequestConfig> read_client_config(const json& config, const permissions::Grant& grant);

class HttpService final : public app::ShellService {
 public:
  explicit HttpService(app::ResourceTables& resources);
  // Aborts running exchanges and waits for their threads.
  ~HttpService() override;
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  std::string_view name() const override { return kHttpServiceName; }
  void handle(app::ShellCall call) override;

 private:
  void fetch(app::ShellCall& call);
  void send(app::ShellCall& call, app::ResourceId rid);
  void read_body(app::ShellCall& call, app::ResourceId rid);
  void cancel(app::ShellCall& call, app::ResourceId rid);
  void cancel_body(app::ShellCall& call, app::ResourceId rid);

  app::ResourceTables& resources_;
  std::shared_ptr<TransferGroup> transfers_;
};

}  // namespace velnor::services
