// The machine's network as LAN discovery needs it: host name, IPv4 adapter
// addresses and masks, the neighbour addresses to probe, and dotted-quad
// helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NSUI {

struct NetworkAdapterAddress {
    std::string address;  // dotted IPv4 text
    std::string mask;     // dotted IPv4 text
};

// Where the adapter list and the host name come from. The system source reads
// getifaddrs (IPv4 addresses of interfaces that are up and not loopback, the
// first address of each interface) and gethostname.
class NetworkInfoSource {
public:
    virtual ~NetworkInfoSource() = default;
    virtual std::vector<NetworkAdapterAddress> adapters() = 0;
    // False when the name cannot be read.
    virtual bool hostName(std::string& name) = 0;
};

// Replaces the source (tests feed their own list); null restores the system.
void setNetworkInfoSource(std::shared_ptr<NetworkInfoSource> source);

// Host name ("Win32" when it cannot be read; quotation marks, ":", braces and
// brackets removed, "," replaced by "_") and the comma-separated addresses
// and masks of the adapters in order, without "127.0.0.1" and "0.0.0.0".
void getLocalNetworkInfo(std::string& hostName, std::string& addresses, std::string& masks);

// Dotted text packed with the first number in the lowest byte (the byte order
// of an address in memory). The text must end after a number or with white
// space, else 0.
uint32_t ipTextToInt(const std::string& text);

// "%d.%d.%d.%d" from the highest byte down to the lowest.
std::string intToIpText(uint32_t value);

// The neighbours of every adapter's address within its subnet, nearest first
// (own + 1, own - 1, own + 2, ...), never the own address nor a last byte of
// 0 or 255. The listing ends at the first mask with no host bits or with more
// than 22.
void listSubnetAddresses(std::vector<std::string>& addresses);

// Only digits and dots, exactly three dots, no number above 255, no final dot.
bool isIpAddress(const std::string& text);

// Whether an adapter address is IPv6: refreshed at most once a minute on a
// background thread. Only IPv4 adapters are listed, so it stays false.
bool isIpv6Network();

}  // namespace NSUI
