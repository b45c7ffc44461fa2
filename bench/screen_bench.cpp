// The same daily run of build/qmx with and without a terminal: the CPU
// time each costs (user + system of the child), and their ratio. The
// terminal is a pseudo-terminal of 80x25 that nobody reads from faster
// than the program writes; its closing pause is skipped by a key typed
// ahead.
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A PRO directory of `count` securities with 50 days each, and a quote
// file with one new day for every one of them.
void makeDirectory(const fs::path& dir, int count) {
  fs::create_directories(dir / "PRO");
  std::ofstream quotes(dir / "Q.PRN");
  for (int i = 0; i < count; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%05d", i);
    std::ofstream file(dir / "PRO" / (std::string(symbol) + ".PRO"), std::ios::binary);
    for (int day = 0; day < 50; ++day) {
      uint16_t offset = static_cast<uint16_t>(15950 + day);  // days from 1 January 1983
      float fields[6] = {10, 11, 9, 10, 1000, 0};
      file.write(reinterpret_cast<const char*>(&offset), 2);
      file.write(reinterpret_cast<const char*>(fields), sizeof fields);
    }
    quotes << symbol << ",1261211,11,9,10.5,1000\n";
  }
  std::ofstream(dir / "qmx.cnf") << "DATA_DIR = (PRO)\r\nDATA_FORMAT = (PRO)\r\nASCII_OUTPUT_FORMAT = 2\r\n"
                                 << "MAX_SYMBOLS = " << count << "\r\n";
}

// CPU seconds of one run of qmx in `dir`, in a pseudo-terminal or not.
double runOnce(const fs::path& dir, bool terminal) {
  rusage before{}, after{};
  std::fflush(stdout);  // or the child repeats what waits in the buffer
  getrusage(RUSAGE_CHILDREN, &before);
  int master = -1;
  pid_t pid;
  if (terminal) {
    winsize size{25, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &size);
  } else {
    pid = fork();
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!terminal) {
      std::freopen("/dev/null", "r", stdin);
      std::freopen("/dev/null", "w", stdout);
    }
    setenv("TERM", "xterm", 1);
    execl(QMX_PATH, "qmx", "-a", "Q.PRN", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (terminal) {
    // Read what it draws; a key ends its closing pause.
    char buffer[65536];
    bool keyed = false;
    for (;;) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      if (!keyed && std::string(buffer, static_cast<size_t>(got)).find("closing") != std::string::npos) {
        if (write(master, "x", 1) == 1) keyed = true;
      }
    }
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

}  // namespace

int main() {
  fs::path base = fs::temp_directory_path() / ("qmx-screen-bench-" + std::to_string(getpid()));
  std::printf("%10s %14s %14s %8s\n", "securities", "no terminal s", "terminal s", "ratio");
  for (int count : {1000, 5000}) {
    double plain = 1e9, pty = 1e9;
    for (int round = 0; round < 3; ++round) {
      for (bool terminal : {false, true}) {
        fs::path dir = base / (std::to_string(count) + (terminal ? "t" : "p") + std::to_string(round));
        makeDirectory(dir, count);
        runOnce(dir, terminal);  // the first run makes the index; the second is a daily one
        fs::remove_all(dir / "PRO");
        makeDirectory(dir, count);
        double cpu = runOnce(dir, terminal);
        (terminal ? pty : plain) = std::min(terminal ? pty : plain, cpu);
      }
    }
    std::printf("%10d %14.3f %14.3f %8.2f\n", count, plain, pty, pty / plain);
  }
  fs::remove_all(base);
  return 0;
}
