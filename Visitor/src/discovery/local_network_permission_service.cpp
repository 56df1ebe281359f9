/*
 * Cancels each held connection when the holder is destroyed, skipping null entries.
 */
#include "discovery/local_network_permission_service.h"

namespace visitor {

LocalNetworkPermissionService::~LocalNetworkPermissionService() {
    for (const auto& connection : connections) {
        if (connection) connection->cancel();
    }
}

}  // namespace visitor
