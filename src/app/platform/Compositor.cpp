/*
 * Reports a compositor as running when the default screen's _NET_WM_CM_S selection has an owner,
 * or when there is no X connection.
 */
#include "Compositor.h"

#include "XcbSupport.h"

#include <string>

namespace kaviplex::Compositor {

bool isRunning() {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection)
        return true;
    return Xcb::selectionOwner(connection, "_NET_WM_CM_S" + std::to_string(Xcb::defaultScreen())) != XCB_NONE;
}

}  // namespace kaviplex::Compositor
