// A minimal keep-alive HTTP server on cpp-httplib that answers GET
// /api/health with fixed bytes: the baseline of bench/local_command_server.sh.
//   velnor_health_baseline PORT BODY_FILE
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velnor_health_baseline PORT BODY_FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream body;
  body << in.rdbuf();
  std::string bytes = body.str();
  httplib::Server server;
  server.set_keep_alive_max_count(1'000'000);
  server.set_tcp_nodelay(true);  // as the command server
  // A thread per keep-alive connection of the load (wrk -c32), so none waits for a free one.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.Get("/api/health", [&bytes](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/json");
  });
  return server.listen("127.0.0.1", std::stoi(argv[1])) ? 0 : 1;
}
