// How a persistent file (the cost-share data, the last-run record, the hub
// list, files.bbs, Cost.RPT, LDCalls.LOG, the commit's journal) gets new
// contents: never changed in place, but replaced whole, so that a crash at
// any moment leaves the old file or the new one.
//
//   FileReplacement data(ResolveCase("HUBCOST.DAT"));
//   data.Write(bytes);
//   data.Commit();
//
// The new contents go into a temporary beside the file (the same directory,
// so the rename cannot cross file systems) that takes over the old file's
// owner, group and mode, or 0644. Commit forces it to disk, renames it over
// the file and forces the directory to disk. Within a run's commit
// (common/commit.hpp) Commit hands the temporary, on disk, to the commit,
// which renames it when the run commits. A replacement that is destroyed
// without a commit removes its temporary: a failure on the way leaves no
// trace beside the old file.
//
// A target that is a symlink (OwnTarget) is replaced at the file it names
// and stays a link. A file of several hard links cannot be renamed over
// without splitting them: its contents are rewritten in place from the
// temporary, forced to disk first, which stays beside it if the rewrite
// fails half done; within a run's commit that rewrite, too, waits for the
// commit.
#pragma once

#include <string>
#include <string_view>

#include "common/fs.hpp"

namespace talverin {

class FileReplacement {
 public:
  explicit FileReplacement(const std::string& target);
  // For a file that is extended: the temporary starts as a copy of the
  // file (empty when there is none).
  static FileReplacement CopyOf(const std::string& target);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  // The file that the new contents replace (its links followed).
  const std::string& target() const { return target_; }
  // The temporary, for a writer that appends by name or a reader (a report
  // posted before it takes its place).
  const std::string& path() const { return temp_; }

  void Write(std::string_view bytes);
  // Puts the new contents in place (or hands them to the run's commit).
  void Commit();

  // Two files that change together, such as the hub and the node costs:
  // both are forced to disk before either is renamed, and the renames
  // follow each other with nothing between them. A failure before the first
  // rename leaves both old files.
  friend void CommitTogether(FileReplacement& first, FileReplacement& second);

 private:
  // Closes the temporary and forces it to disk.
  void Finish();
  // The rename (or the rewrite of a linked file, or the hand-over).
  void PutInPlace();

  std::string target_;
  std::string temp_;
  FileStat old_;
  File out_;
  bool released_ = false;  // the temporary is in place, or the commit's
};

// Writes `contents` over the bytes of `target` (a file of several links)
// and forces it to disk.
void RewriteInPlace(const std::string& target, std::string_view contents);

// A FileReplacement with these contents, committed.
void ReplaceFileAtomically(const std::string& target, std::string_view contents);

}  // namespace talverin
