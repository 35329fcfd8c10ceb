// The open client databases, by handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velnor::database {

class ConnectionPool;

struct ClientSqliteState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ConnectionPool>> pools;
};

}  // namespace velnor::database
