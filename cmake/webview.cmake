# The webview layer: WebKitGTK, the embedded web UI (built by Vite and packed
# into the program), and its end-to-end tests.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED)

set(VELNOR_BUNDLE_TYPE "deb" CACHE STRING "Installer kind of this build (answered by plugin:app|bundle_type)")
option(VELNOR_EMBED_WEB_UI "Build the web UI and pack it into the program" ON)
option(VELNOR_WEB_DEV_SERVER "Development builds: load the web UI from http://localhost:1420/" OFF)

target_link_libraries(velnor_core PUBLIC PkgConfig::WEBKIT PkgConfig::BROTLI OpenSSL::Crypto)
target_compile_definitions(velnor_core PUBLIC VELNOR_BUNDLE_TYPE="${VELNOR_BUNDLE_TYPE}")
if(VELNOR_WEB_DEV_SERVER)
  target_compile_definitions(velnor_core PUBLIC VELNOR_DEV_SERVER=1)
endif()

# The packer is built first from the same packing code the program uses.
add_executable(velnor-asset-packer
  ${CMAKE_SOURCE_DIR}/cmake/asset_packer.cpp
  ${CMAKE_SOURCE_DIR}/src/assets/asset_codec.cpp
  ${CMAKE_SOURCE_DIR}/src/assets/asset_packing.cpp)
target_include_directories(velnor-asset-packer PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/context)
target_link_libraries(velnor-asset-packer PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# Origins of the account service and the website, baked into the web UI.
# Blank in a package means "not configured": the account pages say so.
set(VELNOR_PUBLIC_API_URL "" CACHE STRING "Origin of the account service (PUBLIC_API_URL of the web UI)")
set(VELNOR_PUBLIC_WEBSITE_URL "" CACHE STRING "Origin of the website (PUBLIC_WEBSITE_URL of the web UI)")

if(VELNOR_EMBED_WEB_UI)
  set(web_dir ${CMAKE_SOURCE_DIR}/web)
  set(web_dist ${CMAKE_BINARY_DIR}/web-dist)
  set(web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  set(generated_dir ${CMAKE_BINARY_DIR}/generated)
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/* ${web_dir}/extensions/* ${web_dir}/scripts/*)
  list(APPEND web_inputs ${web_dir}/index.html ${web_dir}/main-light.html ${web_dir}/vite.config.ts
       ${web_dir}/package.json ${web_dir}/package-lock.json ${web_dir}/tsconfig.json)
  # Several build directories share web/: each builds into its own folder.
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web_dir} -DOUT_DIR=${web_dist} -DSTAMP=${web_stamp}
            -DPUBLIC_API_URL=${VELNOR_PUBLIC_API_URL} -DPUBLIC_WEBSITE_URL=${VELNOR_PUBLIC_WEBSITE_URL}
            -DUPDATE_HOST=${VELNOR_UPDATE_HOST}
            -DANALYTICS_ENDPOINT=${VELNOR_ANALYTICS_ENDPOINT} -DANALYTICS_PROJECT_TOKEN=${VELNOR_ANALYTICS_PROJECT_TOKEN}
            -P ${CMAKE_SOURCE_DIR}/cmake/build_web_ui.cmake
    DEPENDS ${web_inputs} ${CMAKE_SOURCE_DIR}/cmake/build_web_ui.cmake
    COMMENT "Building the web UI into ${web_dist}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${generated_dir}/embedded_assets.cpp ${generated_dir}/embedded_assets.bin
    COMMAND velnor-asset-packer ${web_dist} ${generated_dir}/embedded_assets.cpp ${generated_dir}/embedded_assets.bin
    DEPENDS ${web_stamp} velnor-asset-packer
    COMMENT "Packing the web UI into the asset table"
    VERBATIM)
  set_source_files_properties(${generated_dir}/embedded_assets.cpp PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS ${generated_dir}/embedded_assets.bin)
  target_sources(velnor PRIVATE ${generated_dir}/embedded_assets.cpp)
endif()

if(VELNOR_BUILD_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_BINARY_DIR}/tests/e2e)
endif()

if(VELNOR_BUILD_BENCHMARKS)
  # The account token read through the dispatcher beside the raw keyring read
  # (run it through bench/account_token_keyring.sh).
  add_executable(velnor_account_token_keyring ${CMAKE_SOURCE_DIR}/bench/account_token_keyring.cpp)
  target_include_directories(velnor_account_token_keyring PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(velnor_account_token_keyring PRIVATE velnor_core)
  set_target_properties(velnor_account_token_keyring PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # IPC round trip from a real page; needs a display (run it through bench/ipc.sh).
  add_executable(velnor_ipc_roundtrip ${CMAKE_SOURCE_DIR}/bench/ipc_roundtrip.cpp)
  target_link_libraries(velnor_ipc_roundtrip PRIVATE velnor_core)
  set_target_properties(velnor_ipc_roundtrip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # Cross-window command bus round trip; run it through bench/command_bus.sh.
  add_executable(velnor_command_bus_roundtrip ${CMAKE_SOURCE_DIR}/bench/command_bus_roundtrip.cpp)
  target_link_libraries(velnor_command_bus_roundtrip PRIVATE velnor_core)
  set_target_properties(velnor_command_bus_roundtrip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
