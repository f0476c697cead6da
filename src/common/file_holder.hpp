// Freeing a large file's pages outside the run.
//
// When the last reference to a deleted file goes, the kernel frees every
// page of it in that call: for a gigabyte copy of the mailer log, a tenth of
// a second. A FileHolder keeps the file open in a small helper process of
// its own; once the file's name is removed and the program has closed it,
// the helper holds the last reference, and the pages are freed there when it
// lets go (on Release, at the latest when the program ends), while the run
// has ended. The helper inherits nothing else: no run-log lock, no standard
// output that a cron job would wait on.
#pragma once

#include <string>

namespace talverin {

class FileHolder {
 public:
  FileHolder() = default;
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  ~FileHolder() { Release(); }

  // Opens `path` read-only and hands it to a helper; false, with nothing
  // held, where that cannot be done (the file's deletion then frees its
  // pages, as it would). The real file system only: the helper's calls do
  // not go through the file layer.
  bool Hold(const std::string& path);
  // Lets the helper go: it closes the file and ends.
  void Release();

 private:
  int release_ = -1;  // the write end of the pipe that the helper waits on
};

}  // namespace talverin
