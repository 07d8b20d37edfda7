// A listing host paired with the resolver that asks it: the name layer is the resolver's, and
// the host itself never calls it. The programs' main (through hosts/system_host.h) and the
// tests build the pair.
#pragma once

#include <utility>

#include "hosts/listing/resolver.h"

namespace core {

template <typename ListingHostType>
class WithResolver : public ListingHostType {
 public:
  template <typename... Arguments>
  explicit WithResolver(Arguments&&... arguments)
      : ListingHostType(std::forward<Arguments>(arguments)...) {}

  Names& names() override { return resolver_; }
  Resolver& resolver() { return resolver_; }

 private:
  Resolver resolver_{*this};
};

}  // namespace core
