// Stand-in of the system's ping.exe: "ping -n <count> -w <timeout> <host>", answering with the
// Windows output forms as the simulated state scripts them. It sends no packet to any address.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "system_programs/programs.h"

namespace {

using stand_in::Record;

bool loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Reports a single packet, so the one time given serves as minimum, maximum and average alike. It
// is text and goes into the output as it stands.
void reply(const std::string& host, const std::string& ms, bool russian) {
  // The sign belongs to the value: "12" gives "time=12ms" and a minimum of 12ms, while "<1" gives
  // "time<1ms" and 0ms in the statistics, which take a bare number.
  const std::string time = ms == "<1" ? "<1" : "=" + ms;
  const std::string shown = ms == "<1" ? "0" : ms;
  std::string out;
  if (russian) {
    out = "\r\nОбмен пакетами с " + host + " по с 32 байтами данных:\r\n" + "Ответ от " + host +
          ": число байт=32 время" + time + "мс TTL=57\r\n\r\n" + "Статистика Ping для " + host + ":\r\n" +
          "    Пакетов: отправлено = 1, получено = 1, потеряно = 0\r\n    (0% потерь)\r\n" +
          "Приблизительное время приема-передачи в мс:\r\n" + "    Минимальное = " + shown +
          "мсек, Максимальное = " + shown + " мсек, Среднее = " + shown + " мсек\r\n";
    // Converted after assembly, in one pass; ASCII such as the digits and line ends comes through
    // unchanged.
    out = system_programs::cp866(out);
  } else {
    out = "\r\nPinging " + host + " with 32 bytes of data:\r\n" + "Reply from " + host + ": bytes=32 time" + time +
          "ms TTL=57\r\n\r\n" + "Ping statistics for " + host + ":\r\n" +
          "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n" +
          "Approximate round trip times in milli-seconds:\r\n" + "    Minimum = " + shown + "ms, Maximum = " + shown +
          "ms, Average = " + shown + "ms\r\n";
  }
  std::fputs(out.c_str(), stdout);
}

// Shorter than reply: the answer line has no byte count, and the statistics stop after the packet
// counts, without round-trip times. There is no Russian form.
void reply6(const std::string& host, const std::string& ms) {
  const std::string time = ms == "<1" ? "<1" : "=" + ms;
  std::printf("\r\nPinging %s with 32 bytes of data:\r\nReply from %s: time%sms \r\n\r\nPing statistics for %s:\r\n"
              "    Packets: Sent = 1, Received = 1, Lost = 0 (0%% loss),\r\n",
              host.c_str(), host.c_str(), time.c_str(), host.c_str());
}

// Prints at once without waiting out any time. It returns the exit code so that main can pass it
// straight on, for scripted timeouts and for unscripted hosts that are not loopback.
int timeout(const std::string& host) {
  std::printf("\r\nPinging %s with 32 bytes of data:\r\nRequest timed out.\r\n\r\nPing statistics for %s:\r\n"
              "    Packets: Sent = 1, Received = 0, Lost = 1 (100%% loss),\r\n",
              host.c_str(), host.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = stand_in::State::from_environment();
  system_programs::note_call(folder, system_programs::kPingCalls, argc, argv);
  std::string host;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps over the option's value, so in "-n 1 -w 900 myhost" neither 1 nor 900 is taken for the
    // host. An option at the very end has no value and is ignored by its dash below.
    if ((arg == "-n" || arg == "-w") && i + 1 < argc) {
      ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      // With several bare arguments the last one is the host.
      host = arg;
    }
  }
  if (host.empty()) {
    std::fputs("\r\nUsage: ping [-n count] [-w timeout] target_name\r\n", stdout);
    return 1;
  }
  std::optional<Record> how;
  for (const Record& r : folder.read(system_programs::kPingFile)) {
    // Three fields are the minimum because r[2] is read as the kind. The host must be spelled
    // exactly as scripted, letter case included.
    if (r.size() >= 3 && r[0] == "host" && r[1] == host) how = r;
  }
  if (!how) {
    if (!loopback(host)) return timeout(host);
    reply(host, "<1", false);
    return 0;
  }
  const Record& r = *how;
  const std::string& kind = r[2];
  // Each branch checks the field count before it reads r[3] or r[4]; a record too short for its
  // kind falls through to the "could not find host" answer.
  if (kind == "reply" && r.size() >= 5) {
    reply(host, r[3], r[4] == "ru");
  } else if (kind == "reply6" && r.size() >= 4) {
    reply6(host, r[3]);
  } else if (kind == "timeout") {
    return timeout(host);
  } else if (kind == "raw" && r.size() >= 5) {
    std::fwrite(r[4].data(), 1, r[4].size(), stdout);
    return std::atoi(r[3].c_str());
  } else if (kind == "hang" && r.size() >= 4) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(r[3].c_str())));
    reply(host, "1", false);
  } else if (kind == "flood" && r.size() >= 4) {
    const std::size_t bytes = std::strtoull(r[3].c_str(), nullptr, 10);
    std::string line = "Reply from " + host + ": bytes=32 time=1ms TTL=57\r\n";
    for (std::size_t written = 0; written < bytes; written += line.size()) {
      std::fwrite(line.data(), 1, std::min(line.size(), bytes - written), stdout);
    }
  } else {
    std::printf("Ping request could not find host %s. Please check the name and try again.\r\n", host.c_str());
    return 1;
  }
  return 0;
}
