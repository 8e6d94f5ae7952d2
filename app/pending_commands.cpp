// Stand-ins for runners that are not built yet. Whoever implements a runner deletes its
// block here in the same change. Every runner is built now.
#include "app/commands.h"

namespace kestrove {}  // namespace kestrove
