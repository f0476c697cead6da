#include "common/screen.hpp"

namespace talverin {

namespace {
class NullScreen : public Screen {
 public:
  void Clear() override {}
  void Write(int, int, int, int, std::string_view) override {}
  void Spin(int, int, int, int, char) override {}
  void SetCursor(int, int) override {}
  void RestoreCursor() override {}
  bool IsColour() const override { return false; }
};
}  // namespace

std::unique_ptr<Screen> MakeTerminalScreen(bool) { return std::make_unique<NullScreen>(); }
std::unique_ptr<Screen> MakePlainScreen() { return std::make_unique<NullScreen>(); }
std::string Cp437ToUtf8(std::string_view text) { return std::string(text); }

}  // namespace talverin
