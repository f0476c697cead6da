// A run takes effect once: everything a run or command changes for good (the
// last-run record, the cost files, LDCalls.LOG, every files.bbs, Cost.RPT,
// the posts of its reports) is gathered while it works and installed in one
// commit at its end.
//
// While a commit is open, a replacement of a persistent file is written to a
// temporary beside its target and only listed; a post is queued with a copy
// of its body; a deletion is listed. Until RunCommit starts, an ending of any
// kind leaves every persistent file and every message area as it was.
//
// RunCommit writes the journal TALVERIN.JNL (to a temporary, forced to disk,
// then renamed into place), makes the posts in order, recording each in the
// journal as it succeeds (a post's body copy goes once its record is on
// disk), installs the files in order, and removes the journal last. A run
// that starts and finds a journal finishes that commit first (RollForward):
// the posts not yet recorded, then the files not yet installed.
//
// Journal layout: text lines ended by CR LF, fields separated by TAB, with
// "\" escaping TAB (\t), CR (\r), LF (\n) and itself (\\):
//
//   TALVERIN COMMIT 1
//   POST     k  dest toName subject body
//   INSTALL  k  temporary target
//   REWRITE  k  temporary target   a file of several links: its bytes
//                                  rewritten from the temporary
//   REMOVE   k  target
//   END
//
// and, appended (and forced to disk) while the commit runs:
//
//   POSTING  k  highest   the area's highest number just before post k
//   POSTED   k  number    post k was made as message `number`
//
// A post with a POSTING record but no POSTED record may have been made just
// before the run ended: the area is searched above `highest` for it before
// it is posted again. An install whose temporary is gone has been done.
//
// Outside an open commit (the passes' own tests) every operation takes
// effect at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

inline constexpr const char* kJournalName = "TALVERIN.JNL";
// Every temporary of a commit starts with this; the next run removes any it
// finds in the directories that the commit named.
inline constexpr const char* kTemporaryPrefix = ".talverin-";

// One report to post. The area, the sender and the origin come from the
// configuration of the run that posts it: a sysop who mends MSGDIR after a
// failed post has the retry go to the mended area.
struct PostOrder {
  std::string dest, toName, subject;
  std::string body;  // the copy of the report that the commit posts
  bool operator==(const PostOrder&) const = default;
};

// A post made ready while the run goes on: its message built where the
// area keeps new messages, not yet seen there, for the poster to finish at
// the commit. Dropping it leaves nothing behind.
class ReadyPost {
 public:
  virtual ~ReadyPost() = default;
};

// What the commit needs of the message areas.
class CommitPoster {
 public:
  virtual ~CommitPoster() = default;
  // The area's highest message number now; -1 when the area cannot be read.
  virtual std::int32_t Highest(const PostOrder& order) = 0;
  // The number of a message above `above` that is this post; 0 when none.
  virtual std::int32_t FindPosted(const PostOrder& order, std::int32_t above) = 0;
  // Posts it and returns its number; a failure ends the run.
  virtual std::int32_t Post(const PostOrder& order) = 0;
  // The same for a post made ready when it was queued: it ends as Post
  // would, in every way.
  virtual std::int32_t PostReady(const PostOrder& order, std::unique_ptr<ReadyPost> ready) {
    (void)ready;
    return Post(order);
  }
  // The run-log line of a post that was found already made.
  virtual void LogFound(const PostOrder& order, std::int32_t number) = 0;
};

// Starts gathering the run's changes; forgets whatever an earlier commit in
// this process left.
void OpenCommit();
// Forgets the gathered changes without touching a file.
void AbandonCommit();
// Forgets the gathered changes of a run that failed before its commit and
// removes their temporaries and copies.
void DiscardCommit();
bool CommitIsOpen();

// A new, empty temporary beside `target`, with the target's permissions (or
// 0644); the descriptor is returned and `temp` receives its name.
int NewTemporary(const std::string& target, std::string& temp);
// Names the directory of `path` among those whose temporaries (named with
// kTemporaryPrefix) the next run removes, before one is made there.
void ListTemporaryDirectory(const std::string& path);
// Lists `temp` (written completely and closed) to be renamed over `target`;
// it is forced to disk first. FileReplacement (common/replacement.hpp) is
// the way to make and hand over such a temporary.
void StageInstall(const std::string& temp, const std::string& target);
// The same for a file of several links, whose bytes are rewritten from
// `temp` at the commit, so that every name sees the change.
void StageRewrite(const std::string& temp, const std::string& target);
// Lists `target` to be deleted (when it exists at the commit).
void StageRemoval(const std::string& target);
// What the caller does with a report file once its post is queued.
enum class BodyFile : std::uint8_t {
  // Writes it again, maybe in place, before the commit: the body is copied.
  kReused,
  // Leaves it as it is until the run ends: beside the real file system a
  // second name of the file serves as the body's copy, and no byte of it
  // is written again. A file of several names already, or the run log's
  // (which grows while the run goes on), is copied all the same.
  kKept,
};
// Makes a post ready from its order as queued (its body the copy's name);
// null when it cannot be.
using PostPreparation = std::function<std::unique_ptr<ReadyPost>(const PostOrder& queued)>;
// Queues a post; its body file is copied (or given a second name) now.
// `prepare`, when given, is called once the body's copy is made, and what
// it makes ready is handed to the poster with the post.
void StagePost(PostOrder order, BodyFile body = BodyFile::kReused, const PostPreparation& prepare = {});
// Something to show and log when the commit has made its posts, in the
// place where the run used to say it.
void AfterPosts(std::function<void()> note);

// Journals, posts and installs what was gathered, and closes the commit.
void RunCommit(CommitPoster& poster);

// Finishes the commit of an interrupted run when a journal is there; true
// when there was one.
bool RollForward(CommitPoster& poster);
// Deletes the temporaries of an interrupted run and the named work files of
// the current directory.
void RemoveDebris(const std::vector<std::string>& workFiles);

// The journal's records, for its tests.
std::string EncodeJournalField(std::string_view field);
std::string DecodeJournalField(std::string_view field);

}  // namespace talverin
