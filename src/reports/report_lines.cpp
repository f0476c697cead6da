#include "reports/report_lines.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fs.hpp"

namespace talverin::reports {

ReportLines::ReportLines(TextWriter out)
    : out_(std::move(out)), aside_(FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1) {
  // Room for the longest line beyond a full block, so that the block is
  // not moved while it fills.
  block_.reserve(kBlock + 4096);
}

void ReportLines::Hand() {
  if (aside_ && !writer_) {
    // A report of one block never starts a thread; one that cannot be
    // started leaves the writing here.
    try {
      writer_ = std::make_unique<BlockWriter>();
    } catch (const std::system_error&) {
      aside_ = false;
    }
  }
  if (!writer_) {
    out_.Raw(block_);
    block_.clear();
    return;
  }
  // The block before is written (or its failure thrown) before this one
  // takes its place.
  writer_->Wait();
  block_.swap(handed_);
  writer_->Write(out_.file(), handed_.data(), handed_.size());
  block_.clear();
}

void ReportLines::Close() {
  if (writer_) writer_->Wait();
  out_.Raw(block_);
  block_.clear();
  out_.Close();
}

void ReportLines::Abandon() {
  if (writer_) writer_->Wait();
}

}  // namespace talverin::reports
