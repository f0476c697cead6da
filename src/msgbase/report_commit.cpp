/*
 * Posts reports into the message area named in the configuration and looks up messages already
 * there. Highest and FindPosted open the area afresh and close it before returning, while posting
 * goes through PostReadyReport. A number from Highest can serve as FindPosted's lower bound, which
 * limits the search to later messages. Only cleared_ changes from call to call.
 */
#include "msgbase/report_commit.hpp"

#include <cerrno>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_config.hpp"
#include "common/run_log.hpp"
#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/fido_area.hpp"
#include "msgbase/msg_area.hpp"
#include "msgbase/poster.hpp"

namespace talverin::msgbase {

namespace {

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
  // An empty field is a prefix of anything, so it counts only when the given text is empty too:
  // stored "Weekly rep" matches "Weekly report", stored "" does not.
  return given.compare(0, stored.size(), stored) == 0 && (!stored.empty() || given.empty());
}

// A Fido message is built in a work file "tlv" + six characters beside the
// numbered messages; a post that was stopped half way leaves it there.
void RemoveStaleWorkFiles(const std::string& msgDir) {
  if (FormatOfAreaId(msgDir) != AreaFormat::kFido) return;
  FidoArea area;
  area.SetPath(PathOfAreaId(msgDir));
  std::vector<std::string> names;
  if (Fs().ListDir(area.directory(), names) != 0) return;
  for (const std::string& name : names) {
    // The dot test spares a file such as "tlv12.msg", which also has nine characters and the
    // prefix.
    if (name.size() != 9 || name.compare(0, 3, "tlv") != 0 || name.find('.') != std::string::npos) continue;
    const std::string path = area.directory() + name;
    FileStat st;
    if (Fs().Stat(path, st) != 0 || st.isDir) continue;
    const int r = Fs().Remove(path);
    if (r < 0 && r != -ENOENT) throw FileError(-r, "delete", path);
  }
}

}  // namespace

std::int32_t ReportPoster::Highest(const PostOrder&) {
  std::unique_ptr<MsgArea> area = OpenArea(config_.msgDir);
  if (!area) return -1;
  const std::int32_t highest = area->HighestNumber();
  area->Close();
  return highest;
}

std::int32_t ReportPoster::FindPosted(const PostOrder& order, std::int32_t above) {
  std::unique_ptr<MsgArea> area = OpenArea(config_.msgDir);
  if (!area) return 0;
  std::int32_t found = 0;
  // With above = 41 the search starts at 42. SeekNext still runs once after a match, so the number
  // is taken inside the body.
  for (area->SeekFrom(above + 1); area->SeekOk() && found == 0; area->SeekNext()) {
    area->ReadHeader();
    if (Kept(area->GetSubject(), order.subject) && Kept(area->GetToName(), order.toName) &&
        Kept(area->GetFromName(), config_.name)) {
      found = area->GetNumber();
    }
  }
  area->Close();
  return found;
}

std::int32_t ReportPoster::Post(const PostOrder& order) { return PostReady(order, nullptr); }

std::int32_t ReportPoster::PostReady(const PostOrder& order, std::unique_ptr<ReadyPost> ready) {
  if (!cleared_) RemoveStaleWorkFiles(config_.msgDir);
  // Set only after the cleanup returned: when a delete throws, the flag stays false and the next
  // post tries again.
  cleared_ = true;
  return PostReadyReport(config_, order, std::move(ready));
}

void ReportPoster::LogFound(const PostOrder& order, std::int32_t number) {
  WriteRunLogLine(PostedLogLine(order.subject, config_.msgDir, static_cast<std::uint32_t>(number)));
}

}  // namespace talverin::msgbase
