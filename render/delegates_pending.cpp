// Stand-ins for delegated commands whose units have not landed yet. The unit that implements
// one deletes its block here in the same commit.
#include <algorithm>

#include "render/command.h"
#include "render/delegates.h"
#include "render/saturating.h"

namespace kestrove::render {

}  // namespace kestrove::render
