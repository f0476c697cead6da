#include "common/commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"

namespace talverin {

namespace {

constexpr const char* kJournalHeader = "TALVERIN COMMIT 1";
constexpr const char* kJournalEnd = "END";
// The directories in which this run made temporaries, one per line, written
// before the first temporary in each: the next run sweeps them.
const std::string kDirectoryList = std::string(kTemporaryPrefix) + "dirs";
const std::string kBodyCopy = std::string(kTemporaryPrefix) + "post-";

struct Install {
  std::string temp;  // empty for a removal
  std::string target;
  bool inPlace = false;  // the target's bytes are rewritten from the temporary
};

struct Gathered {
  bool open = false;
  std::vector<PostOrder> posts;
  // One per post: the forcing of its body copy to disk (none when the
  // report was not there), which the commit waits for before its journal.
  std::vector<std::future<void>> bodySyncs;
  // One per post: what was made ready of it, if anything.
  std::vector<std::unique_ptr<ReadyPost>> ready;
  std::vector<Install> installs;
  std::set<std::string> directories;
  std::vector<std::function<void()>> notes;
};

Gathered& TheCommit() {
  static Gathered commit;
  return commit;
}

// The journal as read back: what to do, and what has been done.
struct Journal {
  std::vector<PostOrder> posts;
  std::vector<Install> installs;
  std::map<std::size_t, std::int32_t> posting;  // post -> highest number before it
  std::map<std::size_t, std::int32_t> posted;   // post -> its number
  // What this run made ready of its posts; none for a journal read back.
  std::vector<std::unique_ptr<ReadyPost>> ready;
};

std::string DirectoryOf(const std::string& path) {
  std::string dir = DirName(path);
  return dir.empty() ? "." : dir;
}

// Notes the directory before a temporary is made in it, so that a run that
// dies between the two still leaves the temporary findable.
void ListDirectory(const std::string& path) {
  Gathered& c = TheCommit();
  if (!c.open) return;
  const std::string dir = DirectoryOf(path);
  if (!c.directories.insert(dir).second) return;
  File list = File::OpenAppend(kDirectoryList);
  list.WriteAll(dir + "\r\n");
  list.Close();
}

// A rename is only safe once its directory is on disk too.
void SyncDirectory(const std::string& dir) {
  const std::string name = dir == "." ? "" : dir;
  int r = Fs().SyncDir(name);
  if (r < 0) throw FileError(-r, "sync directory", dir);
}

void SyncFile(const std::string& path, FileSystem& fs = Fs()) {
  const int fd = fs.Open(path, O_RDONLY, 0);
  if (fd < 0) throw FileError(-fd, "open", path);
  const int synced = fs.Sync(fd);
  const int closed = fs.Close(fd);
  if (synced < 0) throw FileError(-synced, "sync", path);
  if (closed < 0) throw FileError(-closed, "close", path);
}

void CopyInto(const std::string& source, File& out) {
  File in = File::OpenRead(source);
  CopyRest(in, out);
  in.Close();
}

// A second name `copy` for a report that keeps its bytes until the run
// ends, where file calls may run aside; false when the report must be
// copied: another name of it (the sysop's link) or the run log, which the
// run goes on writing, could change it before it is posted, and a link
// may cross file systems or be refused.
bool LinkInto(const std::string& report, const std::string& copy) {
  if (!FileCallsMayRunAside()) return false;
  FileStat st;
  if (Fs().Stat(report, st) != 0 || !st.isRegular || st.links != 1) return false;
  FileStat log;
  if (Fs().Stat(ResolveCase(kRunLogName), log) == 0 && log.inode == st.inode && log.device == st.device) return false;
  return Fs().Link(report, copy) == 0;
}

// The body copies reach the disk before the journal that names them. A
// copy's writing to disk starts when it is made and runs while the run goes
// on; its end is waited for here, and the first failure, in the order of
// the posts, ends the run as the sync would have there.
void SyncBodies(std::vector<std::future<void>>& syncs) {
  for (auto& sync : syncs) {
    if (sync.valid()) sync.get();
  }
}

// Forces a body copy to disk: from now on, on a thread of its own, where
// file calls may run aside; otherwise when the commit asks for it.
std::future<void> BodySync(const std::string& copy) {
  if (FileCallsMayRunAside()) {
    try {
      return std::async(std::launch::async, [copy] { SyncFile(copy, PosixFs()); });
    } catch (const std::system_error&) {
      // No thread to be had: the commit syncs it itself.
    }
  }
  return std::async(std::launch::deferred, [copy] { SyncFile(copy); });
}

// Waits for the syncs still running, so that nothing touches a copy after
// the commit has let it go; the ones not begun are dropped.
void AwaitBodySyncs(std::vector<std::future<void>>& syncs) {
  for (auto& sync : syncs) {
    if (sync.valid() && sync.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) sync.wait();
  }
  syncs.clear();
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(DecodeJournalField(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::string Record(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += '\t';
    line += EncodeJournalField(f);
  }
  return line + "\r\n";
}

std::string JournalText(const std::vector<PostOrder>& posts, const std::vector<Install>& installs) {
  std::string text = std::string(kJournalHeader) + "\r\n";
  for (std::size_t k = 0; k < posts.size(); ++k) {
    const PostOrder& p = posts[k];
    text += Record({"POST", std::to_string(k), p.dest, p.toName, p.subject, p.body});
  }
  for (std::size_t k = 0; k < installs.size(); ++k) {
    const Install& i = installs[k];
    text += i.temp.empty() ? Record({"REMOVE", std::to_string(k), i.target})
                           : Record({i.inPlace ? "REWRITE" : "INSTALL", std::to_string(k), i.temp, i.target});
  }
  return text + kJournalEnd + "\r\n";
}

// The journal is complete or not there at all: it replaces nothing, but is
// written the way a persistent file is replaced.
void WriteJournal(const std::vector<PostOrder>& posts, const std::vector<Install>& installs) {
  FileReplacement journal(kJournalName);
  journal.Write(JournalText(posts, installs));
  journal.Commit();
}

void AppendToJournal(const std::string& record) {
  File out = File::OpenAppend(kJournalName);
  out.WriteAll(record);
  out.Sync();
  out.Close();
}

// A record's post index; none for anything but plain digits.
std::optional<std::size_t> Index(const std::string& text) {
  const auto n = ReadInt32(text, NumberDigits::kDecimal);
  if (!n || *n < 0 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// False when the journal is damaged: without its header or its END line it
// was never complete, and no commit began.
bool ParseJournal(const std::string& text, Journal& journal) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A record cut short by a full disk is no record.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (lines.empty() || lines[0] != kJournalHeader) return false;
  bool ended = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f = SplitFields(lines[i]);
    const std::string& kind = f[0];
    if (!ended) {
      if (kind == kJournalEnd) {
        ended = true;
      } else if (kind == "POST" && f.size() == 6) {
        journal.posts.push_back({f[2], f[3], f[4], f[5]});
      } else if ((kind == "INSTALL" || kind == "REWRITE") && f.size() == 4) {
        journal.installs.push_back({f[2], f[3], kind == "REWRITE"});
      } else if (kind == "REMOVE" && f.size() == 3) {
        journal.installs.push_back({"", f[2]});
      } else {
        return false;
      }
      continue;
    }
    if (f.size() != 3) continue;
    // A record that names no post or no number is no record: the post
    // is looked for or made again, never taken as done.
    const auto post = Index(f[1]);
    const auto number = ReadInt32(f[2], NumberDigits::kDecimal);
    if (!post || *post >= journal.posts.size() || !number) continue;
    const std::size_t k = *post;
    const std::int32_t n = *number;
    if (kind == "POSTED") journal.posted[k] = n;
    // Of several attempts the first one's mark is searched from.
    if (kind == "POSTING" && !journal.posting.count(k)) journal.posting[k] = n;
  }
  return ended;
}

// The deletion of a body copy that a post no longer needs, made beside the
// next post: on a thread of its own where file calls may run aside, at
// once otherwise. Either way its failure ends the run only once that post
// is made (Finish), and a failed post ends it first.
class BodyRemoval {
 public:
  void Start(const std::string& body) {
    body_ = body;
    if (FileCallsMayRunAside()) {
      try {
        removed_ = std::async(std::launch::async, [body] { return PosixFs().Remove(body); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: it is removed here and now.
      }
    }
    std::promise<int> now;
    now.set_value(Fs().Remove(body));
    removed_ = now.get_future();
  }
  void Finish() {
    if (!removed_.valid()) return;
    const int r = removed_.get();
    if (r < 0 && r != -ENOENT) throw FileError(-r, "delete", body_);
  }

 private:
  std::string body_;
  std::future<int> removed_;
};

// Posts post k unless it is made. Its POSTED record is left in `unwritten`,
// to go to the journal with the next record, in the same write and sync:
// it is on disk before the next post is made, as the POSTING record of that
// post must be, and a run that ends before it is written finds the post
// above its POSTING mark. The caller writes what is left after the last.
void PostOnce(Journal& j, std::size_t k, CommitPoster& poster, std::string& unwritten) {
  if (j.posted.count(k)) return;
  auto record = [&](std::string line) {
    AppendToJournal(unwritten + line);
    unwritten.clear();
  };
  const PostOrder& order = j.posts[k];
  if (auto mark = j.posting.find(k); mark != j.posting.end()) {
    if (std::int32_t found = poster.FindPosted(order, mark->second); found > 0) {
      record(Record({"POSTED", std::to_string(k), std::to_string(found)}));
      j.posted[k] = found;
      poster.LogFound(order, found);
      return;
    }
  }
  std::int32_t highest = -1;
  try {
    highest = poster.Highest(order);
  } catch (...) {
    // The record of the post before is written as it would have been
    // before this look at the area; an error writing it ends the run first.
    if (!unwritten.empty()) AppendToJournal(unwritten);
    throw;
  }
  if (highest >= 0) {
    record(Record({"POSTING", std::to_string(k), std::to_string(highest)}));
    j.posting.emplace(k, highest);
  } else if (!unwritten.empty()) {
    record("");
  }
  // The record of the post before is on disk now, so its body copy is no
  // longer needed; it goes while this post is made.
  BodyRemoval removal;
  if (k > 0 && j.posted.count(k - 1)) removal.Start(j.posts[k - 1].body);
  std::unique_ptr<ReadyPost> ready = k < j.ready.size() ? std::move(j.ready[k]) : nullptr;
  const std::int32_t number = ready ? poster.PostReady(order, std::move(ready)) : poster.Post(order);
  unwritten = Record({"POSTED", std::to_string(k), std::to_string(number)});
  j.posted[k] = number;
  try {
    removal.Finish();
  } catch (...) {
    // The post is made: its record goes to the journal before the run ends.
    AppendToJournal(unwritten);
    unwritten.clear();
    throw;
  }
}

void RemoveIfThere(const std::string& path) {
  int r = Fs().Remove(path);
  if (r < 0 && r != -ENOENT) throw FileError(-r, "delete", path);
}

bool IsTemporary(const std::string& name) {
  return name.compare(0, std::string_view(kTemporaryPrefix).size(), kTemporaryPrefix) == 0;
}

// Removes this program's temporaries from the directories, the list of
// directories last.
void SweepTemporaries(std::set<std::string> directories) {
  directories.insert(".");
  if (PathExists(kDirectoryList)) {
    const std::string text = ReadWholeFile(kDirectoryList);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) directories.insert(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& dir : directories) {
    std::vector<std::string> names;
    if (Fs().ListDir(dir, names) != 0) continue;
    for (const std::string& name : names) {
      if (!IsTemporary(name) || name == kDirectoryList) continue;
      const std::string path = dir == "." ? name : JoinPath(dir, name);
      FileStat st;
      if (Fs().Stat(path, st) != 0 || st.isDir) continue;
      RemoveIfThere(path);
    }
  }
  RemoveIfThere(kDirectoryList);
}

// The temporaries and copies of gathered changes that no journal names, so
// that nothing will ever install them. The run is ending on a failure
// already: what cannot be removed is left for the next run's sweep.
void RemoveGathered(Gathered& gathered) {
  if (!gathered.open) return;
  gathered.ready.clear();
  AwaitBodySyncs(gathered.bodySyncs);
  for (const Install& i : gathered.installs) {
    if (!i.temp.empty()) Fs().Remove(i.temp);
  }
  for (const PostOrder& p : gathered.posts) Fs().Remove(p.body);
  if (!gathered.directories.empty()) Fs().Remove(kDirectoryList);
}

// Posts what is not posted yet, then installs what is not installed yet,
// then removes the journal and the temporaries.
void Finish(Journal& j, CommitPoster& poster, const std::vector<std::function<void()>>& notes) {
  std::string unwritten;
  for (std::size_t k = 0; k < j.posts.size(); ++k) PostOnce(j, k, poster, unwritten);
  if (!unwritten.empty()) AppendToJournal(unwritten);
  for (const auto& note : notes) note();
  std::set<std::string> directories;
  for (const Install& i : j.installs) {
    directories.insert(DirectoryOf(i.target));
    if (i.temp.empty()) {
      RemoveIfThere(i.target);
      continue;
    }
    FileStat st;
    // A temporary that is gone was put in place before the run ended.
    if (Fs().Stat(i.temp, st) != 0) continue;
    if (i.inPlace) {
      // The temporary goes only after the rewrite: a run that ends half way
      // leaves it for the next run to rewrite from again.
      RewriteInPlace(i.target, ReadWholeFile(i.temp));
      RemoveIfThere(i.temp);
      continue;
    }
    RenameOverOrThrow(i.temp, i.target);
  }
  for (const std::string& dir : directories) SyncDirectory(dir);
  // The temporaries go while the journal still stands: a run that ends
  // during the sweep leaves the journal, and the next run, finding every
  // post made and every temporary gone, only sweeps again.
  SweepTemporaries(directories);
  RemoveOrThrow(kJournalName);
  SyncDirectory(".");
}

}  // namespace

std::string EncodeJournalField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DecodeJournalField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

void OpenCommit() {
  AbandonCommit();
  TheCommit().open = true;
}

void AbandonCommit() {
  TheCommit().ready.clear();
  AwaitBodySyncs(TheCommit().bodySyncs);
  TheCommit() = Gathered{};
}

void DiscardCommit() {
  Gathered gathered = std::move(TheCommit());
  TheCommit() = Gathered{};
  RemoveGathered(gathered);
}

bool CommitIsOpen() { return TheCommit().open; }

int NewTemporary(const std::string& target, std::string& temp) {
  ListDirectory(target);
  temp = JoinPath(DirName(target), std::string(kTemporaryPrefix) + "XXXXXX");
  int fd = Fs().MakeUnique(temp);
  if (fd < 0) throw FileError(-fd, "create", temp);
  // A file being replaced keeps its permissions.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0644);
  }
  return fd;
}

void ListTemporaryDirectory(const std::string& path) { ListDirectory(path); }

void StageInstall(const std::string& temp, const std::string& target) {
  if (!CommitIsOpen()) {
    RenameOverOrThrow(temp, target);
    SyncDirectory(DirectoryOf(target));
    return;
  }
  SyncFile(temp);
  TheCommit().installs.push_back({temp, target});
}

void StageRewrite(const std::string& temp, const std::string& target) {
  if (!CommitIsOpen()) {
    RewriteInPlace(target, ReadWholeFile(temp));
    Fs().Remove(temp);
    return;
  }
  SyncFile(temp);
  TheCommit().installs.push_back({temp, target, true});
}

void StageRemoval(const std::string& target) {
  if (!CommitIsOpen()) {
    RemoveIfThere(target);
    return;
  }
  TheCommit().installs.push_back({"", target});
}

void StagePost(PostOrder order, BodyFile body, const PostPreparation& prepare) {
  Gathered& c = TheCommit();
  ListDirectory(kBodyCopy);
  const std::string copy = kBodyCopy + std::to_string(c.posts.size() + 1);
  // A report that is not there is posted with an empty body, and so is the
  // copy that is not there.
  RemoveIfThere(copy);
  std::future<void> sync;
  if (!order.body.empty() && PathExists(order.body)) {
    const std::string report = ResolveCase(order.body);
    if (body != BodyFile::kKept || !LinkInto(report, copy)) {
      try {
        File out = File::Create(copy);
        CopyInto(report, out);
        out.Close();
      } catch (...) {
        Fs().Remove(copy);
        throw;
      }
    }
    sync = BodySync(copy);
  }
  order.body = copy;
  c.ready.push_back(prepare ? prepare(order) : nullptr);
  c.posts.push_back(std::move(order));
  c.bodySyncs.push_back(std::move(sync));
}

void AfterPosts(std::function<void()> note) {
  if (!CommitIsOpen()) {
    note();
    return;
  }
  TheCommit().notes.push_back(std::move(note));
}

void RunCommit(CommitPoster& poster) {
  Gathered gathered = std::move(TheCommit());
  TheCommit() = Gathered{};
  if (!gathered.open) return;
  if (gathered.posts.empty() && gathered.installs.empty()) {
    for (const auto& note : gathered.notes) note();
    SweepTemporaries(gathered.directories);
    return;
  }
  try {
    SyncBodies(gathered.bodySyncs);
    WriteJournal(gathered.posts, gathered.installs);
  } catch (...) {
    // A journal in place (only its directory failed to reach the disk)
    // is the next run's to finish, with what it names.
    if (!PathExists(kJournalName)) RemoveGathered(gathered);
    throw;
  }
  Journal j{gathered.posts, gathered.installs, {}, {}, std::move(gathered.ready)};
  Finish(j, poster, gathered.notes);
}

bool RollForward(CommitPoster& poster) {
  if (!PathExists(kJournalName)) return false;
  Journal j;
  if (!ParseJournal(ReadWholeFile(kJournalName), j)) {
    // Never complete: the run that wrote it changed nothing.
    RemoveOrThrow(kJournalName);
    return false;
  }
  WriteRunLogLine(" Completing the commit of an interrupted run");
  Finish(j, poster, {});
  WriteRunLogLine(" Commit of the interrupted run completed");
  return true;
}

void RemoveDebris(const std::vector<std::string>& workFiles) {
  SweepTemporaries({});
  // One look at the directory finds every spelling of every name.
  std::vector<std::string> names;
  if (Fs().ListDir("", names) != 0) return;
  for (const std::string& name : names) {
    const bool debris = std::any_of(workFiles.begin(), workFiles.end(),
                                    [&](const std::string& w) { return SameIgnoringAsciiCase(w, name); });
    if (debris) RemoveIfThere(name);
  }
}

}  // namespace talverin
