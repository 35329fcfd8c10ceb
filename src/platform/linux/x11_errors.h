// X errors on the platform's own connections (a requestor window that went
// away, a property on a window that is gone) are expected and must not end
// the process; errors on any other connection go to the handler that was
// installed before (GDK's).
#pragma once

typedef struct _XDisplay Display;

namespace velnor::platform {

// Errors on `display` are ignored from now on until forget_x_errors.
void tolerate_x_errors(Display* display);
void forget_x_errors(Display* display);

}  // namespace velnor::platform
