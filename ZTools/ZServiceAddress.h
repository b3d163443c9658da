#pragma once
// The addresses of the online services (the usage-statistics collector and measurement
// endpoints, the update server) come from settings. Only https addresses are used, and those
// whose traffic never leaves the machine: plain http to a loopback host, a local file. A refused
// address is logged
// once where it is set and leaves the service without an address: nothing is sent to it.

#include <QString>

// Whether the address may be used. An empty text is no address and is not allowed either.
bool isServiceAddressAllowed(const QString& address);
// The address when it may be used; otherwise the empty text, after one warning naming `service`
// and the address (without its user part and query). An empty address is returned as it is,
// without a warning.
QString checkedServiceAddress(const QString& address, const QString& service);
