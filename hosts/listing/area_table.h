// The table of an area's names that the resolver keeps (Names::area_table), with its lookups,
// for the code that tests every line of a list against it.
#pragma once

#include "hosts/listing/dir_table.h"

namespace core {

class AreaTable final : public DirTable {
 public:
  using DirTable::DirTable;
};

}  // namespace core
