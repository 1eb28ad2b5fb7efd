#pragma once

// The file services under their former name, for the sources not yet moved over to the headers of
// their own concern (paths.h, temp_files.h, file_io.h).

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/temp_files.h"
