#include "shell/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/run_lock.h"
#include "platform/ui.h"
#include "platform/visible_text.h"
#include "run/command_line.h"
#include "run/update_run.h"
#include "shell/menus.h"
#include "utl/config.h"

namespace qmx::shell {

namespace {

void showMemoryStatus(run::Program& program) {
  auto& ui = program.ui;
  int window = ui.openWindow(0, 0, 8, 50, 1, platform::colour::kChoice, platform::colour::kChoice);
  ui.setTitle(window, "[ QMX Memory Status ]");
  char text[512];
  std::snprintf(text, sizeof text,
                "DOS/640 Memory Available   : %6lld bytes\n"
                "Total EMS Memory           : %6d KB\n"
                "Free  EMS Memory           : %6d KB\n"
                "Text Mode Dimensions       :  %dX%d\n"
                "Memory available at entry  : %6lld bytes\r\n"
                "EMS is%sbeing used for swap area (%dK buffer)\n"
                // The last line ends without a line feed: one more would
                // scroll the first line out of the window.
                "Overlay requests           : %6d  ",
                program.env.freeMemory(), 0, 0, ui.columns(), ui.rows(), program.memoryAtEntry, " not ", 0, 0);
  ui.write(window, text, platform::colour::kChoice);
  ui.waitKey(-1);
  ui.closeWindow(window);
}

// Prints a summary kept from the screen, without the DOS line ends.
void printSummary(const std::string& summary) {
  std::string text;
  for (char c : platform::visibleText(summary)) {
    if (c != '\r') text += c;
  }
  if (text.empty()) return;
  std::fputs(text.c_str(), stdout);
  if (text.back() != '\n') std::fputc('\n', stdout);
}

// A message naming what came from outside (an argument, a directory).
void printError(const std::string& message) { std::fprintf(stderr, "%s\n", platform::visibleText(message).c_str()); }

}  // namespace

int runProgram(int argc, char** argv) {
  platform::forbidCoreDumps();
  // What the command line only asks of the program itself is answered here,
  // before a screen opens or a file is locked or read: a script that gets
  // a switch wrong learns it at once, from the exit code and standard error.
  if (argc > 1) {
    auto check = run::checkArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (check.action) {
      case run::CommandLineCheck::Run:
        break;
      case run::CommandLineCheck::Help:
        std::fputs(run::usageText().c_str(), stdout);
        return 0;
      case run::CommandLineCheck::Version:
        std::printf("%s\n", run::versionText().c_str());
        return 0;
      case run::CommandLineCheck::Refuse:
        printError(check.message);
        return run::kExitUsage;
    }
  }
  auto& env = platform::Env::standard();
  long long memory = env.freeMemory();
  std::printf("Memory available at entry is %lld\n", memory);
  std::fflush(stdout);
  // Taken before anything is read for a run, so that a second run (or the
  // menus while a run works) neither writes here nor works from files the
  // first one is changing. Held until the program returns.
  platform::RunLock lock(env);
  std::string lockError;
  auto locked = lock.acquire(".", lockError);
  // A directory no lock file can go into is one no other run writes
  // either; what the run itself cannot write it reports on its own.
  if (locked == platform::LockResult::Failed) printError(lockError);
  auto ui = platform::makeUi(env);
  platform::HelpFile help;
  help.load(env);
  ui->setHelp(std::move(help));
  if (locked == platform::LockResult::Busy) {
    if (ui->interactive()) ui->messageBox(lockError);
    ui->close();
    ui.reset();
    printError(lockError);
    return run::kExitLocked;
  }
  run::Program program(env, *ui);
  program.memoryAtEntry = memory;
  ui->setHotKey(platform::kKeyAltM, [&program] { showMemoryStatus(program); });
  int loaded = utl::loadConfig(program.settings, env, utl::kConfigFile, &program.settingsProblems);
  if (loaded == -2 || loaded == -3) {
    // Half the settings would be a run over half the directories, adding
    // what it cannot find there, or the menus saving half over the whole.
    std::string message = loaded == -3
                              ? program.settingsProblems.back()
                              : std::string("QMX - Unable to read ") + utl::kConfigFile + ": " + std::strerror(errno);
    if (ui->interactive()) ui->messageBox(message);
    ui->close();
    ui.reset();
    printError(message);
    return run::kExitWriteFailed;
  }
  program.tickers.setDirectoryList(program.settings.DATA_DIR, program.settings.DATA_FORMAT_CODE, "",
                                   tickers::kTickerCapacity, utl::kMaxDataDirectories);
  program.settings.ONLY_CREATE_RPTS = 0;

  int result = 0;
  if (argc > 1) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
      run::UpdateRun run(program);
      result = run.run(args);
    } catch (const run::RunAbort& abort) {
      result = abort.code;
    }
    // The run's windows stay up to be read; the pause says so and how long.
    if (ui->interactive()) {
      ui->popUp("QMX", program.switches.waitForKey ? "Press a key to close" : "Press a key (closing in 5 s)",
                program.switches.waitForKey ? -1 : 90);
    }
  } else {
    // A run that was stopped while writing is mended before the menus
    // show any file.
    run::recoverPendingChanges(program);
    // The menus take the lock again for each run; waiting, they hold none.
    lock.releaseAll();
    for (const auto& problem : program.settingsProblems) ui->messageBox(problem);
    result = runMenuMode(program);
  }
  bool terminal = ui->interactive();
  ui->close();
  ui.reset();
  if (terminal) printSummary(program.output.keptErrors() + program.lastSummary);
  return result;
}

}  // namespace qmx::shell
