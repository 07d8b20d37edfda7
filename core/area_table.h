// The table of an area's names that the host's name layer keeps (Names::area_table), with its
// lookups, for the code that tests every line of a list against it.
#pragma once

#include "core/names.h"

#if defined(SFFILES_DOS)
#include "hosts/dos/dos_dir_table.h"
#else
#include "core/dir_table.h"
#endif
