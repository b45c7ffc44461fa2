/*
 * Each Key packs a PC scan code in its high byte and the typed character in its low byte. Keys
 * with no character, such as the function and cursor keys, have a low byte of zero. Keys sharing a
 * scan code, such as Tab and Shift+Tab or Enter and Ctrl+Enter, are told apart only by that low
 * byte.
 */
#pragma once

#include <cstdint>

// Keys as PC scan code (high byte) and character (low byte).
namespace qmx::platform {

using Key = uint16_t;

inline constexpr Key kNoKey = 0;
inline constexpr Key kKeyF1 = 0x3B00;
inline constexpr Key kKeyF3 = 0x3D00;
inline constexpr Key kKeyF10 = 0x4400;
inline constexpr Key kKeyAltM = 0x3200;
inline constexpr Key kKeyAltS = 0x1F00;
inline constexpr Key kKeyHome = 0x4700;
inline constexpr Key kKeyEnd = 0x4F00;
inline constexpr Key kKeyUp = 0x4800;
inline constexpr Key kKeyDown = 0x5000;
inline constexpr Key kKeyLeft = 0x4B00;
inline constexpr Key kKeyRight = 0x4D00;
inline constexpr Key kKeyPgUp = 0x4900;
inline constexpr Key kKeyPgDn = 0x5100;
inline constexpr Key kKeyCtrlPgUp = 0x8400;
inline constexpr Key kKeyCtrlPgDn = 0x7600;
inline constexpr Key kKeyDelete = 0x5300;
inline constexpr Key kKeyInsert = 0x5200;
inline constexpr Key kKeyBackspace = 0x0E08;
inline constexpr Key kKeyTab = 0x0F09;
inline constexpr Key kKeyShiftTab = 0x0F00;
inline constexpr Key kKeyEsc = 0x011B;
inline constexpr Key kKeyEnter = 0x1C0D;
inline constexpr Key kKeyCtrlEnter = 0x1C0A;
inline constexpr Key kKeyCtrlC = 0x2E03;
inline constexpr Key kKeyCtrlU = 0x1615;
inline constexpr Key kKeyCtrlY = 0x1519;

// Keeps only the low byte, so every key here whose low byte is zero, such as kKeyF1 or kKeyUp,
// yields '\0'.
inline char keyChar(Key key) { return static_cast<char>(key & 0xFF); }

// A plain character typed on the keyboard, as a Key.
Key charKey(char c);

}  // namespace qmx::platform
