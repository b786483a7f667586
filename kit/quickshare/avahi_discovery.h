#pragma once
// mDNS through the Avahi daemon on the system D-Bus: the advertiser and browser the Quick Share
// service runs on in the application. Each object runs its own Avahi poll thread; its callbacks
// come from that thread.

#include "kit/quickshare/mdns.h"

namespace tidewick {

// Advertisers and browsers that talk to the local avahi-daemon. Without a daemon (or a system
// bus) they report the failure through their callbacks, never by throwing.
QSDiscovery avahiDiscovery();

// What a person reads for an Avahi error code: what to do where the daemon is not running,
// else "mDNS: " and Avahi's own text.
std::string avahiErrorText(int error);

}  // namespace tidewick
