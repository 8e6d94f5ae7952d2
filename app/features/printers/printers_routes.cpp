/*
 * Joins the list and discover handlers, looked up by GET path, with the routes from add_routes()
 * in one router for the caller to serve.
 */
#include "app/features/printers/printers_routes.h"

#include "app/features/printers/add/add_routes.h"
#include "app/features/printers/discover/discover_routes.h"
#include "app/features/printers/list/list_routes.h"

namespace kestrove {

web::Router printers_routes() {
    web::Router router = web::Router::api_gets({
        {"/api/printers/list", list_printers_handler},
        {"/api/printers/list/events", printer_events_handler},
        {"/api/printers/discover", discover_printers_handler},
        {"/api/printers/discover/networks", discovery_networks_handler},
    });
    // Kept out of the table above, which holds GET routes alone.
    router.merge(add_routes());
    return router;
}

}  // namespace kestrove
