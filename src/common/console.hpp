// The fixed places, colours and texts of talverin's screen.
#pragma once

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

ScreenColours& Colours();
void ChooseColours();
void ShowBanner();
void SpinnerStep(char c);
void WriteAt(int column, int row, int fg, int bg, std::string_view text);
void WriteCentred(int row, int fg, int bg, std::string_view text);
void ClearScreen();
void SetCursor(int column, int row);
void RestoreCursor();

}  // namespace talverin
