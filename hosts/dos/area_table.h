// The table of an area's names that the DOS name layer keeps (Names::area_table), with its
// lookups, for the code that tests every line of a list against it.
#pragma once

#include "hosts/dos/dos_dir_table.h"

namespace core {

class AreaTable final : public DosDirTable {};

}  // namespace core
