#include "msgbase/report_commit.hpp"

#include <memory>
#include <string>

#include "common/run_config.hpp"
#include "common/run_log.hpp"
#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/msg_area.hpp"
#include "msgbase/poster.hpp"

namespace talverin::msgbase {

namespace {

RunConfig ConfigOf(const PostOrder& order) {
  RunConfig config;
  config.msgDir = order.msgDir;
  config.bbs = order.bbs;
  config.name = order.name;
  config.nodeAddr = order.nodeAddr;
  return config;
}

std::unique_ptr<MsgArea> OpenArea(const std::string& msgDir) {
  AreaFormat format = FormatOfAreaId(msgDir);
  if (format == AreaFormat::kNone) return nullptr;
  std::unique_ptr<MsgArea> area = MakeArea(format);
  if (!area) return nullptr;
  area->SetPath(PathOfAreaId(msgDir));
  if (area->Open() != 0) return nullptr;
  return area;
}

// A header keeps as much of a text as its field holds.
bool Kept(const std::string& stored, const std::string& given) {
  return given.compare(0, stored.size(), stored) == 0 && (!stored.empty() || given.empty());
}

class Poster : public CommitPoster {
 public:
  std::int32_t Highest(const PostOrder& order) override {
    std::unique_ptr<MsgArea> area = OpenArea(order.msgDir);
    if (!area) return -1;
    const std::int32_t highest = area->HighestNumber();
    area->Close();
    return highest;
  }

  std::int32_t FindPosted(const PostOrder& order, std::int32_t above) override {
    std::unique_ptr<MsgArea> area = OpenArea(order.msgDir);
    if (!area) return 0;
    std::int32_t found = 0;
    for (area->SeekFrom(above + 1); area->SeekOk() && found == 0; area->SeekNext()) {
      area->ReadHeader();
      if (Kept(area->GetSubject(), order.subject) && Kept(area->GetToName(), order.toName) &&
          Kept(area->GetFromName(), order.name)) {
        found = area->GetNumber();
      }
    }
    area->Close();
    return found;
  }

  std::int32_t Post(const PostOrder& order) override {
    return PostReportNow(ConfigOf(order), order.dest, order.toName, order.body, order.subject);
  }

  void LogFound(const PostOrder& order, std::int32_t number) override {
    WriteRunLogLine(PostedLogLine(order.subject, order.msgDir, static_cast<std::uint32_t>(number)));
  }
};

}  // namespace

CommitPoster& ReportPoster() {
  static Poster poster;
  return poster;
}

}  // namespace talverin::msgbase
