// The content security policy every HTML page of the web UI is served with.
// The app's own origin ('self') is velnor://localhost; local files come
// through the `velnor-asset` scheme; outside origins are build-time values:
// the download origin is the origin of VELNOR_UPDATE_HOST, and the analytics
// ingestion origin is admitted only in builds that name an endpoint
// (VELNOR_ANALYTICS_ENDPOINT). The development server's origins exist in
// development builds only.
#pragma once

#ifndef VELNOR_DOWNLOAD_ORIGIN
#define VELNOR_DOWNLOAD_ORIGIN "https://downloads.velnor.invalid"
#endif
// Empty, or a space and the ingestion origin.
#ifndef VELNOR_CSP_ANALYTICS_SOURCES
#define VELNOR_CSP_ANALYTICS_SOURCES ""
#endif

#ifdef VELNOR_DEV_SERVER
#define VELNOR_CSP_DEV_SOURCES " http://localhost:1420 ws://localhost:1420"
#else
#define VELNOR_CSP_DEV_SOURCES ""
#endif

#define VELNOR_CONTENT_SECURITY_POLICY                                                              \
  "default-src 'self'; "                                                                            \
  "connect-src 'self'" VELNOR_CSP_DEV_SOURCES " velnor-asset: " VELNOR_DOWNLOAD_ORIGIN                \
  VELNOR_CSP_ANALYTICS_SOURCES "; "                                                                 \
  "img-src 'self' velnor-asset: data: blob: http: https:; "                                         \
  "media-src 'self' velnor-asset: data: blob: http: https:; "                                       \
  "style-src 'self' 'unsafe-inline'; "                                                              \
  "script-src 'self' 'wasm-unsafe-eval'; "                                                          \
  "worker-src 'self' blob:; "                                                                       \
  "font-src 'self' data:; "                                                                         \
  "object-src 'none'; "                                                                             \
  "base-uri 'self'; "                                                                               \
  "frame-src 'none'"
