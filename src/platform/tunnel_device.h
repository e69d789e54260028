#pragma once
// The tunnel device the engine attaches to, named after the product. Linux: a persistent TUN device
// "Harrowlyne" (kept across engine runs with its counters); needs root (CAP_NET_ADMIN).

#include <chrono>
#include <cstdint>

#include "core/result.h"

namespace hl {

// Makes the device exist and waits (up to 5 s) until the system lists it. An existing TUN device of
// that name is reused, also while an engine is attached to it; a link of that name that is not a
// TUN device is a stale leftover and is replaced. Failures are `command_failed`: "could not create
// the Harrowlyne tunnel adapter (error N). Check that the Harrowlyne engine is installed and try
// again." or "the Harrowlyne adapter did not appear. Try connecting again."
Status ensure_tunnel_adapter();

// True once ensure_tunnel_adapter has succeeded in this process.
bool tunnel_adapter_held();

// True while an engine holds the tunnel device, up or down (still connecting, or set down), so that
// another engine cannot use it. Linux: the driver refuses to attach to it.
bool tunnel_device_in_use();

// True while the process `pid` holds the tunnel device and the device is up: the engine's tunnel is
// up indeed, whatever its log says. Always false where this is not told apart (Windows).
bool tunnel_device_up_in(std::uint32_t pid);

// True while something holds the tunnel device for longer than a moment: the driver is asked
// again at growing spacings, up to kDeviceMomentLimit in all, and a hold that ends meanwhile (a
// guard setting the device down, a helper making it) holds nothing. Who holds it is never looked
// for: that would mean looking into every process and descriptor, as many as any user can make.
bool tunnel_device_held_for_long();
inline constexpr std::chrono::milliseconds kDeviceMomentLimit{255};

// Sets the tunnel device down and takes its addresses away unless an engine holds it: the system
// then drops every route through it, which would otherwise keep sending traffic into a device that
// carries nothing (an engine that ended without its own clean-up leaves its routes and its address
// behind). The engine sets the device up
// again when it starts. Meanwhile the device is held here: an engine attaching at that moment fails
// (Linux: "Device or resource busy") instead of having its routes taken away after it set them.
void take_idle_tunnel_down();

}  // namespace hl
