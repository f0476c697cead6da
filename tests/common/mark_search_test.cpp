#include "common/mark_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace talverin {
namespace {

// The marks found place by place: the first place at which one ends
// within the text, and every mark that stands anywhere in it.
std::size_t PlainFind(const std::vector<std::string>& marks, const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (const std::string& m : marks) {
      if (text.compare(i, m.size(), m) == 0 && i + m.size() <= text.size()) return i;
    }
  }
  return text.size();
}

unsigned PlainIn(const std::vector<std::string>& marks, const std::string& text) {
  unsigned found = 0;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    if (text.find(marks[k]) != std::string::npos) found |= 1u << k;
  }
  return found;
}

TEST(MarkSearch, FindsWhatAPlaceByPlaceSearchFinds) {
  std::mt19937 rng(20261224);
  // Marks whose first and last bytes also stand apart in the texts, marks
  // that share a first byte, a one-byte mark and a long one.
  const std::vector<std::vector<std::string>> sets = {
      {"Sent"},
      {"Sent", "transfer completed", "CONNECT", "Calling"},
      {"C", "CONNECT"},
      {"ab", "aab", "abab", "b", "ba", "bbb", "aba", "abba"},
      {std::string(40, 'a') + "b"},
  };
  for (const auto& marks : sets) {
    MarkSearch search = marks.size() == 1   ? MarkSearch{marks[0]}
                        : marks.size() == 2 ? MarkSearch{marks[0], marks[1]}
                        : marks.size() == 4 ? MarkSearch{marks[0], marks[1], marks[2], marks[3]}
                                            : MarkSearch{marks[0], marks[1], marks[2], marks[3], marks[4],
                                                         marks[5], marks[6], marks[7]};
    for (int round = 0; round < 400; ++round) {
      // Texts of every length about the sixteen-byte steps, of bytes that
      // make near misses likely, with marks planted near the end.
      std::string text;
      const std::size_t size = rng() % 200;
      const std::string alphabet = "abSentCONTCallingtransfer completed ";
      for (std::size_t i = 0; i < size; ++i) text += alphabet[rng() % alphabet.size()];
      if (rng() % 2 && !text.empty()) {
        const std::string& m = marks[rng() % marks.size()];
        const std::size_t at = text.size() - std::min(text.size(), m.size() + rng() % 3);
        text.replace(at, std::min(m.size(), text.size() - at), m);
      }
      EXPECT_EQ(search.In(text), PlainIn(marks, text)) << "'" << text << "'";
      // The same text in a buffer that may be read on past it.
      std::string roomy = text + std::string(MarkSearch::kReadAhead, marks[0][0]);
      const std::size_t from = text.empty() ? 0 : rng() % text.size();
      unsigned which = 0;
      const std::size_t at = search.Find(text.data(), from, text.size(), &which);
      ASSERT_EQ(at, PlainFind(marks, text, from)) << "'" << text << "' from " << from;
      EXPECT_EQ(search.Find(roomy.data(), from, text.size(), nullptr, roomy.size()), at);
      unsigned here = 0;
      for (std::size_t k = 0; k < marks.size(); ++k) {
        if (at < text.size() && text.compare(at, marks[k].size(), marks[k]) == 0) here |= 1u << k;
      }
      EXPECT_EQ(which, here) << "'" << text << "' at " << at;
    }
  }
}

TEST(MarkSearch, BeginsAndTheLimitsOfItsMarks) {
  const MarkSearch starts{"---", "+"};
  EXPECT_TRUE(starts.Begins("--- x"));
  EXPECT_TRUE(starts.Begins("+"));
  EXPECT_FALSE(starts.Begins("--"));
  EXPECT_FALSE(starts.Begins(" +"));
  EXPECT_THROW(MarkSearch({""}), std::invalid_argument);
  EXPECT_THROW(MarkSearch({std::string_view(std::string(256, 'x'))}), std::invalid_argument);
  EXPECT_THROW(MarkSearch({"1", "2", "3", "4", "5", "6", "7", "8", "9"}), std::invalid_argument);
}

}  // namespace
}  // namespace talverin
