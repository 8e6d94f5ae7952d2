#pragma once
// What every command's runner returns: success or a CliError; `run` turns it into the exit
// code, the usage event and the final error line.
#include "app/core/errors.h"
#include "render/result.h"

namespace kestrove {

using CommandResult = Result<void, CliError>;

}  // namespace kestrove
