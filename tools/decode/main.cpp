// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode: takes apart the frames of the console's protocol, from the
// hex lines of the Message Output box or from a raw byte stream.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decode/hex_line.h"
#include "decode/render.h"
#include "decode/stream_splitter.h"
#include "protocol/frame_description.h"

namespace {

using namespace tidewell;
using namespace tidewell::decode;

constexpr int kAllDecoded = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFlushAt = 64 * 1024;

constexpr const char* kUsage = "Usage: tidewell-decode [--raw] [--json] [FILE]...\n";

constexpr const char* kHelp =
    "\n"
    "Takes apart the frames that the Tidewell console and the sonar's topside program\n"
    "exchange, and prints every field by name: the header, the names of the message type\n"
    "and subsystem, and the payload as its message type defines it.\n"
    "\n"
    "Reads each FILE, or standard input when none is given or FILE is '-'. With more\n"
    "than one FILE, every frame and failure is prefixed with its file's name, and\n"
    "lines, frames and offsets are counted from the start of each file.\n"
    "\n"
    "By default the input is hex log lines as the console's Message Output box shows\n"
    "them, one frame a line, for example\n"
    "  1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000\n"
    "Blank lines are skipped; a trailing CR LF does not matter.\n"
    "\n"
    "Options:\n"
    "  --raw     the input is a byte stream of frames back to back, as on the wire; a\n"
    "            frame that fails the frame checks is reported with its offset, and\n"
    "            decoding goes on at the next marker (01 16)\n"
    "  --json    one JSON object per frame or failure, one per line\n"
    "  -h, --help  show this text\n"
    "\n"
    "Exit status: 0 when every frame decoded, 1 when any failed, 2 for a bad command\n"
    "line or an input that cannot be read.\n";

class Output {
  public:
    ~Output() { Flush(); }
    std::string& Text() { return text_; }
    void MaybeFlush() {
        if (text_.size() >= kFlushAt) Flush();
    }
    void Flush() {
        if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stdout);
        text_.clear();
    }

  private:
    std::string text_;
};

struct Options {
    bool raw = false;
    bool json = false;
    std::vector<std::string> files;
};

class Decoder {
  public:
    explicit Decoder(const Options& options) : json_(options.json) {}

    bool Failed() const { return failed_; }

    // With several inputs every origin names its input; the view must outlive the
    // input's decoding.
    void SetInputName(std::string_view name) { inputName_ = name; }
    std::string_view InputName() const { return inputName_; }

    void Frame(std::span<const std::uint8_t> frame, const Origin& origin) {
        const FrameDescription description = Describe(frame);
        if (json_) {
            AppendJson(description, origin, frame.size(), out_.Text());
        } else {
            AppendText(description, origin, frame.size(), out_.Text());
        }
        out_.MaybeFlush();
    }

    void Failure(const Origin& origin, std::string_view error, std::string_view detail) {
        failed_ = true;
        if (json_) {
            AppendFailureJson(origin, error, detail, out_.Text());
        } else {
            AppendFailureText(origin, error, detail, out_.Text());
        }
        out_.MaybeFlush();
    }

    void HexLine(std::string_view line, std::uint64_t number) {
        if (IsBlankLine(line)) return;
        const Origin origin{.fromLine = true, .line = number, .file = inputName_};
        const HexLineResult result = ParseHexLine(line);
        if (result.error.empty()) {
            Frame(result.frame, origin);
        } else {
            Failure(origin, result.error, result.detail);
        }
    }

  private:
    bool json_;
    bool failed_ = false;
    std::string_view inputName_;
    Output out_;
};

void DecodeHex(std::FILE* input, Decoder& decoder) {
    std::string line;
    std::uint64_t number = 0;
    char chunk[kReadChunk];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, input)) > 0) {
        std::string_view rest(chunk, got);
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
            line.append(rest.substr(0, end));
            decoder.HexLine(line, ++number);
            line.clear();
            rest.remove_prefix(end + 1);
        }
        line.append(rest);
    }
    if (!line.empty()) decoder.HexLine(line, ++number);
}

void DecodeRaw(std::FILE* input, Decoder& decoder) {
    std::uint64_t frames = 0;
    StreamSplitter splitter([&](const StreamEvent& event) {
        const Origin origin{
            .frame = frames + 1, .offset = event.offset, .file = decoder.InputName()};
        switch (event.kind) {
            case StreamEvent::Kind::Frame:
                ++frames;
                decoder.Frame(event.bytes, origin);
                break;
            case StreamEvent::Kind::Failure:
                decoder.Failure(origin, event.error, event.detail);
                break;
            case StreamEvent::Kind::Skipped:
                decoder.Failure(origin, "skipped",
                                std::to_string(event.length) + " bytes before the next marker");
                break;
        }
    });
    std::vector<std::uint8_t> chunk(kReadChunk);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), input)) > 0) {
        splitter.Feed(std::span<const std::uint8_t>(chunk.data(), got));
    }
    splitter.Finish();
}

// 0 when the command line is good, otherwise the exit status to end with.
int ParseOptions(int argc, char** argv, Options& options) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg == "-" || !arg.starts_with("-")) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return -1;
        } else {
            std::fprintf(stderr,
                         "tidewell-decode: unknown option '%s'\n%sTry 'tidewell-decode "
                         "--help' for more.\n",
                         argv[i], kUsage);
            return kUsageError;
        }
    }
    if (options.files.empty()) options.files.emplace_back("-");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != 0) {
        return status < 0 ? kAllDecoded : status;
    }
    Decoder decoder(options);
    for (const std::string& name : options.files) {
        std::FILE* input = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
        if (input == nullptr) {
            std::fprintf(stderr, "tidewell-decode: %s: %s\n", name.c_str(), std::strerror(errno));
            return kUsageError;
        }
        if (options.files.size() > 1) {
            decoder.SetInputName(name == "-" ? std::string_view("(standard input)") : name);
        }
        if (options.raw) {
            DecodeRaw(input, decoder);
        } else {
            DecodeHex(input, decoder);
        }
        if (input != stdin) std::fclose(input);
    }
    return decoder.Failed() ? kSomeFailed : kAllDecoded;
}
