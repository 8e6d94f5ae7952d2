#include "app/features/printers/printers_routes.h"

#include "app/features/printers/add/add_routes.h"
#include "app/features/printers/discover/discover_routes.h"
#include "app/features/printers/list/list_routes.h"

namespace kestrove {

web::Router printers_routes() {
    web::Router router = list_routes();
    router.merge(discover_routes());
    router.merge(add_routes());
    return router;
}

}  // namespace kestrove
