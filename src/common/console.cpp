#include "common/console.hpp"


namespace talverin {

ScreenColours& Colours() {
  static ScreenColours colours;
  return colours;
}
void ChooseColours() { }
void ShowBanner() { }
void SpinnerStep(char) { }
void WriteAt(int, int, int, int, std::string_view) { }
void WriteCentred(int, int, int, std::string_view) { }
void ClearScreen() { }
void SetCursor(int, int) { }
void RestoreCursor() { }

}  // namespace talverin
