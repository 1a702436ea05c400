// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode: takes apart the frames of the console's protocol, from the
// hex lines of the Message Output box, a raw byte stream, a capture or a
// console's session record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decode/capture_streams.h"
#include "decode/frame_counts.h"
#include "decode/hex_input.h"
#include "decode/hex_line.h"
#include "decode/input.h"
#include "decode/output.h"
#include "decode/render.h"
#include "decode/session_csv.h"
#include "protocol/frame_description.h"
#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "record/capture_reader.h"

namespace {

using namespace tidewell;
using namespace tidewell::decode;

// Decodes the inputs named on the command line, one after another, into text, JSON or a table of
// counts. The first four bytes of an input choose its path: a capture magic leads to
// DecodeCapture, otherwise --raw or its absence leads to DecodeRaw or DecodeHex. Those bytes are
// passed on as `start`, because a pipe cannot give them twice. The three paths report to one
// Decoder, which holds the output buffer and the failure count for the whole run; StartInput has
// to come before an input's frames. --csv leaves before a Decoder exists and writes its tables
// itself. The exit status is settled after the last flush.
constexpr int kAllDecoded = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;

// The console's Message Output box keeps this many characters and cuts the
// oldest line off wherever the limit falls.
constexpr std::uint64_t kMessageOutputCapacity = 5000;
// Blanks around a frame's text that a line may hold beyond the frame's own.
constexpr std::size_t kBlanksAllowed = 64;
// Failed lines holding bytes no text holds, after which the input is taken for binary.
constexpr int kBinaryLinesToStop = 3;

// Bytes that tell a capture or record from other input.
constexpr std::size_t kMagicBytes = 4;

constexpr const char* kUsage =
    "Usage: tidewell-decode [--raw] [--json] [--count] [--port N] [FILE]...\n"
    "       tidewell-decode --csv [--csv-events EVENTS] [--port N] FILE\n";

constexpr const char* kHelp =
    "\n"
    "Takes apart the frames that the Tidewell console and the sonar's topside program\n"
    "exchange, and prints every field by name: the header, the names of the message\n"
    "type and subsystem, and the payload as its message type defines it.\n"
    "\n"
    "Reads each FILE, or standard input when none is given or FILE is '-'. With more\n"
    "than one FILE, every frame and failure is prefixed with its file's name, and\n"
    "lines, frames and offsets are counted from the start of each file. Output is\n"
    "written as each frame is decoded whenever the input has to wait, so the decoder\n"
    "can follow a growing file (tail -f).\n"
    "\n"
    "By default the input is hex log lines as the console's Message Output box shows\n"
    "them, one frame a line, for example\n"
    "  1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000\n"
    "Blank lines are skipped; a trailing CR LF and a UTF-8 byte-order mark at the\n"
    "start do not matter. A line longer than any frame's line is refused as soon as\n"
    "it is known to be. A line that ends early exactly where the Message Output box's\n"
    "5000-character limit cut it (a whole box pasted) is noted on standard error and\n"
    "not counted as a failure. After three failed lines of bytes that no text holds,\n"
    "the input is taken for binary: one hint, and the rest of it is not read.\n"
    "\n"
    "An input that starts with a pcap or pcapng magic is read as a capture or as a\n"
    "console's session record, whatever the options. A record's frames come as they\n"
    "are; a capture's IPv4 TCP conversations with port N (1700 unless --port says\n"
    "otherwise) are put together per direction by sequence number, retransmitted\n"
    "bytes once, out-of-order segments in their place, urgent bytes taken out as the\n"
    "console's socket takes them, and cut into frames as --raw cuts a stream. Link\n"
    "types: Ethernet, Linux cooked (v1 and v2), raw IPv4 and the records' own. Each\n"
    "frame and failure then also shows its time (UTC) and direction, \"console to\n"
    "topside program\" or \"topside program to console\"; the record's notes (link\n"
    "events, frames not recorded) and bytes missing from a capture are shown as\n"
    "notes, in their place.\n"
    "\n"
    "Options:\n"
    "  --raw       the input is a byte stream of frames back to back, as on the wire;\n"
    "              a frame that fails the frame checks is reported with its offset,\n"
    "              and decoding goes on at the next marker (01 16)\n"
    "  --json      one JSON object per frame, failure or note, one per line\n"
    "  --count     instead of the frames, how many of each message type went each\n"
    "              way, the failures and the bytes skipped in search of a marker,\n"
    "              over all inputs: one table (with --json, one JSON object)\n"
    "  --port N    the topside program's TCP port in a capture (default 1700)\n"
    "  --csv       the session of one record or capture FILE as a table, one row\n"
    "              per status report (time_utc, supply_v, ambient_c, bottle_c,\n"
    "              activity, activity_per_s, error, overflow), on standard output:\n"
    "              the table the console's Status History window exports; times\n"
    "              are ISO 8601 UTC, to the millisecond as the console keeps them\n"
    "  --csv-events EVENTS  with --csv, also the events (time_utc, kind, text:\n"
    "              link changes, commands as decoded, marks) into the file EVENTS\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "\n"
    "Frames and failures go to standard output; when any frame failed, a one-line\n"
    "count of failures follows on standard error (with --count, the table has it).\n"
    "\n"
    "A capture that ends inside a block (a capture cut short) is read up to that\n"
    "block and noted on standard error with the block's offset; so is a capture with\n"
    "no conversation on the port, with the ports it holds (or why none was read).\n"
    "\n"
    "Exit status: 0 when every frame decoded, 1 when any failed or a capture was cut\n"
    "short or held nothing on the port, 2 for a bad command line, an input that\n"
    "cannot be read (or a capture that is damaged or holds a time out of range) or\n"
    "output that cannot be written.\n";

// ParseOptions fills this. After it has returned 0, `files` holds at least one name, "-" standing
// for standard input, and the names are decoded in that order. An empty `csvEvents` means that no
// events file is written.
struct Options {
    bool raw = false;
    bool json = false;
    bool count = false;
    bool csv = false;
    std::string csvEvents;
    std::uint16_t port = kTopsidePort;
    std::vector<std::string> files;
};

// What stands on standard error: the output so far goes first, so that a
// terminal shows both in the order they happened.
void Note(Output& out, const std::string& text) {
    out.Flush();
    std::fprintf(stderr, "tidewell-decode: %s\n", text.c_str());
}

// True for a byte no text holds (NUL and most other control characters).
bool NotText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for a control character. As unsigned it is above 0x1F, so UTF-8 text is not taken for
    // binary. Tab, CR, form feed, vertical tab and escape are let through.
    return (byte < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v' && c != '\x1b') ||
           byte == 0x7F;
}

// The frame and failure counts, the output buffer and the reused description last for the whole
// run, while the two names and the count of binary lines belong to the current input and are set
// anew by StartInput. Events come in through Frame, Failure, HexLine, Skipped and CaptureNote;
// Summary closes the run.
class Decoder {
  public:
    explicit Decoder(const Options& options) : json_(options.json), count_(options.count) {}

    Output& Out() { return out_; }
    bool Failed() const { return failures_ > 0; }
    // Turns false at the first failed write and stays so. The decoding loops ask it, so that a
    // closed pipe ends the reading instead of letting the decoder run through input nobody will
    // see.
    bool Writing() const { return out_.Error() == 0; }

    // Starts an input. With several inputs every origin names its input; the
    // view must outlive the input's decoding.
    void StartInput(std::string_view name, std::string_view shownName) {
        name_ = name;
        inputName_ = shownName;
        binaryLines_ = 0;
    }
    std::string_view InputName() const { return inputName_; }
    // False once the input is taken for binary: the rest of it is not read.
    bool Reading() const { return binaryLines_ < kBinaryLinesToStop; }

    void Frame(std::span<const std::uint8_t> frame, const Origin& origin) {
        ++frames_;
        if (count_) {
            // Counting needs no more than the message type, so it is read straight from the header
            // and the frame is never described. The frame must therefore hold at least a whole
            // header.
            counts_.Frame(ReadHalfWord(frame, offsetof(SonarHeader, messageType)), WayOf(origin));
            return;
        }
        Describe(frame, description_);
        if (json_) {
            AppendJson(description_, origin, frame.size(), out_.Text());
        } else {
            AppendText(description_, origin, frame.size(), out_.Text());
        }
        out_.Written();
    }

    void Failure(const Origin& origin, std::string_view error, std::string_view detail) {
        // Counted before the mode is looked at, because Failed() and thus the exit status depend
        // on it with --count too.
        ++failures_;
        if (count_) {
            counts_.Failure(WayOf(origin));
            return;
        }
        if (json_) {
            AppendFailureJson(origin, error, detail, out_.Text());
        } else {
            AppendFailureText(origin, error, detail, out_.Text());
        }
        out_.Written();
    }

    void HexLine(const HexInputLine& line) {
        // One piece of input can hold many lines, and they still arrive after the line that made
        // the input count as binary. They are dropped here; DecodeHex stops reading only after the
        // whole piece.
        if (!Reading()) return;
        const Origin origin{.fromLine = true, .line = line.number, .file = inputName_};
        if (line.tooLong) {
            Failure(origin, "line too long",
                    "longer than the " + std::to_string(kLongestFrameLine) +
                        " characters of the longest frame's line; passed over to its end");
        } else if (IsBlankLine(line.text)) {
            return;
        } else if (HexLineResult result = ParseHexLine(line.text); result.error.empty()) {
            Frame(result.frame, origin);
            // Both conditions are needed: a line that ends early at any place other than character
            // 5000 is an ordinary failure. This branch returns without touching the failure count,
            // so a pasted full box whose other lines decode still ends with status 0.
            return;
        } else if (result.endsEarly && line.end == kMessageOutputCapacity) {
            Note(out_, std::string(name_) + ": line " + std::to_string(line.number) +
                           ": cut off by the Message Output box's " +
                           std::to_string(kMessageOutputCapacity) +
                           "-character limit; not decoded");
            return;
        } else {
            Failure(origin, result.error, result.detail);
        }
        // Only failed lines get this far, as blank, decoded and cut-off lines have returned. A
        // good line in between does not reset the count: two failed lines with a NUL leave it at
        // 2, and the next such line, however much later in the same input, makes it 3 and stops
        // the reading.
        if (std::any_of(line.text.begin(), line.text.end(), NotText)) {
            // A line of control bytes too long for any frame ends the input
            // at once: it may never end (/dev/zero).
            binaryLines_ = line.tooLong ? kBinaryLinesToStop : binaryLines_ + 1;
            // The hint appears once per input, since HexLine returns at its top from then on.
            if (binaryLines_ == kBinaryLinesToStop) {
                Note(out_, std::string(name_) + ": binary input? try --raw");
            }
        }
    }

    // Bytes passed over in search of a marker: a failure.
    void Skipped(const Origin& origin, std::uint64_t bytes) {
        // The bytes go into the table here and the failure is added by Failure, so with --count
        // one skip shows up in both figures. In either mode it makes the exit status 1.
        if (count_) counts_.Skipped(bytes, WayOf(origin));
        Failure(origin, "skipped", std::to_string(bytes) + " bytes before the next marker");
    }

    void CaptureNote(const record::RecordNote& note) {
        // A note is no failure: it leaves the counts and the exit status alone, and the table has
        // no place for it.
        if (count_) return;
        if (json_) {
            AppendNoteJson(inputName_, note.timeUs, note.text, out_.Text());
        } else {
            AppendNoteText(inputName_, note.timeUs, note.text, out_.Text());
        }
        out_.Written();
    }

    // The one-line count of failures, when there were any; or the table of counts.
    void Summary() {
        // The table is only put into the buffer, so the caller must flush afterwards. It is
        // printed even when nothing failed, unlike the one-line count below, which goes to
        // standard error.
        if (count_) {
            if (json_) {
                counts_.AppendJson(out_.Text());
            } else {
                counts_.AppendText(out_.Text());
            }
            return;
        }
        if (failures_ == 0) return;
        Note(out_, std::to_string(failures_) + (failures_ == 1 ? " failure, " : " failures, ") +
                       std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames") +
                       " decoded");
    }

  private:
    static FrameCounts::Way WayOf(const Origin& origin) {
        // An Origin's direction defaults to ToTopside, so it means something only for a capture.
        // Without this test, frames from hex lines and raw streams would be counted as going to
        // the topside program.
        return origin.fromCapture ? FrameCounts::WayOf(origin.direction) : FrameCounts::Way::None;
    }

    bool json_;
    bool count_;
    FrameCounts counts_;
    FrameDescription description_;  // of the last frame, its room used again
    // Runs over all inputs, like failures_; the frame numbers shown in the output are kept by the
    // decoding functions instead.
    std::uint64_t frames_ = 0;
    std::uint64_t failures_ = 0;
    int binaryLines_ = 0;
    // Names the input in notes on standard error, even when it is the only one. inputName_ is what
    // goes into origins and is empty for a single input. Both are views, so the strings behind
    // them belong to the caller.
    std::string_view name_;
    std::string_view inputName_;
    Output out_{STDOUT_FILENO};
};

// The input's errno when a read failed, 0 otherwise.
int DecodeHex(int fd, std::span<const std::uint8_t> start, Decoder& decoder) {
    HexInput input(kLongestFrameLine + kBlanksAllowed,
                   [&](const HexInputLine& line) { decoder.HexLine(line); });
    // These bytes are the beginning of the first line, such as its "1601", so they must go in
    // ahead of anything ReadInput delivers.
    input.Feed(std::string_view(reinterpret_cast<const char*>(start.data()), start.size()));
    const int error = ReadInput(
        fd, [&] { decoder.Out().Flush(); },
        [&](std::span<const char> bytes) {
            input.Feed(std::string_view(bytes.data(), bytes.size()));
            // Called after each piece even if it gave no new text, so that older text which has
            // waited long enough still goes out.
            decoder.Out().Written();
            return decoder.Reading() && decoder.Writing();
        });
    // After a failed read the unfinished last line is left alone, so that a read error is not also
    // reported as a bad line. A stop by `take` returns 0 and does come here; for a binary input,
    // HexLine then drops what is left.
    if (error == 0) input.Finish();
    return error;
}

// What a bad header says of itself: "marker bytes 16 01, size 4".
std::string HeaderDetail(const FrameEvent& event) {
    // The event must carry at least the two marker bytes. They are shown in stream order, whatever
    // the machine's byte order.
    const auto first = HexByte(event.bytes[0]);
    const auto second = HexByte(event.bytes[1]);
    return "marker bytes " + std::string{first[0], first[1], ' ', second[0], second[1]} +
           ", size " + std::to_string(event.header.size);
}

// How much of a frame came before its stream ended.
std::string IncompleteDetail(const FrameEvent& event) {
    // The payload size stands in the header, so the full length is unknown until all 16 header
    // bytes are there: 10 bytes give "10 of the 16 header bytes", while 18 bytes with a size of 4
    // give "18 of 20 bytes". The sum is made in 64 bits so that a large size cannot wrap it.
    if (event.length < kHeaderSize) {
        return std::to_string(event.length) + " of the 16 header bytes";
    }
    return std::to_string(event.length) + " of " +
           std::to_string(kHeaderSize + std::uint64_t{event.header.size}) + " bytes";
}

// What the frame stream found in a byte stream, said as the decoder says it.
void Report(Decoder& decoder, const FrameEvent& event, const Origin& origin) {
    // Raw streams and captures share this, so the same fault reads the same in both. Three of the
    // four kinds end up as failures; only Frame does not.
    switch (event.kind) {
        case FrameEvent::Kind::Frame:
            decoder.Frame(event.bytes, origin);
            break;
        case FrameEvent::Kind::BadHeader:
            decoder.Failure(origin, VerdictName(event.verdict), HeaderDetail(event));
            break;
        case FrameEvent::Kind::Skipped:
            decoder.Skipped(origin, event.length);
            break;
        case FrameEvent::Kind::Incomplete:
            decoder.Failure(origin, "incomplete frame", IncompleteDetail(event));
            break;
    }
}

// Returns the errno of a failed read, or 0, also when a failed write stopped the reading; the
// caller learns of that from Writing().
int DecodeRaw(int fd, std::span<const std::uint8_t> start, Decoder& decoder) {
    std::uint64_t frames = 0;
    FrameStream stream;
    auto report = [&](const FrameEvent& event) {
        // A failure takes the number the next good frame would have, and only a good frame moves
        // the number on. After two frames, a bad header is reported as frame 3, and so is the next
        // whole frame; their offsets tell them apart.
        const Origin origin{
            .frame = frames + 1, .offset = event.offset, .file = decoder.InputName()};
        if (event.kind == FrameEvent::Kind::Frame) ++frames;
        Report(decoder, event, origin);
    };
    // One piece may complete several frames, so the stream is asked again until it has no further
    // event. A frame cut by the end of a piece waits in the stream for the next one.
    auto take = [&](std::span<const std::uint8_t> bytes) {
        while (const std::optional<FrameEvent> event = stream.Take(bytes)) report(*event);
    };
    take(start);
    const int error = ReadInput(
        fd, [&] { decoder.Out().Flush(); },
        [&](std::span<const char> bytes) {
            take(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()));
            decoder.Out().Written();
            // Reading() is not asked here: control bytes are normal in a raw stream and say
            // nothing against it.
            return decoder.Writing();
        });
    if (error == 0) {
        // Only at a proper end of the input is a leftover an incomplete frame; after a failed read
        // the error alone is reported.
        if (const std::optional<FrameEvent> end = stream.Finish()) report(*end);
    }
    return error;
}

// At most one of the two is set by DecodeCapture. In main an `error` leads to exit status 2 and a
// `notice` to 1.
struct CaptureEnd {
    std::string error;   // what stopped the read: the input is unreadable
    std::string notice;  // the file was cut, or held nothing on the port
};

// A capture or record, read to its end or to what stopped it.
CaptureEnd DecodeCapture(int fd, std::string_view name, std::span<const std::uint8_t> start,
                         std::uint16_t port, Decoder& decoder) {
    CaptureEnd end;
    auto reader = record::CaptureReader::FromFd(fd, std::string(name), port, start, end.error);
    if (!reader) return end;
    std::uint64_t frames = 0;
    CaptureStreams streams(
        [&](const FrameEvent& event, const CaptureOrigin& at) {
            // This count serves the closing notice only. The frame number shown comes from the
            // capture's own origin, `at`.
            if (event.kind == FrameEvent::Kind::Frame) ++frames;
            const Origin origin{.frame = at.frame,
                                .offset = event.offset,
                                .file = decoder.InputName(),
                                .fromCapture = true,
                                .timeUs = at.timeUs,
                                .direction = at.direction,
                                .conversation = at.conversation};
            Report(decoder, event, origin);
        },
        [&](const record::RecordNote& note) { decoder.CaptureNote(note); });
    // A capture read as it is made (tcpdump -w - | tidewell-decode) shows each
    // frame before the reader waits for the next packet; a file never waits.
    struct stat input {};
    // A failed fstat counts as live, which costs no more than a poll per item. For a regular file
    // the poll is left out, and the output goes out in large writes.
    const bool live = ::fstat(fd, &input) != 0 || !S_ISREG(input.st_mode);
    // Writing() is asked first, so that no further item is read, or waited for, once the output
    // has failed.
    for (record::CaptureItem item; decoder.Writing() && reader->Next(item);) {
        streams.Take(item);
        if (live && WouldWait(fd)) decoder.Out().Flush();
    }
    // Must come before `frames` is used below: ending the streams can still report events, and the
    // test for an empty capture needs the final number.
    streams.Finish();
    end.error = reader->Error();
    if (end.error.empty()) {
        // A cut comes before an empty result: a capture cut before its first frame is reported as
        // cut, not as holding nothing on the port.
        end.notice = reader->CutAt() ? reader->EndsEarly(frames)
                     : frames == 0   ? reader->WhyNothing()
                                     : std::string();
    }
    return end;
}

// Reads the first bytes of an input (fewer only where it ends), to tell a
// capture by its magic. The errno of a failed read, 0 otherwise.
int ReadStart(int fd, std::vector<std::uint8_t>& start) {
    start.resize(kMagicBytes);
    std::size_t have = 0;
    // A pipe may deliver fewer bytes than asked for, say 1 and then 3, so one read is not enough
    // to judge the magic.
    while (have < kMagicBytes) {
        const ssize_t got = ::read(fd, start.data() + have, kMagicBytes - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        have += static_cast<std::size_t>(got);
    }
    // The vector was filled with zeros to its full size. Without this, an input of 2 bytes would
    // be decoded with two zero bytes it never held. An empty input leaves it empty and is no
    // error.
    start.resize(have);
    return 0;
}

// 0 when the command line is good, otherwise the exit status to end with.
int ParseOptions(int argc, char** argv, Options& options, Output& out) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is a file name, meaning standard input. After "--" everything is a name, so a
        // file called "--raw" can be given as "-- --raw".
        if (optionsEnd || arg == "-" || !arg.starts_with("-")) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--count") {
            options.count = true;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "--csv-events") {
            if (i + 1 >= argc) {
                std::fprintf(stderr,
                             "tidewell-decode: --csv-events wants a file name\n%s"
                             "Try 'tidewell-decode --help' for more.\n",
                             kUsage);
                return kUsageError;
            }
            options.csvEvents = argv[++i];
        } else if (arg == "--port") {
            // A missing value becomes an empty one and meets the same message as a malformed one.
            const std::string_view value = i + 1 < argc ? argv[i + 1] : "";
            unsigned port = 0;
            const auto [end, failed] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            // from_chars stops at the first character that does not fit, so "1700x" is caught by
            // comparing `end`, and "-1" fails outright because the target is unsigned. 0 and 65536
            // parse well and are caught by the range, which also keeps the cast below from losing
            // bits.
            if (value.empty() || failed != std::errc{} || end != value.data() + value.size() ||
                port == 0 || port > 65535) {
                std::fprintf(stderr,
                             "tidewell-decode: --port wants a port number from 1 to 65535\n%s"
                             "Try 'tidewell-decode --help' for more.\n",
                             kUsage);
                return kUsageError;
            }
            options.port = static_cast<std::uint16_t>(port);
            ++i;
        } else if (arg == "-h" || arg == "--help" || arg == "--version") {
            out.Text() = arg == "--version" ? "tidewell-decode " TIDEWELL_VERSION "\n"
                                            : std::string(kUsage) + kHelp;
            // 0 already tells main to go on, so help or version shown in full is returned as -1,
            // which main turns into exit status 0. Arguments after the option are not looked at.
            if (out.Flush()) return -1;
            std::fprintf(stderr, "tidewell-decode: standard output: %s\n",
                         std::strerror(out.Error()));
            return kUsageError;
        } else {
            std::fprintf(stderr,
                         "tidewell-decode: unknown option '%s'\n%sTry 'tidewell-decode "
                         "--help' for more.\n",
                         argv[i], kUsage);
            return kUsageError;
        }
    }
    // The tables are read by path, so standard input cannot serve. Giving no file is caught here
    // as well, since "-" is filled in only further down.
    if (options.csv && (options.files.size() != 1 || options.files.front() == "-")) {
        std::fprintf(stderr,
                     "tidewell-decode: --csv reads one record or capture file\n%s"
                     "Try 'tidewell-decode --help' for more.\n",
                     kUsage);
        return kUsageError;
    }
    if (!options.csvEvents.empty() && !options.csv) {
        std::fprintf(stderr, "tidewell-decode: --csv-events goes with --csv\n%s", kUsage);
        return kUsageError;
    }
    if (options.files.empty()) options.files.emplace_back("-");
    return 0;
}

// --csv: the two tables of one session.
int WriteTables(const Options& options) {
    SessionTables tables;
    const std::string& path = options.files.front();
    if (const std::string error = ReadSessionTables(path, options.port, tables); !error.empty()) {
        std::fprintf(stderr, "tidewell-decode: %s: %s\n", path.c_str(), error.c_str());
        return kUsageError;
    }
    // The events go first: if their file cannot be written, nothing has yet appeared on standard
    // output.
    if (!options.csvEvents.empty()) {
        std::FILE* events = std::fopen(options.csvEvents.c_str(), "wb");
        const bool written = events != nullptr &&
                             std::fwrite(tables.events.data(), 1, tables.events.size(), events) ==
                                 tables.events.size();
        // fclose runs even after a short write, so the file is closed either way. Its result
        // counts too, because buffered bytes may reach the disk, or fail to, only there.
        if (events == nullptr || std::fclose(events) != 0 || !written) {
            std::fprintf(stderr, "tidewell-decode: %s: %s\n", options.csvEvents.c_str(),
                         std::strerror(errno));
            return kUsageError;
        }
    }
    Output out(STDOUT_FILENO);
    out.Text() = std::move(tables.reports);
    if (!out.Flush()) {
        std::fprintf(stderr, "tidewell-decode: standard output: %s\n", std::strerror(out.Error()));
        return kUsageError;
    }
    return kAllDecoded;
}

// A standard descriptor the decoder was started without is held by one that
// fails as it would (reads from a write-only one, writes to a read-only one), so
// that no input opened later takes its number and is mistaken for it.
void HoldClosedStandardDescriptors() {
    // The ascending order matters: open returns the lowest free number, which is normally `fd`
    // itself once the lower ones are held. dup2 covers the case where it is another.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to run before anything is opened, or an input file could already have taken number 0, 1
    // or 2.
    HoldClosedStandardDescriptors();
    Options options;
    Output help(STDOUT_FILENO);
    if (const int status = ParseOptions(argc, argv, options, help); status != 0) {
        return status < 0 ? kAllDecoded : status;
    }
    if (options.csv) return WriteTables(options);
    Decoder decoder(options);
    bool unreadable = false;
    bool incomplete = false;  // a capture cut short or with nothing on the port
    for (const std::string& name : options.files) {
        const bool isStdin = name == "-";
        // The explicit string_view keeps the conditional from building a temporary std::string,
        // which would leave the view dangling. As it stands, the view points into options.files or
        // a literal and outlives the decoding, as StartInput requires.
        const std::string_view shownName = isStdin ? "(standard input)" : std::string_view(name);
        const int fd = isStdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        // errno is saved at once, before another call can change it.
        int error = fd < 0 ? errno : 0;
        CaptureEnd capture;
        if (fd >= 0) {
            decoder.StartInput(shownName, options.files.size() > 1 ? shownName : "");
            std::vector<std::uint8_t> start;
            error = ReadStart(fd, start);
            if (error == 0 && record::CaptureReader::LooksLikeCapture(start)) {
                // A capture's trouble comes back as text in `capture`, while `error` stays 0; the
                // checks below therefore look at both.
                capture = DecodeCapture(fd, shownName, start, options.port, decoder);
            } else if (error == 0) {
                error = options.raw ? DecodeRaw(fd, start, decoder) : DecodeHex(fd, start, decoder);
            }
            // Standard input stays open: closing it would free number 0 for the next file opened,
            // and a later "-" would then read from that file.
            if (!isStdin) ::close(fd);
        }
        // With the output gone, the remaining inputs are not opened. The flush after the loop
        // fails as well and gives the message and the exit status.
        if (!decoder.Writing()) break;
        if (error != 0 || !capture.error.empty()) {
            // Named and counted, and the other inputs are still decoded.
            Note(decoder.Out(), std::string(shownName) + ": " +
                                    (error != 0 ? std::strerror(error) : capture.error));
            unreadable = true;
        } else if (!capture.notice.empty()) {
            Note(decoder.Out(), std::string(shownName) + ": " + capture.notice);
            incomplete = true;
        }
    }
    // The summary comes before the last flush, because with --count the table is still only in the
    // buffer.
    if (decoder.Writing()) decoder.Summary();
    // Flush also returns false when an earlier write failed, so this one test covers the whole
    // run.
    if (!decoder.Out().Flush()) {
        std::fprintf(stderr, "tidewell-decode: standard output: %s\n",
                     std::strerror(decoder.Out().Error()));
        return kUsageError;
    }
    // An unreadable input outweighs failed frames: with one file missing and a bad frame in
    // another, the status is 2, not 1.
    if (unreadable) return kUsageError;
    return decoder.Failed() || incomplete ? kSomeFailed : kAllDecoded;
}
