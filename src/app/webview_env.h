// Keeps background timers of every webview running at full rate.
#pragma once

#include <optional>
#include <string>

namespace velnor {

inline constexpr const char* kWebviewArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kNoTimerThrottling = "--disable-background-timer-throttling";

// The variable's new value given its current one (nullopt when unset).
std::string browser_args_with_throttling_disabled(const std::optional<std::string>& current);
// Applies the rule to the process environment; false when it cannot be set.
bool ensure_background_timer_throttling_disabled();

// WebKit paints composited layers with Skia on the GPU by default; where
// there is none, that GPU is Mesa's software GL, whose compiled shaders and
// caches cost a composited web process some 70 MB more than Skia's own CPU
// painting (measured: the main window's web process 262 MB against 190 MB)
// and paint no faster.
inline constexpr const char* kCpuRenderingVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Whether to ask for CPU painting: only when nobody chose already and the
// machine has no GPU render node.
bool wants_cpu_painting(bool variable_set, bool has_render_node);
// Applies the rule before the first web process starts (web processes take
// the host's environment).
void paint_on_cpu_without_gpu();

// JavaScriptCore's optimising FTL tier keeps large compiled code and its
// compiler's heaps in every web process; our pages are small and run little
// hot script, so the tier below it (DFG) serves them, and a web process that
// has run script holds less while idle (bench/README.md).
inline constexpr const char* kFtlJitVar = "JSC_useFTLJIT";
// Turns the tier off for the web processes started after this call (they take
// the host's environment), unless the user set the variable already.
void keep_javascript_off_the_ftl_tier();

// glibc gives each thread that meets a locked heap a heap (arena) of its own,
// up to eight per core; the host's and the web processes' many threads leave
// most of them holding freed memory. Two suffice for our load.
inline constexpr const char* kMallocArenasVar = "MALLOC_ARENA_MAX";
inline constexpr int kMallocArenas = 2;
// Caps the host's arenas (before its threads start) and, through the
// environment, those of the web and network processes it starts, unless the
// user set the variable already (glibc then honours it in the host itself).
void keep_malloc_arenas_few();

}  // namespace velnor
