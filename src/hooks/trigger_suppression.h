// The pause of the capsule triggers around keys the program sends itself:
// the keyboard hook also matches injected keys against the trigger keys, so
// every simulated key press is preceded by suppress_triggers().
#pragma once

namespace velnor::hooks {

// Triggers are ignored for the next 800 ms (monotonic clock).
void suppress_triggers();
// Whether a trigger arriving now falls inside the pause.
bool triggers_suppressed();
// Ends the pause (tests that send keys in one case and expect triggers in the next).
void reset_trigger_suppression_for_tests();

}  // namespace velnor::hooks
