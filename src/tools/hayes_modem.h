#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tools/service_host.h"

namespace qmx::tools {

using Clock = std::chrono::steady_clock;

struct ModemSettings {
  int speed = 2400;          // the CONNECT speed
  int busyDials = 0;         // dials answered BUSY before one connects
  bool noCarrier = false;    // every dial ends NO CARRIER
  int connectDelayMs = 500;  // from the dial to its answer
  int silentAfter = -1;      // lines to the service before the line goes quiet
  int dropAfter = -1;        // lines to the service before the line drops
  int faultCalls = 1;        // how many connected calls get those faults
  int idlePromptMs = 2000;   // a prompt left idle this long is sent again
};

// What the modem keeps across the calls of one run of the program: the
// faults count dials and calls, not connections.
struct ModemCounters {
  int dials = 0;
  int calls = 0;
};

// A Hayes-compatible modem as the computer sees it on its serial line:
// command mode answering AT command lines, dialling, and on-line mode
// passing lines to the service host, with the "+++" escape back to command
// mode. Bytes go in through receive(), answers come out of takeOutput();
// poll() drives the timed parts.
class HayesModem {
 public:
  using HostFactory = std::function<std::unique_ptr<ServiceHost>()>;
  using Log = std::function<void(const std::string&)>;

  HayesModem(const ModemSettings& settings, ModemCounters& counters, HostFactory host, Log log);

  void receive(const char* data, size_t size, Clock::time_point now);
  // Runs what is due at `now`; returns when it wants to be called next.
  Clock::time_point poll(Clock::time_point now);
  std::string takeOutput();
  // The line is to be cut (the call's carrier is lost).
  bool dropRequested() const { return drop_; }

 private:
  enum class Mode { Command, Dialling, Online };

  void resetRegisters();
  void commandByte(char c, Clock::time_point now);
  void execute(const std::string& line, Clock::time_point now);
  void result(const std::string& verbose, int code);
  void finishDial(Clock::time_point now);
  void endCall(bool tellNoCarrier);
  void onlineByte(char c, Clock::time_point now);
  void hostLine(const std::string& line, Clock::time_point now);
  void send(const std::string& text);
  std::string connectText() const;
  int connectCode() const;
  Clock::duration guardTime() const;

  ModemSettings settings_;
  ModemCounters& counters_;
  HostFactory makeHost_;
  Log log_;
  std::unique_ptr<ServiceHost> host_;
  Mode mode_ = Mode::Command;
  std::string output_;
  std::string command_;
  std::string lastCommand_;
  std::string online_;
  int registers_[100] = {};
  bool echo_ = true, verbose_ = true, quiet_ = false;
  int resultLevel_ = 4;  // X
  bool dialReturnsToCommand_ = false;
  Clock::time_point dialDue_{};
  Clock::time_point lastReceived_{};
  Clock::time_point lastSent_{};
  Clock::time_point lastPlus_{};
  int pluses_ = 0;
  int hostLines_ = 0;
  bool faulty_ = false;
  bool silent_ = false;
  bool drop_ = false;
};

}  // namespace qmx::tools
