// The writers of the live record change exactly their group of fields.

#include <gtest/gtest.h>

#include "core/state/state_json.h"
#include "services/connection/live_status.h"

namespace hl {
namespace {

ConnectionStatus connected_record() {
  ConnectionStatus s;
  mark_status_connected(s, TunnelUp{"Harrowlyne", "p1", 1700000000, "10.8.0.2"});
  s.public_ip = "203.0.113.9";
  s.public_location = "Oslo";
  s.is_protected = true;
  return s;
}

TEST(LiveStatusWriters, ConnectedRecord) {
  ConnectionStatus s;
  s.error = "earlier failure";
  s.latest_handshake = 5;
  // An earlier tunnel's traffic is not this one's.
  s.rx_bytes = 106'000'000;
  s.tx_bytes = 14'119;
  mark_status_connected(s, TunnelUp{"Harrowlyne", "p1", 1700000000, "10.8.0.2"});
  EXPECT_EQ(connection_status_json(s),
            R"({"state":"connected","profile_id":"p1","interface":"Harrowlyne",)"
            R"("since":1700000000,"rx_bytes":0,"tx_bytes":0,"latest_handshake":null,)"
            R"("error":null,"protocol":"openvpn","local_ip":"10.8.0.2","public_ip":null,)"
            R"("public_location":null,"protected":false})");
}

TEST(LiveStatusWriters, ConnectingFailedCancelledReset) {
  // Connecting forgets the error and the public address but leaves the rest.
  ConnectionStatus s;
  s.state = ConnectionState::Error;
  s.profile_id = "old";
  s.error = "boom";
  s.public_ip = "198.51.100.1";
  s.public_location = "Bergen";
  s.is_protected = true;
  mark_status_connecting(s, "p2");
  ConnectionStatus expected;
  expected.state = ConnectionState::Connecting;
  expected.profile_id = "p2";
  EXPECT_EQ(s, expected);

  // A failure keeps the profile and records the message; a later failure of the next connect
  // replaces it.
  mark_status_failed(s, "OpenVPN failed: AUTH_FAILED. x");
  EXPECT_EQ(s.state, ConnectionState::Error);
  EXPECT_EQ(s.profile_id, "p2");
  EXPECT_EQ(s.error, "OpenVPN failed: AUTH_FAILED. x");
  EXPECT_FALSE(s.since);

  // A cancel ends in disconnected without profile or error.
  mark_status_connecting(s, "p3");
  mark_status_cancelled(s);
  EXPECT_EQ(s, ConnectionStatus{});

  ConnectionStatus up = connected_record();
  reset_status(up);
  EXPECT_EQ(up, ConnectionStatus{});
}

TEST(ConnectCancelFlag, SetClearRead) {
  clear_connect_cancel();
  EXPECT_FALSE(connect_cancel_requested());
  request_connect_cancel();
  request_connect_cancel();
  EXPECT_TRUE(connect_cancel_requested());
  EXPECT_TRUE(clear_connect_cancel());
  EXPECT_FALSE(connect_cancel_requested());
  EXPECT_FALSE(clear_connect_cancel());
}

}  // namespace
}  // namespace hl
