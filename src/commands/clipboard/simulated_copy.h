// Copying the foreground program's selection for it: Ctrl+Insert (the soft
// copy) and Ctrl+C (the fallback), each under the clipboard lock with the
// user's whole clipboard backed up first and put back afterwards. Under the
// full policy a sentinel text replaces the clipboard first, so that the copy
// can be told from stale contents and the restore knows whether the
// clipboard still holds our own marker.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "selection_capture/selection_types.h"

namespace velnor::clipboard {

using selection_capture::RecentContextMatch;
using selection_capture::SelectionCapturePolicy;
using selection_capture::SelectionTarget;

// Backups larger than this are not taken: the keystrokes are skipped instead.
inline constexpr size_t kMaxBackupBytes = 32u << 20;

// Epoch milliseconds before which the clipboard monitor ignores changes.
int64_t simulate_copy_until();
// Sets it to now + 500 ms.
void mark_simulated_copy(int64_t now_ms);

enum class Modifier { Ctrl, Shift, Alt };
using HeldModifiers = platform::ModifierFlags;

// The modifiers to press again after a batch: Ctrl when the batch pressed and
// released it but the user holds it now, Shift and Alt when the batch released
// them and the user still holds them.
std::vector<Modifier> modifiers_to_restore(const HeldModifiers& held, const platform::ModifierFlags& physical);
std::string modifier_list(const std::vector<Modifier>& list);
// Lets go of an Alt the system believes down while the user does not hold it.
void release_stale_alt(platform::KeyInjector& keys, const std::string& label);

// Key batches, in the order they are sent.
std::vector<platform::KeyStroke> ctrl_insert_batch(const HeldModifiers& held);
std::vector<platform::KeyStroke> ctrl_c_batch(const HeldModifiers& held);

// The soft copy (Ctrl+Insert, with one retry for a settling double click).
std::optional<std::string> simulate_copy(platform::Platform& platform, const SelectionTarget& target,
                                         const RecentContextMatch& context, SelectionCapturePolicy policy);
// The Ctrl+C fallback by scan codes.
std::optional<std::string> simulate_ctrl_c(platform::Platform& platform, const SelectionTarget& target);

}  // namespace velnor::clipboard
