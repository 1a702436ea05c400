// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/hex_input.h"

#include <algorithm>

namespace tidewell::decode {

namespace {

// Editors on some systems start a UTF-8 file with this mark; it is not text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kLineEnd = 2;  // CR LF in the Message Output box

}  // namespace

void HexInput::EndLine(std::uint64_t length) {
    std::string_view text = line_;
    if (!skipping_ && text.ends_with('\r')) {
        text.remove_suffix(1);
        --length;
    }
    const HexInputLine line{text, ++number_, skipping_, position_ + length};
    // A refused line was reported when it was refused.
    if (!skipping_) sink_(line);
    position_ += length + kLineEnd;
    line_.clear();
    skipping_ = false;
    skipped_ = 0;
}

void HexInput::Feed(std::string_view bytes) {
    while (!started_ && !bytes.empty()) {
        if (bytes.front() != kByteOrderMark[markSeen_]) {
            // Not a mark after all: what looked like its start is text.
            line_.append(kByteOrderMark.substr(0, markSeen_));
            started_ = true;
            break;
        }
        bytes.remove_prefix(1);
        if (++markSeen_ == kByteOrderMark.size()) started_ = true;
    }
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (skipping_) {
            skipped_ += piece.size();
        } else {
            // One more than the longest, for a CR before the LF, and one more to know.
            const std::size_t room = longest_ + 2 - std::min(line_.size(), longest_ + 2);
            line_.append(piece.substr(0, room));
            if (line_.size() > longest_ + 1 ||
                (line_.size() == longest_ + 1 && line_.back() != '\r')) {
                // Known to be too long now: refused at once, not when its end comes.
                skipping_ = true;
                skipped_ = piece.size() - std::min(piece.size(), room);
                sink_({std::string_view(line_).substr(0, longest_), number_ + 1, true, 0});
            }
        }
        if (end == std::string_view::npos) return;
        EndLine(line_.size() + skipped_);
        bytes.remove_prefix(end + 1);
    }
}

void HexInput::Finish() {
    if (!started_) {
        line_.append(kByteOrderMark.substr(0, markSeen_));
        started_ = true;
    }
    if (!line_.empty() || skipping_) EndLine(line_.size() + skipped_);
}

}  // namespace tidewell::decode
