// The fixed places, colours and texts of talverin's screen.
#pragma once

#include <cstdio>
#include <string_view>

namespace talverin {

inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kRed = 4;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

struct ScreenColours {
  int frameColour = kWhite;
  int alertBackground = kRed;
  int bannerBackground = kBlue;
  int highlightColour = kYellow;
};

// The title box texts.
inline constexpr std::string_view kBannerTitle = "Sorvantis Log Summary";
inline constexpr std::string_view kBannerVersion = "v1.2";
inline constexpr std::string_view kBannerNotice =
    "Copyright (C) Sorvantis Software. All rights reserved.";

// The spinner's place (the last character of "Working  |").
inline constexpr int kSpinnerColumn = 10;
inline constexpr int kSpinnerRow = 10;

ScreenColours& Colours();
// Sets Colours() for the screen in force: colour or monochrome.
void ChooseColours();
// Clears the screen and draws the title box on rows 1-5; the cursor is left
// at column 1, row 8.
void ShowBanner();
void SpinnerStep(char c);
// Texts are cut to 80 characters (and by the screen to what fits the row).
void WriteAt(int column, int row, int fg, int bg, std::string_view text);
// Starts at column 40 - length div 2 (at least column 1).
void WriteCentred(int row, int fg, int bg, std::string_view text);
void ClearScreen();
void SetCursor(int column, int row);
void RestoreCursor();
// Hands the terminal back to the shell before other output (an error message
// on stderr) or the end of the program; see Screen::Leave. Warnings held
// back while the full-screen display owned the terminal follow it.
void LeaveScreen();

// A warning or error for the sysop: one line "talverin: <message>" on the
// error stream, whatever the screen shows, so that cron mails it and a
// script can read it. The same text is given once per run. While the
// full-screen display owns a terminal that stderr shares, the lines wait for
// LeaveScreen so that they land below the display instead of inside it.
void Warn(std::string_view message);
// The error stream of Warn (stderr unless a test sets another; not owned),
// and a fresh run: the texts already given are forgotten.
void StartWarnings(std::FILE* errors);
// Writes the held-back warnings.
void FlushWarnings();

}  // namespace talverin
