#include "digest/log_fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talverin::digest {
namespace {

using Extractor = std::string (*)(std::string_view);

struct Case {
  const char* name;
  Extractor extract;
  std::string line;
  std::string want;
};

#define X(f) #f, f

TEST(LogFields, CutFieldsByColumnAndSeparator) {
  const Case cases[] = {
      // Date header lines: the date from column 13, blanks around it dropped.
      {X(HeaderText), "----------  Mon 15 Aug 94", "Mon 15 Aug 94"},
      {X(HeaderText), "----------  Mon 15 Aug 94    ", "Mon 15 Aug 94"},
      {X(HeaderText), "---------", ""},
      {X(HeaderDate), "Mon 15 Aug 94", "15 Aug 94"},
      {X(HeaderDate), "  Mon 15 Aug 94  ", "15 Aug 94"},
      {X(HeaderDate), "Mon", ""},

      // Entry lines: clock time in columns 3-10, text from column 13.
      {X(EntryTime), "+ 14:03:27  Calling", "14:03:27"},
      {X(EntryTime), "+ 14:0", "14:0"},
      {X(EntryText), "+ 14:03:27  Calling Some BBS", "Calling Some BBS"},
      {X(EntryText), "+ 14:03:27 ", ""},

      // The second colon becomes a point; without one the last character
      // gives way to the point.
      {X(PointTime), "14:03:27", "14:03.27"},
      {X(PointTime), "14:03", "14:0."},
      {X(PointTime), "1403", "140."},
      {X(PointTime), "", ""},

      // The file name after the last "\" or "/".
      {X(FileNameOfPath), "* 14:05:01  Sent C:\\OUT\\0000FFFF.MO0   ", "0000FFFF.MO0"},
      {X(FileNameOfPath), "* 14:05:01  Sent /var/spool/out/0000FFFF.MO0", "0000FFFF.MO0"},
      {X(FileNameOfPath), "* 14:05:01  Rcvd C:\\in/x\\y/FILE.ZIP ", "FILE.ZIP"},
      {X(FileNameOfPath), "* 14:05:01  Rcvd /in\\x/y\\FILE.ZIP", "FILE.ZIP"},
      {X(FileNameOfPath), "no separator here   ", "no separator here"},
      {X(FileNameOfPath), "C:\\OUT\\", ""},

      // From the drive letter before the third colon; with fewer colons the
      // last two characters.
      {X(PathFromDrive), "* 14:05:01  Sent C:\\FILES\\NEWS.ZIP", "C:\\FILES\\NEWS.ZIP"},
      {X(PathFromDrive), "* 14:05:01  Sent C:\\A.ZIP D:\\B.ZIP", "C:\\A.ZIP D:\\B.ZIP"},
      {X(PathFromDrive), "* 14:05:01  Sent NEWS.ZIP", "IP"},
      {X(PathFromDrive), "abc", "bc"},
      {X(PathFromDrive), "", ""},

      // The byte count between "(" and " bytes)".
      {X(ByteCountText), "* 14:05:02  CPS: 1234 (12345 bytes)  Efficiency: 98%", "12345"},
      {X(ByteCountText), "* 14:05:02  CPS: 1234 (12345 byte", ""},
      {X(ByteCountText), "12345 bytes)", "12345"},

      // Column 12 is part of the requested item.
      {X(RequestedItem), "* 14:06:00  NEWFILES requested", " NEWFILES"},
      {X(RequestedItem), "* 14:06:00  NEWFILES", ""},

      // After the last comma; without a comma from the second character.
      {X(AfterLastComma), "+ 14:03:27  Calling Some BBS, 1:234/5", "1:234/5"},
      {X(AfterLastComma), "+ 14:03:27  Mail transfer completed, Some, BBS, 1:234/5   ", "1:234/5"},
      {X(AfterLastComma), "abc def  ", "bc def"},
      {X(AfterLastComma), "abc,", ""},

      // Between the first two commas; with one comma the rest loses its last
      // character, with none the line runs from its second to its
      // last-but-one character.
      {X(BetweenCommas), "+ 14:03:27  Calling Some BBS, 1:234/5, 713-555-1234", "1:234/5"},
      {X(BetweenCommas), "+ 14:03:27  Calling Some BBS, 1:234/5", "1:234/"},
      {X(BetweenCommas), "abcdef", "bcde"},

      // The rate between the last comma and "Cps".
      {X(CpsText), "* 14:05:02  Sent 0000FFFF.MO0, 1234 Cps", "1234"},
      {X(CpsText), "* 14:05:02  Sent 0000FFFF.MO0, 1234", ""},
      {X(CpsText), "x 1234 Cps", " 1234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.extract(c.line), c.want) << c.name << " of '" << c.line << "'";
  }
}

TEST(LogFields, OverlongLinesAreTakenAsTheirFirst255Characters) {
  std::string line = "+ 14:03:27  " + std::string(300, 'x') + ", 1:234/5";
  EXPECT_EQ(EntryText(line), std::string(243, 'x'));
  // The comma lies beyond character 255, so the line counts as having none.
  EXPECT_EQ(AfterLastComma(line).size(), 254u);
  EXPECT_EQ(HeaderText(line).size(), 243u);
}

}  // namespace
}  // namespace talverin::digest
