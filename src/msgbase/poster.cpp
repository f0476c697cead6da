#include "msgbase/poster.hpp"

#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <string_view>

#include "common/clock.hpp"
#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/line_reader.hpp"
#include "common/run_log.hpp"
#include "common/work_files.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/fido_area.hpp"
#include "msgbase/msg_area.hpp"
#include "msgbase/spill_file.hpp"

namespace talverin::msgbase {

namespace {

constexpr std::string_view kCharsetKludge = "\x01" "CHRS: CP437 2";
constexpr std::string_view kTearLine = "--- Sorvantis Cost Summary Report v1.0";
constexpr int kImproperLetterPauseMs = 10000;
constexpr int kAreaExit = 3;
constexpr int kMessageExit = 4;

// The system's text for an error number; the formats' own codes (1000 and
// up) are given as numbers.
std::string CodeText(std::uint16_t code) {
  if (code > 0 && code < 1000) return std::strerror(code);
  return "error code " + std::to_string(code);
}

[[noreturn]] void CannotOpen(const RunConfig& config, std::unique_ptr<MsgArea> area,
                             std::uint16_t code = 0) {
  Warn("cannot open message area " + config.msgDir + (code != 0 ? ": " + CodeText(code) : ""));
  SetCursor(12, 12);
  WriteRunLogLine("  ERROR - Cannot Open Message Area " + config.msgDir + "!");
  WriteCentred(10, kWhite, kBlack, "Cannot Open Message Area " + config.msgDir + "!");
  area.reset();
  throw ProgramExit(kAreaExit);
}

[[noreturn]] void CannotCreate(const RunConfig& config, std::unique_ptr<MsgArea> area,
                               std::uint16_t code) {
  Warn("cannot write a message into message area " + config.msgDir + ": " + CodeText(code));
  SetCursor(12, 12);
  WriteRunLogLine("  ERROR - Message Creation Error!");
  WriteCentred(10, kWhite, kBlack, "  ERROR - Message Creation Error!");
  // Destroying the area removes what the failed save left of the message.
  area.reset();
  throw ProgramExit(kMessageExit);
}

// A report posted without these keys goes nowhere useful; it is posted
// all the same, as the sysop may only have left one out by mistake.
void WarnMissingKeys(const RunConfig& config) {
  for (const auto& [key, value] :
       {std::pair{"NAME", &config.name}, {"NODEADDR", &config.nodeAddr}, {"MSGDIR", &config.msgDir}}) {
    if (value->empty())
      Warn(std::string(key) + " is not set in " + config.configFile + ": reports need it");
  }
}

// The body's lines, each ended by a carriage return as PutLine ends it,
// handed to the area a block of many lines at a time: a report of a
// hundred megabytes reaches the message at the speed of copying it.
void PutBody(MsgArea& area, const std::string& bodyFile) {
  if (!FileExists(bodyFile)) return;
  LineReader reader(ResolveCase(bodyFile));
  const std::size_t blockSize = TextBlockSize();
  std::string block;
  block.reserve(blockSize + kMaxLine + 1);
  std::string_view line;
  while (reader.Next(line)) {
    block.append(line);
    block.push_back('\r');
    if (block.size() < blockSize) continue;
    area.PutText(block);
    block.clear();
  }
  area.PutText(block);
  reader.Close();
}

// The message of a report, but for its date and time when `dated` is
// false: a message made ready ahead of the commit is dated when it is
// saved, as one made then would be.
void DraftReport(MsgArea& area, const RunConfig& config, const std::string& destText, const std::string& toName,
                 const std::string& bodyFile, const std::string& subject, bool dated) {
  // The carriage return belongs to the line's text; PutLine adds a second
  // one, so the message ends with an empty line.
  const std::string originLine = " * Origin: " + config.bbs + " (" + config.nodeAddr + ")\r";
  area.SetMailKind(MailKind::kNet);
  area.StartMessage();
  area.SetDestAddr(ParseAddressText(destText));
  area.SetOrigAddr(ParseAddressText(config.nodeAddr));
  area.SetFromName(config.name);
  area.SetToName(toName);
  area.SetSubject(subject);
  area.SetLocalFlag(true);
  area.SetPrivateFlag(true);
  area.SetKillSentFlag(true);
  if (dated) DateReport(area);
  area.SetLocalFlag(true);
  area.SetEchoPending(false);
  area.SetReplyTo(0);
  // The reports are drawn with code page 437's box characters; readers on
  // Linux convert them only when the message says which character set it is.
  area.PutKludge(kCharsetKludge);

  PutBody(area, bodyFile);
  area.PutLine(" ");
  area.PutLine(kTearLine);
  area.PutLine(originLine);
}

std::int32_t SaveReport(const RunConfig& config, std::unique_ptr<MsgArea> area, const std::string& subject) {
  if (const std::uint16_t code = area->SaveMessage(); code != 0)
    CannotCreate(config, std::move(area), code);

  SetCursor(1, 20);
  // Squish and JAM numbers are unsigned 32-bit; none is cut to 16 bits.
  auto number = static_cast<std::uint32_t>(area->GetNumber());
  WriteRunLogLine(PostedLogLine(subject, config.msgDir, number));
  area->Close();
  return static_cast<std::int32_t>(number);
}

// A Fido message built on a thread of its own from the moment its post is
// queued: its text goes to the message's file without a name (and on to
// the disk) while the run goes on, and the commit only dates, saves and
// names it. Nothing of it is seen in the area before then, and a build
// that fails in any way (a read, a write, the file without a name) leaves
// the post to be made as it always was, failing where it would fail.
class ReadyReport : public ReadyPost {
 public:
  explicit ReadyReport(std::future<std::unique_ptr<MsgArea>> area) : area_(std::move(area)) {}
  // Waits for the build; its message goes with it.
  ~ReadyReport() override {
    if (area_.valid()) area_.wait();
  }
  // The message built, or null.
  std::unique_ptr<MsgArea> Take() { return area_.get(); }

 private:
  std::future<std::unique_ptr<MsgArea>> area_;
};

std::unique_ptr<MsgArea> BuildReady(const RunConfig& config, const PostOrder& queued) {
  try {
    auto area = std::make_unique<FidoArea>();
    area->SetPath(PathOfAreaId(config.msgDir));
    if (area->Open() != 0) return nullptr;
    DraftReport(*area, config, queued.dest, queued.toName, queued.body, queued.subject, false);
    if (!area->ReadyToSave()) return nullptr;
    return area;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void DateReport(MsgArea& area) {
  area.SetDateText(DateText(PackedNow()));
  area.SetTimeText(TimeText(PackedNow()));
}

void PostReport(const RunConfig& config, const std::string& destText, const std::string& toName,
                const std::string& bodyFile, const std::string& subject, BodyFile body) {
  if (CommitIsOpen()) {
    PostPreparation prepare;
    if (body == BodyFile::kKept) prepare = [&config](const PostOrder& queued) { return PrepareReport(config, queued); };
    StagePost({destText, toName, subject, bodyFile}, body, prepare);
    return;
  }
  PostReportNow(config, destText, toName, bodyFile, subject);
}

std::string PostedLogLine(const std::string& subject, const std::string& msgDir, std::uint32_t number) {
  return "File " + subject + " posted to Area " + msgDir + " as MSG # " + std::to_string(number) + ".";
}

std::int32_t PostReportNow(const RunConfig& config, const std::string& destText, const std::string& toName,
                           const std::string& bodyFile, const std::string& subject) {
  WarnMissingKeys(config);
  AreaFormat format = FormatOfAreaId(config.msgDir);
  if (format == AreaFormat::kNone) {
    SetCursor(15, 10);
    WriteRunLogLine("  ERROR - Improper format for Message Directory");
    Warn("improper format for message directory " + config.msgDir +
         ": MSGDIR starts with F, J, S, H or E");
    WriteCentred(10, kWhite, kBlack, " Improper Format for Message Directory");
    TheClock().SleepMs(kImproperLetterPauseMs);
    CannotOpen(config, nullptr);
  }
  std::unique_ptr<MsgArea> area = MakeArea(format);
  if (!area) CannotOpen(config, nullptr);
  area->SetPath(PathOfAreaId(config.msgDir));
  if (const std::uint16_t code = area->Open(); code != 0) CannotOpen(config, std::move(area), code);
  DraftReport(*area, config, destText, toName, bodyFile, subject, true);
  return SaveReport(config, std::move(area), subject);
}

std::unique_ptr<ReadyPost> PrepareReport(const RunConfig& config, const PostOrder& queued) {
  if (!FileCallsMayRunAside() || FormatOfAreaId(config.msgDir) != AreaFormat::kFido) return nullptr;
  try {
    return std::make_unique<ReadyReport>(
        std::async(std::launch::async, [config, queued] { return BuildReady(config, queued); }));
  } catch (const std::system_error&) {
    // No thread to be had: the post is made at the commit.
    return nullptr;
  }
}

std::int32_t PostReadyReport(const RunConfig& config, const PostOrder& order, std::unique_ptr<ReadyPost> ready) {
  auto* report = dynamic_cast<ReadyReport*>(ready.get());
  std::unique_ptr<MsgArea> area = report ? report->Take() : nullptr;
  if (!area) return PostReportNow(config, order.dest, order.toName, order.body, order.subject);
  WarnMissingKeys(config);
  if (const std::uint16_t code = area->Open(); code != 0) CannotOpen(config, std::move(area), code);
  DateReport(*area);
  return SaveReport(config, std::move(area), order.subject);
}

}  // namespace talverin::msgbase
