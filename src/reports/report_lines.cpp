#include "reports/report_lines.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fs.hpp"

namespace talverin::reports {

namespace {
// Writeback is started a few megabytes at a time.
constexpr std::int64_t kWritebackStep = 4 << 20;
}  // namespace

ReportLines::ReportLines(TextWriter out)
    : out_(std::move(out)),
      aside_(FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1),
      full_(aside_ ? kBlockAside : kBlock) {
  block_ = std::make_unique_for_overwrite<char[]>(full_ + kSlack);
  room_ = full_ + kSlack;
}

void ReportLines::Grow(std::size_t n) {
  const std::size_t room = std::max(room_ * 2, used_ + n);
  std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(room);
  std::memcpy(grown.get(), block_.get(), used_);
  block_ = std::move(grown);
  room_ = room;
}

void ReportLines::Hand() {
  if (aside_ && !writer_) {
    // A report of one block never starts a thread; one that cannot be
    // started leaves the writing here.
    try {
      writer_ = std::make_unique<BlockWriter>();
      handed_ = std::make_unique_for_overwrite<char[]>(full_ + kSlack);
      handedRoom_ = full_ + kSlack;
    } catch (const std::system_error&) {
      aside_ = false;
    }
  }
  if (!writer_) {
    out_.Raw(std::string_view(block_.get(), used_));
    used_ = 0;
    return;
  }
  // The block before is written (or its failure thrown) before this one
  // takes its place.
  writer_->Wait();
  if (written_ - writebackFrom_ >= kWritebackStep) {
    writeback_.Upto(out_.file().fd(), written_);
    writebackFrom_ = written_;
  }
  std::swap(block_, handed_);
  std::swap(room_, handedRoom_);
  writer_->Write(out_.file(), handed_.get(), used_);
  written_ += static_cast<std::int64_t>(used_);
  used_ = 0;
}

void ReportLines::Close() {
  if (writer_) writer_->Wait();
  writeback_.Finish();
  out_.Raw(std::string_view(block_.get(), used_));
  used_ = 0;
  out_.Close();
}

void ReportLines::Abandon() {
  if (writer_) writer_->Wait();
  writeback_.Finish();
}

}  // namespace talverin::reports
