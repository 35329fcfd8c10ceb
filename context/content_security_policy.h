// The content security policy every HTML page of the web UI is served with.
// The app's own origin ('self') is velnor://localhost; local files come
// through the `velnor-asset` scheme; outside origins are build-time values.
// The development server's origins exist in development builds only.
#pragma once

#ifndef VELNOR_DOWNLOAD_ORIGIN
#define VELNOR_DOWNLOAD_ORIGIN "https://downloads.velnor.invalid"
#endif
#ifndef VELNOR_ANALYTICS_INGEST_ORIGIN
#define VELNOR_ANALYTICS_INGEST_ORIGIN "https://ingest.analytics.invalid"
#endif
#ifndef VELNOR_ANALYTICS_WILDCARD_ORIGIN
#define VELNOR_ANALYTICS_WILDCARD_ORIGIN "https://*.analytics.invalid"
#endif

#ifdef VELNOR_DEV_SERVER
#define VELNOR_CSP_DEV_SOURCES " http://localhost:1420 ws://localhost:1420"
#else
#define VELNOR_CSP_DEV_SOURCES ""
#endif

#define VELNOR_CONTENT_SECURITY_POLICY                                                              \
  "default-src 'self'; "                                                                            \
  "connect-src 'self'" VELNOR_CSP_DEV_SOURCES " velnor-asset: " VELNOR_DOWNLOAD_ORIGIN " "         \
  VELNOR_ANALYTICS_INGEST_ORIGIN " " VELNOR_ANALYTICS_WILDCARD_ORIGIN "; "                          \
  "img-src 'self' velnor-asset: data: blob: http: https:; "                                         \
  "media-src 'self' velnor-asset: data: blob: http: https:; "                                       \
  "style-src 'self' 'unsafe-inline'; "                                                              \
  "script-src 'self' 'wasm-unsafe-eval'; "                                                          \
  "worker-src 'self' blob:; "                                                                       \
  "font-src 'self' data:; "                                                                         \
  "object-src 'none'; "                                                                             \
  "base-uri 'self'; "                                                                               \
  "frame-src 'none'"
