#pragma once

#include <string>
#include <string_view>

namespace qora::collector {

// The key under which an address's connections, uploads and sign-in failures are counted. An IPv4
// address is its own key. An IPv6 address counts by its /64: one site, often one machine, gets a whole
// /64 and may pick any of its 2^64 addresses, so a bound per /128 would bound nothing. An IPv4 address
// carried in IPv6 (::ffff:a.b.c.d, as a dual-stack listener sees IPv4 peers) is that IPv4 address.
// Text that is no address is returned as it is.
std::string PeerKey(std::string_view address);

}  // namespace qora::collector
