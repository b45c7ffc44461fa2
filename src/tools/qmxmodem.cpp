// qmxmodem: a Hayes modem and the on-line services behind it, on a loopback
// TCP port or a pseudo-terminal, so that downloads can be tried and tested
// without a telephone line. QMX reaches it with QMX_COM1=tcp:127.0.0.1:PORT
// or QMX_COM1=/dev/pts/N.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "tools/hayes_modem.h"
#include "tools/quote_book.h"
#include "tools/service_host.h"

namespace {

using namespace qmx::tools;

const char kUsage[] =
    "usage: qmxmodem [options] DATA_DIR_OR_QUOTE_FILE\n"
    "\n"
    "A Hayes modem and the CompuServe, GEnie and Dow Jones hosts behind it, quoting\n"
    "the last day of every security of a MetaStock or PRO directory, or the lines\n"
    "SYMBOL,DATE,HIGH,LOW,CLOSE,VOLUME of a quote file (DATE as YYMMDD or YYYYMMDD).\n"
    "\n"
    "  --port N           listen on tcp:127.0.0.1:N (0, the default, picks a port)\n"
    "  --pty              use a pseudo-terminal instead of a TCP port\n"
    "  --once             serve one connection, then exit\n"
    "  --speed N          the speed that CONNECT reports (2400)\n"
    "  --connect-delay MS from a dial to its answer (500)\n"
    "  --busy N           answer BUSY to the first N dials\n"
    "  --no-carrier       answer NO CARRIER to every dial\n"
    "  --service NAME     cis, genie or dj: skip the network's \"Host Name:\" prompt\n"
    "  --user ID          the account's user id (demo)\n"
    "  --password TEXT    the account's password (demo)\n"
    "  --clock TIME       the time the services print, \"YYYY-MM-DD HH:MM\" (now)\n"
    "  --silent-after N   after N lines to the service, answer nothing more\n"
    "  --drop-after N     after N lines to the service, drop the line\n"
    "  --fault-calls N    calls that get those two faults (1); later calls go through\n"
    "  --slow MS          wait MS after every line sent\n"
    "  -v, --verbose      log commands and typed lines (never a password) on stderr\n"
    "  -h, --help         this text\n"
    "\n"
    "The first line on standard output is \"qmxmodem listening on tcp:127.0.0.1:N\"\n"
    "(or the pseudo-terminal's path); it is written again when a dropped line makes\n"
    "a new pseudo-terminal. Exit codes: 0 done, 1 cannot serve, 2 wrong arguments.\n";

struct Options {
  int port = 0;
  bool pty = false;
  bool once = false;
  bool verbose = false;
  int slowMs = 0;
  ModemSettings modem;
  HostSettings host;
  std::string source;
};

// Accepts only a whole decimal from 0 to INT_MAX with nothing after it: "", "12x", "-1" and an
// overflow (strtol sets errno) are all refused, and `value` is then left unchanged.
bool parseCount(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || n < 0 || n > INT_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

// Fills `t` only when the text is a real minute of a real day; on any failure `t` is left as it
// was and the switch reports a bad value.
bool parseClock(const std::string& text, qmx::platform::LocalTime& t) {
  std::tm tm{};
  char separator = 0;
  int matched = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &separator,
                            &tm.tm_hour, &tm.tm_min);
  // A date and time may be split by a space or a 'T'. The month, day, hour and minute ranges are
  // checked here; whether the day exists in that month is left to mktime below.
  if (matched != 6 || (separator != ' ' && separator != 'T') || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 ||
      tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59)
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // -1 lets mktime work out daylight saving itself, so the hour it reads is not moved by an hour.
  tm.tm_isdst = -1;
  // mktime rewrites the fields, carrying a day past the month's end into the next month; the day
  // read before it is kept to catch that.
  int day = tm.tm_mday;
  if (std::mktime(&tm) == -1 || tm.tm_mday != day) return false;  // 31 February
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  // The weekday is one mktime fills in, as the text gives none.
  t.weekday = tm.tm_wday;
  return true;
}

// Exit code 2 is the one the usage text gives for wrong arguments.
int usage(const std::string& message) {
  std::fprintf(stderr, "qmxmodem: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// The switches as one table: name, whether a value follows, what it does.
struct Switch {
  const char* name;
  bool takesValue;
  std::function<bool(Options&, const char*)> apply;
};

// Built once, on the first call. main looks a switch up by its exact name. Switches that take no
// value get an empty string and return true from the assignment.
const std::vector<Switch>& switches() {
  static const std::vector<Switch> table = {
      {"--port", true, [](Options& o, const char* v) { return parseCount(v, o.port) && o.port <= 65535; }},
      {"--pty", false, [](Options& o, const char*) { return o.pty = true; }},
      {"--once", false, [](Options& o, const char*) { return o.once = true; }},
      {"--speed", true, [](Options& o, const char* v) { return parseCount(v, o.modem.speed) && o.modem.speed > 0; }},
      {"--connect-delay", true, [](Options& o, const char* v) { return parseCount(v, o.modem.connectDelayMs); }},
      {"--busy", true, [](Options& o, const char* v) { return parseCount(v, o.modem.busyDials); }},
      {"--no-carrier", false, [](Options& o, const char*) { return o.modem.noCarrier = true; }},
      {"--service", true,
       [](Options& o, const char* v) {
         // The service name is matched in any letter case, and "djns" is taken for "dj"; any other
         // name leaves the field empty, which makes the value bad.
         o.host.service = upperCase(v) == "CIS"                            ? "cis"
                          : upperCase(v) == "GENIE"                        ? "genie"
                          : upperCase(v) == "DJ" || upperCase(v) == "DJNS" ? "dj"
                                                                           : "";
         return !o.host.service.empty();
       }},
      {"--user", true, [](Options& o, const char* v) { return !(o.host.userId = v).empty(); }},
      {"--password", true, [](Options& o, const char* v) { return !(o.host.password = v).empty(); }},
      {"--clock", true, [](Options& o, const char* v) { return parseClock(v, o.host.clock); }},
      {"--silent-after", true, [](Options& o, const char* v) { return parseCount(v, o.modem.silentAfter); }},
      {"--drop-after", true, [](Options& o, const char* v) { return parseCount(v, o.modem.dropAfter); }},
      {"--fault-calls", true, [](Options& o, const char* v) { return parseCount(v, o.modem.faultCalls); }},
      {"--slow", true, [](Options& o, const char* v) { return parseCount(v, o.slowMs); }},
      {"--verbose", false, [](Options& o, const char*) { return o.verbose = true; }},
      {"-v", false, [](Options& o, const char*) { return o.verbose = true; }},
  };
  return table;
}

// Writes everything, a line at a time with a pause after each when the
// line is to be slow. False when the other end is gone.
bool sendAll(int fd, const std::string& text, int slowMs) {
  // With slowMs at 0 the whole text is one piece. Otherwise each piece ends just after a '\n'. For
  // "AT\r\nOK\r\n" with a 100 ms pause, the two lines go out with a pause after each, the last
  // included (below).
  size_t start = 0;
  while (start < text.size()) {
    size_t end = slowMs > 0 ? text.find('\n', start) : std::string::npos;
    end = end == std::string::npos ? text.size() : end + 1;
    size_t at = start;
    while (at < end) {
      ssize_t put = ::send(fd, text.data() + at, end - at, MSG_NOSIGNAL);
      // A pseudo-terminal is no socket, so send fails there with ENOTSOCK and write is used
      // instead. MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
      if (put < 0 && errno == ENOTSOCK) put = ::write(fd, text.data() + at, end - at);
      if (put > 0) {
        at += static_cast<size_t>(put);
      } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        return false;
      }
    }
    start = end;
    if (slowMs > 0 && start < text.size()) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
  }
  if (slowMs > 0 && !text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
  return true;
}

enum class CallEnd { Closed, Dropped };

// One connection, from the computer's first byte to its close or to a
// dropped line.
CallEnd serve(int fd, const Options& options, const QuoteBook& book, ModemCounters& counters) {
  // Command lines ("AT...") and typed lines ("> ...") are logged only with --verbose; other
  // messages always are.
  auto log = [&options](const std::string& message) {
    bool detail = message.rfind("AT", 0) == 0 || message.rfind("> ", 0) == 0;
    if (!detail || options.verbose) std::fprintf(stderr, "qmxmodem: %s\n", message.c_str());
  };
  // A copy, so that the clock can be moved on each turn without changing options. The host factory
  // captures it by reference, so a host made for a later call sees the clock as it stands then.
  HostSettings host = options.host;
  HayesModem modem(
      options.modem, counters,
      [&] {
        // A call's banner shows the time it was made, unless the clock is fixed.
        return std::make_unique<ServiceHost>(book, host);
      },
      log);
  bool started = false;
  for (;;) {
    // While the configured clock's year is 1900, the services' clock follows local time, read
    // again on every turn of the loop.
    if (options.host.clock.year == 1900) {
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      ::localtime_r(&now, &tm);
      host.clock = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
    }
    // Output is sent before the drop is checked, so that the last text of a call reaches the
    // computer before the line is cut.
    Clock::time_point next = modem.poll(Clock::now());
    if (!sendAll(fd, modem.takeOutput(), options.slowMs)) return CallEnd::Closed;
    if (modem.dropRequested()) return CallEnd::Dropped;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // The wait runs until the modem's next timed step, never below 0 (already due) and never above
    // a second, so the clock refresh above runs at least once a second.
    int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
    // A timeout, or a failed poll, just starts the loop again.
    if (ready <= 0) continue;
    if (p.revents & POLLIN) {
      char buffer[512];
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        // Set by the first byte read. Until then a hang-up means that nobody has opened the
        // pseudo-terminal yet, not that a call ended.
        started = true;
        modem.receive(buffer, static_cast<size_t>(got), Clock::now());
        continue;
      }
      // Any other read error before the first byte falls through to the hang-up check below
      // instead of ending the call.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A socket's end of file; a pseudo-terminal whose other side closed.
      if (started || got == 0) return CallEnd::Closed;
    }
    if (p.revents & (POLLHUP | POLLERR)) {
      if (started) return CallEnd::Closed;
      // Nobody has opened the pseudo-terminal yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// O_NOCTTY keeps the master from becoming this process's controlling terminal. The path returned
// is the side the computer opens.
int openPty(std::string& path) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const char* name = ::ptsname(master);
  if (!name) return -1;
  path = name;
  return master;
}

// Runs until a pseudo-terminal cannot be made, or, with --once, until the first call ends.
int servePty(const Options& options, const QuoteBook& book, ModemCounters& counters) {
  for (;;) {
    std::string path;
    int master = openPty(path);
    if (master < 0) {
      std::fprintf(stderr, "qmxmodem: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
      return 1;
    }
    std::printf("qmxmodem listening on %s\n", path.c_str());
    std::fflush(stdout);
    // Each time the computer closes the line, the modem starts afresh; a
    // dropped line takes the pseudo-terminal with it, as only that shows
    // the computer a lost carrier.
    CallEnd end;
    // A closed call is served again on the same pseudo-terminal with a fresh modem. A dropped call
    // leaves this loop, so a new pseudo-terminal is made and its path printed again.
    do {
      end = serve(master, options, book, counters);
    } while (end == CallEnd::Closed && !options.once);
    ::close(master);
    if (options.once) return 0;
  }
}

// Listens on loopback only. With port 0 the system picks a free port, and getsockname reads back
// the one chosen for the line printed on standard output.
int serveTcp(const Options& options, const QuoteBook& book, ModemCounters& counters) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "qmxmodem: cannot listen on port %d: %s\n", options.port, std::strerror(errno));
    return 1;
  }
  std::printf("qmxmodem listening on tcp:127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "qmxmodem: accept: %s\n", std::strerror(errno));
      return 1;
    }
    // Counts connections across the whole run; it is used only for the log line.
    static int connections = 0;
    std::fprintf(stderr, "qmxmodem: connection %d\n", ++connections);
    // Calls are served one at a time, and others wait in the listen backlog of 4. A dropped call
    // closes the socket just as a closed one does.
    serve(fd, options, book, counters);
    ::close(fd);
    std::fprintf(stderr, "qmxmodem: connection closed\n");
    if (options.once) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Any argument starting with '-' and longer than one character is a switch, with its value
    // given as "--port=80" or "--port 80"; a lone "-" is taken as the source.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string name = arg.substr(0, arg.find('='));
      const Switch* found = nullptr;
      for (const Switch& s : switches())
        if (name == s.name) found = &s;
      if (!found) return usage("unknown option " + arg);
      std::string value;
      if (found->takesValue) {
        if (arg.find('=') != std::string::npos)
          value = arg.substr(arg.find('=') + 1);
        else if (i + 1 < argc)
          value = argv[++i];
        else
          return usage(name + " needs a value");
      }
      if (!found->apply(options, value.c_str())) return usage("bad value for " + name + ": " + value);
      continue;
    }
    // Only one positional argument, the data directory or quote file, is accepted.
    if (!options.source.empty()) return usage("one data directory or quote file only");
    options.source = arg;
  }
  if (options.source.empty()) return usage("no data directory or quote file");

  QuoteBook book;
  std::string problem;
  // A source that cannot be loaded ends the run with code 1, the "cannot serve" code, and the
  // loader's own message.
  if (!book.load(options.source, qmx::platform::Env::standard(), problem)) {
    std::fprintf(stderr, "qmxmodem: %s\n", problem.c_str());
    return 1;
  }
  // Made once and shared by every connection and every pseudo-terminal, so --busy and
  // --fault-calls count dials and calls across the whole run.
  ModemCounters counters;
  return options.pty ? servePty(options, book, counters) : serveTcp(options, book, counters);
}
