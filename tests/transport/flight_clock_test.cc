#include "transport/flight_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovarix {
namespace {

// Events on one connection: a send ('s') or an arrival ('a') at a time.
struct event {
  char kind;
  Nanos at;
};

TEST(FlightClock, CountsOnlyTheWaitsForThePeer) {
  struct Case {
    const char* name;
    std::vector<event> events;
    Nanos want;
  };
  const Case cases[] = {
      {"nothing sent", {}, 0},
      {"sent, nothing back yet", {{'s', 10}}, 0},
      {"one round trip", {{'s', 10}, {'a', 30}}, 20},
      // The server's flight in three segments: the last one ends it.
      {"flight in pieces", {{'s', 10}, {'a', 25}, {'a', 28}, {'a', 31}}, 21},
      // TLS 1.3: our Finished goes out after local work; it opens a span
      // that nothing answers before the handshake ends.
      {"tls 1.3", {{'s', 10}, {'a', 30}, {'s', 45}}, 20},
      // TLS 1.2: two round trips, the local work between them left out.
      {"tls 1.2", {{'s', 10}, {'a', 30}, {'s', 45}, {'a', 65}}, 40},
      // Sends while still waiting (a flight written in several calls) do
      // not restart the span.
      {"flight written in pieces", {{'s', 10}, {'s', 12}, {'a', 30}}, 20},
      // An arrival before anything was sent is no reply.
      {"arrival before any send", {{'a', 5}, {'s', 10}, {'a', 30}}, 20},
  };
  for (const auto& c : cases) {
    flightClock fc;
    for (const auto& e : c.events) {
      if (e.kind == 's') fc.sent(e.at);
      else fc.arrived(e.at);
    }
    EXPECT_EQ(fc.total(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tovarix
