// X errors on the connections of the desktop queries and input hooks: a
// window can vanish between two requests, which must not end the program.
// Errors on registered connections are counted instead of reported; other
// connections keep the handler that was there before.
#pragma once

typedef struct _XDisplay Display;

namespace velnor::platform {

void register_quiet_display(Display* display);
void unregister_quiet_display(Display* display);
// BadAccess errors on the connection since the last call (refused grabs).
int take_access_errors(Display* display);
// Errors of any kind on the connection since the last call.
int take_errors(Display* display);

}  // namespace velnor::platform
