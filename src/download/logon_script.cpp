/*
 * Parses logon script lines and plays them against a modem session. runScript reads each piece of
 * the script and turns it into a command letter with its text alternatives and number. It then
 * sends text, waits, pauses, shows status or switches echo.
 */
#include "download/logon_script.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/text_file.h"

namespace qmx::download {

namespace {

// These are the letters a line may start with. ';' is a comment and, like N and Q, does nothing
// below.
constexpr const char* kCommands = ";SWPUEN@$QH";

// Splits an argument at '|' into the alternatives a wait looks for, and stops at a line end. '^'
// with a letter gives its control character, so ^M becomes 77 - 64 = 13, a carriage return.
std::vector<std::string> parseAlternatives(const std::string& text) {
  std::vector<std::string> alternatives(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '|') {
      alternatives.emplace_back();
      // The character after a bar is always itself, a line end included.
      if (i + 1 < text.size()) alternatives.back() += text[++i];
      continue;
    }
    if (c == '\n') break;
    if (c == '^' && i + 1 < text.size() && text[i + 1] != '\n') {
      alternatives.back() += static_cast<char>(std::toupper(static_cast<unsigned char>(text[++i])) - 64);
      continue;
    }
    alternatives.back() += c;
  }
  return alternatives;
}

}  // namespace

std::string noScriptMessage(const std::string& scriptFile) {
  std::string text = kNoScriptFormat;
  return text.replace(text.find("%s"), 2, scriptFile);
}

ScriptLine parseScriptLine(const std::string& line) {
  ScriptLine parsed;
  if (line.empty()) return parsed;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  // strchr also matches the string's terminating zero, so a zero letter is excluded here.
  if (letter == 0 || !std::strchr(kCommands, letter)) return parsed;
  parsed.command = letter;
  // The argument begins after the letter and one separator column, past any blanks, tabs and
  // quotes, so "P 5" yields the number 5.
  size_t start = std::min<size_t>(2, line.size());
  while (start < line.size() && std::strchr(" \t\r\n\"", line[start])) ++start;
  std::string argument = line.substr(start);
  parsed.alternatives = parseAlternatives(argument);
  parsed.number = std::strtol(argument.c_str(), nullptr, 10);
  return parsed;
}

int runScript(ModemSession& session, const ScriptAccount& account, const std::string& scriptFile,
              const std::string& captureFile, const char* captureMode) {
  // The script first: a missing one must not cost the capture file that
  // an earlier download left for the converter.
  platform::TextReader script(session.env());
  if (!script.open(scriptFile)) {
    session.showStatus(noScriptMessage(scriptFile));
    return kNoScript;
  }
  if (!session.openCapture(captureFile, captureMode)) return kCannotOpenFile;
  int result = 0;
  std::string piece;
  // Stops on a negative wait result, on a lost carrier when the session watches for one, or at the
  // end of the script.
  while (result >= 0 && !(session.carrierWatch && !session.port().carrier()) &&
         script.readPiece(piece, kScriptLineMax)) {
    ScriptLine line = parseScriptLine(piece);
    switch (line.command) {
      case 'S':
        session.sendText(line.alternatives.front());
        break;
      case 'W':
        result = session.waitForAny(kScriptWaitTicks, line.alternatives);
        break;
      case 'P':
        session.pauseSeconds(static_cast<int>(line.number));
        break;
      case 'U': {
        // setEcho(true) turns echo off, so this text is sent without showing or being captured.
        // The earlier setting then comes back.
        bool previous = session.setEcho(true);
        session.sendText(line.alternatives.front());
        session.setEcho(previous);
        break;
      }
      case 'E':
        session.showStatus(line.alternatives.front());
        break;
      case '@':
        session.sendText(account.userId);
        break;
      case '$': {
        // A password never reaches the screen or the capture file, even
        // when the script has turned echo on.
        bool previous = session.setEcho(true);
        session.sendText(account.password);
        session.setEcho(previous);
        break;
      }
      case 'H':
        session.setEcho(line.number != 0);
        break;
      default:  // comments, N, Q and unknown letters
        break;
    }
  }
  return result;
}

}  // namespace qmx::download
