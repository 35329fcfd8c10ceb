# Runs the web UI's production build into this build directory's web-dist.
# Called by the build (cmake -P) with WEB_DIR, OUT_DIR, STAMP, PUBLIC_API_URL
# and PUBLIC_WEBSITE_URL set. Uses the
# locally installed Vite only: the build never reaches the network.
set(vite "${WEB_DIR}/node_modules/.bin/vite")
if(NOT EXISTS "${vite}")
  message(FATAL_ERROR "The web UI's packages are not installed (${vite} is missing): run scripts/setup, which runs `npm ci` in web/.")
endif()
# The build settings the web UI reads (web/src/shell/build-settings.ts): the
# configured origins reach Vite as PUBLIC_API_URL / PUBLIC_WEBSITE_URL (an
# empty value stays empty: a production build then reports it), the rest as
# VITE_* variables.
set(ENV{PUBLIC_API_URL} "${PUBLIC_API_URL}")
set(ENV{PUBLIC_WEBSITE_URL} "${PUBLIC_WEBSITE_URL}")
set(ENV{VITE_UPDATE_HOST} "${UPDATE_HOST}")
set(ENV{VITE_ANALYTICS_ENDPOINT} "${ANALYTICS_ENDPOINT}")
set(ENV{VITE_ANALYTICS_PROJECT_TOKEN} "${ANALYTICS_PROJECT_TOKEN}")
execute_process(
  COMMAND "${vite}" build --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The web UI build failed (status ${status}).")
endif()
file(TOUCH "${STAMP}")
