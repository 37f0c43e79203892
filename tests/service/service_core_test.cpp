// The service's core without the outside world: the config reader and its messages, the command
// line, the schedule's back-off, the metrics page, the MQTT payloads and the HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service/config.h"
#include "service/http.h"
#include "service/mqtt_payloads.h"
#include "service/options.h"
#include "service/schedule.h"
#include "service/state.h"
#include "tests/support/ask.h"

namespace {

using namespace qm::service;

constexpr const char* kGoodConfig = R"([service]
listen = "127.0.0.1:9741"
pause_ms = 30
max_backoff = 120

[mqtt]
url = "mqtts://watcher:s3cret@broker.local"
queue = 500

[[bus]]
device = "/dev/ttyUSB0"
baud = 19200
parity = "E"
interval = 5

[[bus.meter]]
address = 1
name = "main"

[[bus.meter]]
address = 7
name = "pump-house"
interval = 0.5

[[bus]]
device = "rtuovertcp://10.0.0.9:4001"

[[bus.meter]]
address = 3
name = "garage"
)";

TEST(ServiceConfig, AGoodFileGivesEveryBusMeterAndSetting) {
  Config c;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseConfig(kGoodConfig, "site.toml", c, errors)) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(c.listen.value_or(""), "127.0.0.1:9741");
  EXPECT_EQ(c.pauseMs, 30u);
  EXPECT_EQ(c.maxBackoffS, 120);
  EXPECT_TRUE(c.mqtt.enabled && c.mqtt.tls);
  EXPECT_EQ(c.mqtt.host, "broker.local");
  EXPECT_EQ(c.mqtt.port, 8883);  // mqtts' own port
  EXPECT_EQ(c.mqtt.username, "watcher");
  EXPECT_EQ(c.mqtt.password, "s3cret");
  EXPECT_EQ(c.mqtt.queueReadings, 500u);
  ASSERT_EQ(c.buses.size(), 2u);
  EXPECT_EQ(c.buses[0].endpoint.path, "/dev/ttyUSB0");
  EXPECT_EQ(c.buses[0].baud, 19200);
  EXPECT_EQ(c.buses[0].parity, qm::link::Parity::Even);
  ASSERT_EQ(c.buses[0].meters.size(), 2u);
  EXPECT_EQ(c.buses[0].meters[0].intervalS, 5);  // the bus's interval
  EXPECT_EQ(c.buses[0].meters[1].intervalS, 0.5);
  EXPECT_EQ(c.buses[0].meters[1].address, 7);
  EXPECT_EQ(c.buses[0].meters[1].name, "pump-house");
  EXPECT_EQ(c.buses[1].endpoint.kind, Endpoint::Kind::RtuOverTcp);
  EXPECT_EQ(c.buses[1].endpoint.host, "10.0.0.9");
  EXPECT_EQ(c.buses[1].endpoint.port, 4001);
  EXPECT_EQ(c.buses[1].baud, 9600);  // defaults
  EXPECT_EQ(c.buses[1].meters[0].intervalS, 10);
}

TEST(ServiceConfig, EachMistakeIsOneLineNamingFileLineAndKey) {
  const std::string bus = "[[bus]]\ndevice = \"/dev/ttyS0\"\n";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\nspeed = 3\n",
       "f.toml:6: bus[0].meter[0].speed: unknown key"},
      {bus + "baud = \"fast\"\n[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:3: bus[0].baud: expected an integer, found a string"},
      {bus + "[[bus.meter]]\naddress = 256\nname = \"a\"\n",
       "f.toml:4: bus[0].meter[0].address: 256 is out of range 0..255"},
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\n[[bus.meter]]\naddress = 2\nname = \"a\"\n",
       "f.toml:8: bus[0].meter[1].name: \"a\" is already the name of the meter at line 5"},
      {"[[bus]]\nbaud = 9600\n[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:1: bus[0].device: missing: the serial device or gateway of this bus"},
      {"[[bus]]\ndevice = \"udp://x:1\"\n[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:2: bus[0].device: \"udp://x:1\" is neither a device path nor tcp://HOST:PORT or "
       "rtuovertcp://HOST:PORT"},
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\n[[bus.meter]]\naddress = 1\nname = \"b\"\n",
       "f.toml:7: bus[0].meter[1].address: address 1 is already used on this bus"},
      {bus + "parity = \"X\"\n[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:3: bus[0].parity: \"X\" is not N, O or E"},
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a/b\"\n",
       "f.toml:5: bus[0].meter[0].name: \"a/b\" is not a name of 1 to 64 letters, digits, '_' or '-'"},
      {"[mqtt]\nurl = \"http://x\"\n" + bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:2: mqtt.url: not an mqtt:// or mqtts:// URL"},
      {"[service]\nlisten = \"localhost\"\n" + bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\n",
       "f.toml:2: service.listen: \"localhost\" is not HOST:PORT"},
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a\"\ninterval = 0\n",
       "f.toml:6: bus[0].meter[0].interval: 0 s is out of range 0.1..86400 s"},
      {"[[bus]]\ndevice = \"/dev/ttyS0\"\n",
       "f.toml:1: bus[0].meter: missing: a bus needs at least one [[bus.meter]]"},
      {"[service]\npause_ms = = 2\n", "f.toml:2: "},  // the TOML reader's own words follow
      {bus + "[[bus.meter]]\naddress = 1\nname = \"a\\nb\"\n",
       "f.toml:5: bus[0].meter[0].name: \"a\\nb\" is not a name"},  // still one line
  };
  for (const auto& c : cases) {
    Config config;
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseConfig(c.text, "f.toml", config, errors)) << c.text;
    ASSERT_EQ(errors.size(), 1u) << c.text << (errors.empty() ? "" : errors[0] + "\n" + errors.back());
    EXPECT_EQ(errors[0].substr(0, c.message.size()), c.message);
    EXPECT_EQ(errors[0].find('\n'), std::string::npos);
  }
}

TEST(ServiceConfig, TheQuickStartOptionsDescribeOneBus) {
  Options o;
  Config c;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--port", "/dev/ttyUSB1", "--address", "3,4", "--interval", "2.5", "--mqtt",
                            "mqtt://10.1.1.1:1884", "--listen", "[::1]:9000"},
                           o, c, error))
      << error;
  ASSERT_EQ(c.buses.size(), 1u);
  ASSERT_EQ(c.buses[0].meters.size(), 2u);
  EXPECT_EQ(c.buses[0].meters[1].name, "meter4");
  EXPECT_EQ(c.buses[0].meters[1].address, 4);
  EXPECT_EQ(c.buses[0].meters[0].intervalS, 2.5);
  EXPECT_EQ(c.mqtt.host, "10.1.1.1");
  EXPECT_EQ(c.mqtt.port, 1884);
  EXPECT_EQ(c.listen.value_or(""), "[::1]:9000");
  // A port alone listens on loopback only.
  ASSERT_TRUE(ParseOptions({"--port", "/dev/ttyUSB1", "--listen", "9741"}, o, c, error)) << error;
  EXPECT_EQ(c.listen.value_or(""), "127.0.0.1:9741");

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--address", "1"},  // no port
                                             {"--port", "/dev/x", "--address", "1,1"},
                                             {"--port", "/dev/x", "--address", "300"},
                                             {"--port", "/dev/x", "--baud", "9601"},
                                             {"--config", "a.toml", "--port", "/dev/x"},
                                             {"--port", "/dev/x", "--listen", "host:"}}) {
    Options o2;
    Config c2;
    EXPECT_FALSE(ParseOptions(bad, o2, c2, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(ServiceSchedule, AFailingMeterBacksOffAndTheOthersKeepTheirGrid) {
  // Meter 0 every second, meter 1 every 2 s; the back-off stops at 5 s.
  Schedule s({1.0, 2.0}, 5.0, 0);
  uint64_t due = 0;
  EXPECT_EQ(s.Next(due), 0u);
  EXPECT_EQ(due, 0u);
  s.Done(0, true, 100);
  EXPECT_EQ(s.Next(due), 1u);
  s.Done(1, false, 500);         // a timeout
  EXPECT_EQ(s.DueMs(1), 2500u);  // after its interval
  EXPECT_EQ(s.DueMs(0), 1000u);  // still on its grid
  s.Done(1, false, 2600);
  EXPECT_EQ(s.DueMs(1), 6600u);  // twice the interval
  s.Done(1, false, 6700);
  EXPECT_EQ(s.DueMs(1), 11700u);  // four times would be 8 s: the 5 s cap
  EXPECT_EQ(s.Failures(1), 3);
  s.Done(1, true, 11800);
  EXPECT_EQ(s.Failures(1), 0);
  EXPECT_EQ(s.DueMs(1), 13800u);  // its interval again
  // A read that ended late keeps the grid as long as it can...
  s.Done(0, true, 1400);
  EXPECT_EQ(s.DueMs(0), 2000u);
  // ...and one far behind is followed at once, not by a burst.
  s.Done(0, true, 7300);
  EXPECT_EQ(s.DueMs(0), 7300u);
  s.Done(0, true, 7350);
  EXPECT_EQ(s.DueMs(0), 8300u);
}

qm::cli::MeterReading SampleReading() {
  // Three values by hand: Ua 230.5 V, PFc -0.5, and the imported active energy 12345 Wh.
  qm::cli::MeterReading r;
  r.address = 4;
  r.values.push_back({{0}, qm::meter::Quantity::Voltage, 230.5, "230.50 V"});
  r.values.push_back({{21}, qm::meter::Quantity::PowerFactor, -0.5, "-0.500"});
  r.values.push_back({{33}, qm::meter::Quantity::ImportActiveEnergy, 12345, "12345 Wh"});
  return r;
}

TEST(ServiceMetrics, ThePageHasGaugesCountersAndTheBusesErrorsByKind) {
  State state;
  const size_t bus = state.AddBus("/dev/ttyUSB0");
  const size_t main = state.AddMeter(bus, "main", 4);
  const size_t dead = state.AddMeter(bus, "shed\"1", 5);
  state.Success(main, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)),
                SampleReading());
  state.CountRequest(bus);
  state.CountRequest(bus);
  state.CountRequest(bus);
  state.Failure(dead);
  state.CountError(bus, "no_reply");
  const std::string page = RenderMetrics(state.Copy());
  for (const char* line : {
           "# TYPE qm7410_voltage_volts gauge\n",
           "qm7410_voltage_volts{meter=\"main\",phase=\"a\"} 230.5\n",
           "qm7410_power_factor_ratio{meter=\"main\",phase=\"c\"} -0.5\n",
           "# TYPE qm7410_active_energy_imported_watthours_total counter\n",
           "qm7410_active_energy_imported_watthours_total{meter=\"main\"} 12345\n",
           "qm7410_meter_up{meter=\"main\",bus=\"/dev/ttyUSB0\",address=\"4\"} 1\n",
           "qm7410_meter_up{meter=\"shed\\\"1\",bus=\"/dev/ttyUSB0\",address=\"5\"} 0\n",
           "qm7410_meter_last_success_timestamp_seconds{meter=\"main\"} 1700000000\n",
           "qm7410_bus_requests_total{bus=\"/dev/ttyUSB0\"} 3\n",
           "qm7410_bus_errors_total{bus=\"/dev/ttyUSB0\",kind=\"no_reply\"} 1\n",
           "qm7410_bus_errors_total{bus=\"/dev/ttyUSB0\",kind=\"bad_reply\"} 0\n",
       })
    EXPECT_NE(page.find(line), std::string::npos) << line << page;
  EXPECT_EQ(page.find("qm7410_mqtt"), std::string::npos);  // no broker configured
  // The dead meter has no values to show.
  EXPECT_EQ(page.find("qm7410_voltage_volts{meter=\"shed"), std::string::npos);
}

TEST(ServiceMetrics, FailureReasonsSortIntoKinds) {
  EXPECT_STREQ(ErrorKind("settings block: no reply"), "no_reply");
  EXPECT_STREQ(ErrorKind("measurement block: no valid reply (12 bytes)"), "bad_reply");
  EXPECT_STREQ(ErrorKind("settings block: exception 2 (illegal data address)"), "exception");
  EXPECT_EQ(PhaseOf(9), "ab");  // Uab
  EXPECT_EQ(PhaseOf(29), "combined");
  EXPECT_EQ(PhaseOf(33), "");
}

TEST(ServiceMqtt, ReadingsGoToATopicPerValueAndOneJson) {
  MqttConfig m;
  const auto messages = ReadingMessages(
      m, "main", std::chrono::system_clock::time_point(std::chrono::seconds(0)), SampleReading());
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].topic, "qm7410/main/Ua");
  EXPECT_EQ(messages[0].payload, "230.5");
  EXPECT_EQ(messages[1].topic, "qm7410/main/PFc");
  EXPECT_EQ(messages[2].topic, "qm7410/main/EPimp");
  EXPECT_EQ(messages[2].payload, "12345");
  EXPECT_EQ(messages[3].topic, "qm7410/main/reading");
  EXPECT_EQ(messages[3].payload,
            "{\"meter\": \"main\", \"time\": \"1970-01-01T00:00:00.000Z\", \"address\": 4, \"Ua_V\": 230.5, "
            "\"PFc\": -0.5, \"EPimp_Wh\": 12345}");
  for (const auto& msg : messages) EXPECT_FALSE(msg.retain);
}

TEST(ServiceMqtt, DiscoveryNamesUnitsClassesAndBothAvailabilities) {
  MqttConfig m;
  m.topicPrefix = "site/meters";
  const auto messages = DiscoveryMessages(m, "main", 4);
  ASSERT_EQ(messages.size(), 33u);
  const MqttMessage* energy = nullptr;
  const MqttMessage* voltage = nullptr;
  for (const auto& msg : messages) {
    EXPECT_TRUE(msg.retain);
    if (msg.topic == "homeassistant/sensor/qm7410_main/EPexp/config") energy = &msg;
    if (msg.topic == "homeassistant/sensor/qm7410_main/Ubc/config") voltage = &msg;
  }
  ASSERT_TRUE(energy && voltage);
  for (const char* part : {"\"state_topic\": \"site/meters/main/EPexp\"", "\"unit_of_measurement\": \"Wh\"",
                           "\"device_class\": \"energy\"", "\"state_class\": \"total_increasing\"",
                           "\"availability\": [{\"topic\": \"site/meters/status\"}, {\"topic\": "
                           "\"site/meters/main/availability\"}], \"availability_mode\": \"all\"",
                           "\"identifiers\": [\"qm7410_main\"]", "\"unique_id\": \"qm7410_main_EPexp\""})
    EXPECT_NE(energy->payload.find(part), std::string::npos) << part << "\n" << energy->payload;
  for (const char* part : {"\"unit_of_measurement\": \"V\"", "\"device_class\": \"voltage\"",
                           "\"state_class\": \"measurement\""})
    EXPECT_NE(voltage->payload.find(part), std::string::npos) << part << "\n" << voltage->payload;
}

TEST(ServiceHttp, TheRequestReaderTakesAHeadInPiecesAndRefusesBadOnes) {
  RequestReader r;
  const std::string head = "GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\nAccept:  text/plain \r\n\r\n";
  for (size_t i = 0; i + 1 < head.size(); ++i)
    ASSERT_EQ(r.Feed(&head[i], 1), RequestReader::Status::Incomplete) << i;
  ASSERT_EQ(r.Feed(&head.back(), 1), RequestReader::Status::Complete);
  EXPECT_EQ(r.Request().method, "GET");
  EXPECT_EQ(r.Request().path, "/metrics");
  EXPECT_EQ(r.Request().headers.at("accept"), "text/plain");

  for (const std::string& bad :
       std::vector<std::string>{"GET /a HTTP/2\r\n\r\n", "GET  /a HTTP/1.1\r\n\r\n", "GET a HTTP/1.1\r\n\r\n",
                                "GET /a HTTP/1.1\r\nNo colon\r\n\r\n", "G(T /a HTTP/1.1\r\n\r\n",
                                std::string("GET /a\x01 HTTP/1.1\r\n\r\n")}) {
    RequestReader b;
    EXPECT_EQ(b.Feed(bad.data(), bad.size()), RequestReader::Status::Bad) << bad;
  }
  RequestReader big;
  const std::string huge = "GET /" + std::string(RequestReader::kMaxHead, 'a');
  EXPECT_EQ(big.Feed(huge.data(), huge.size()), RequestReader::Status::TooLarge);
}

TEST(ServiceHttp, TheServerAnswersGetOnItsRoutesAndRefusesTheRest) {
  HttpServer server;
  server.Route("/hello", [](const HttpRequest&) { return HttpResponse{200, "text/plain", "hi\n", false}; });
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, error)) << error;
  server.Start();
  const uint16_t port = server.Port();
  EXPECT_EQ(
      qmtest::Ask(port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"),
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\nContent-Length: "
      "3\r\nConnection: close\r\n\r\nhi\n");
  EXPECT_EQ(qmtest::Ask(port, "GET /other HTTP/1.1\r\n\r\n").substr(0, 22), "HTTP/1.1 404 Not Found");
  const std::string post = qmtest::Ask(port, "POST /hello HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
  EXPECT_EQ(post.substr(0, 31), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_NE(post.find("\r\nAllow: GET\r\n"), std::string::npos);
  EXPECT_EQ(qmtest::Ask(port, "nonsense\r\n\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(qmtest::Ask(port, "GET /" + std::string(20000, 'x')).substr(0, 12), "HTTP/1.1 431");
  server.Stop();
}

TEST(ServiceHttp, IdlePeersAreClosedAndAStreamGetsWhatIsSent) {
  HttpServer::Limits limits;
  limits.idleTimeout = std::chrono::milliseconds(200);
  HttpServer server(limits);
  server.Route("/events", [](const HttpRequest&) {
    return HttpResponse{200, "text/event-stream", "", true};
  });
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, error)) << error;
  server.Start();
  // A peer that sends half a request and waits is let go.
  EXPECT_EQ(qmtest::Ask(server.Port(), "GET /events HT"), "");

  const int fd = qmtest::Connect(server.Port(), "GET /events HTTP/1.1\r\n\r\n");
  ASSERT_GE(fd, 0);
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Sent over and over until it arrives: the stream exists only once the request has been read.
  while (got.find("data: 1\n\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    server.Send("/events", "data: 1\n\n");
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\n\r\ndata: 1\n\n"), std::string::npos) << got;
  server.Stop();
}

}  // namespace
