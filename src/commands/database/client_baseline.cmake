# Embeds the client database's baseline schema into the host. The SQL lives in
# one file, which the web tests load as well; cmake runs again when it changes.
set(VELNOR_CLIENT_BASELINE_SQL ${CMAKE_CURRENT_LIST_DIR}/client_baseline.sql)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELNOR_CLIENT_BASELINE_SQL})
file(READ ${VELNOR_CLIENT_BASELINE_SQL} VELNOR_CLIENT_BASELINE_SQL_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/client_baseline_sql.h
  CONTENT "// Generated from src/commands/database/client_baseline.sql.\n#pragma once\n\nnamespace velnor::database {\ninline constexpr const char* kClientBaselineSql = R\"velnor_sql(@VELNOR_CLIENT_BASELINE_SQL_TEXT@)velnor_sql\";\n}  // namespace velnor::database\n"
  @ONLY)
target_include_directories(velnor_core PRIVATE ${CMAKE_BINARY_DIR}/generated)
