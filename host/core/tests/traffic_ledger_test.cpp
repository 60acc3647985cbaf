// Running totals per process across samples in which sockets open, close, go missing and move.
#include <gtest/gtest.h>

#include "qv/traffic_ledger.hpp"

namespace qv {
// GoogleTest finds this printer through the namespace of its argument, so the declaration sits in
// qv; the definition comes from the other test file, and both must be linked into one binary.
void PrintTo(const NetworkStats& s, std::ostream* os);  // traffic_commands_test.cpp
}  // namespace qv

namespace {

using qv::NetworkStats;
using qv::ProcessSockets;

// The first number is the pid that ends up in the label, as in "quorvista.100"; the second tells
// apart two processes that had the same pid.
const qv::ProcessKey kHost{100, 5}, kNet{200, 9};

ProcessSockets host(std::vector<qv::SocketBytes> sockets) { return {kHost, "quorvista", std::move(sockets)}; }
ProcessSockets net(std::vector<qv::SocketBytes> sockets) {
  return {kNet, "WebKitNetworkPr", std::move(sockets)};
}

struct Step {
  const char* what;
  std::vector<ProcessSockets> sample;
  std::vector<NetworkStats> totals;  // after the sample
};

// One ledger lives through all the steps, so each expected total is cumulative and depends on the
// samples before it. Order matters in the comparison, as the totals are compared as vectors.
void run(const std::vector<Step>& steps) {
  qv::TrafficLedger ledger;
  for (const auto& step : steps) {
    ledger.record(step.sample);
    EXPECT_EQ(ledger.totals(), step.totals) << step.what;
  }
}

TEST(TrafficLedger, AClosedSocketKeepsItsLastValuesInTheTotal) {
  // In the third step socket 1 is gone but still counts its last 3000 in and 20 out: 3000 + 900 +
  // 100 = 4000 and 20 + 7 + 1 = 28.
  run({
      {"two sockets", {net({{1, 1000, 10}, {2, 500, 5}})}, {{1500, 15, "WebKitNetworkPr.200"}}},
      {"both grow", {net({{1, 3000, 20}, {2, 700, 6}})}, {{3700, 26, "WebKitNetworkPr.200"}}},
      {"socket 1 closed, a new one opened",
       {net({{2, 900, 7}, {3, 100, 1}})},
       {{4000, 28, "WebKitNetworkPr.200"}}},
      {"all closed", {net({})}, {{4000, 28, "WebKitNetworkPr.200"}}},
  });
}

// A system listing is not a consistent snapshot: a busy socket can be missing from one sample.
TEST(TrafficLedger, ASocketMissingFromOneSampleIsNotCountedTwice) {
  // When the socket returns at 1500, only the 500 above its remembered 1000 is added; counting it
  // as new would give 2500.
  run({
      {"seen", {net({{1, 1000, 10}})}, {{1000, 10, "WebKitNetworkPr.200"}}},
      {"missed", {net({})}, {{1000, 10, "WebKitNetworkPr.200"}}},
      {"back, grown", {net({{1, 1500, 12}})}, {{1500, 12, "WebKitNetworkPr.200"}}},
      {"grows on", {net({{1, 2500, 12}})}, {{2500, 12, "WebKitNetworkPr.200"}}},
  });
}

TEST(TrafficLedger, ASocketHandedToAnotherProcessCountsOnlyItsNewBytesThere) {
  // The move adds 1200 - 1000 = 200 in and 150 - 100 = 50 out to the new holder. In the last step
  // the further 100 in goes to the host, which comes first in the sample.
  run({
      {"host holds it",
       {host({{7, 1000, 100}}), net({})},
       {{1000, 100, "quorvista.100"}, {0, 0, "WebKitNetworkPr.200"}}},
      {"now the network process",
       {host({}), net({{7, 1200, 150}})},
       {{1000, 100, "quorvista.100"}, {200, 50, "WebKitNetworkPr.200"}}},
      {"listed under both: counts for the first",
       {host({{7, 1300, 150}}), net({{7, 1300, 150}})},
       {{1100, 100, "quorvista.100"}, {200, 50, "WebKitNetworkPr.200"}}},
  });
}

TEST(TrafficLedger, CountersThatGoDownAreANewSocketUnderAReusedId) {
  // 300 is below the 5000 seen before, so it is added whole: 5000 + 300 = 5300, and 50 + 3 = 53.
  run({
      {"old socket", {net({{4, 5000, 50}})}, {{5000, 50, "WebKitNetworkPr.200"}}},
      {"same id, fresh counters", {net({{4, 300, 3}})}, {{5300, 53, "WebKitNetworkPr.200"}}},
  });
}

TEST(TrafficLedger, AnEndedProcessStaysListedAndAReusedPidIsANewProcess) {
  qv::TrafficLedger ledger;
  ledger.record({host({{1, 10, 1}}), net({{2, 4000, 40}})});
  ledger.record({host({{1, 20, 2}})});  // the network process has ended
  // Same pid as kNet but another second number, so it gets an entry of its own under the same
  // label.
  const qv::ProcessKey reborn{200, 77};
  ledger.record({host({{1, 30, 3}}), {reborn, "WebKitNetworkPr", {{9, 50, 5}}}});
  EXPECT_EQ(ledger.totals(), (std::vector<NetworkStats>{{30, 3, "quorvista.100"},
                                                        {4000, 40, "WebKitNetworkPr.200"},
                                                        {50, 5, "WebKitNetworkPr.200"}}));
}

// Past the memory a closed socket is forgotten: if it ever came back it would count afresh.
TEST(TrafficLedger, ClosedSocketsAreRememberedOnlyForAFewSamples) {
  qv::TrafficLedger ledger;
  ledger.record({net({{1, 1000, 0}})});
  for (int i = 0; i < qv::TrafficLedger::kRememberClosedFor; ++i) ledger.record({net({})});
  ledger.record({net({{1, 1100, 0}})});
  EXPECT_EQ(ledger.totals()[0].bytes_in, 1100u) << "still remembered";

  // The <= makes this one empty sample more than the loop above, which is enough to forget the
  // socket: its 1200 is added whole to 1100.
  for (int i = 0; i <= qv::TrafficLedger::kRememberClosedFor; ++i) ledger.record({net({})});
  ledger.record({net({{1, 1200, 0}})});
  EXPECT_EQ(ledger.totals()[0].bytes_in, 2300u) << "forgotten";
}

}  // namespace
