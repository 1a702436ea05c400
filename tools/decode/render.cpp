// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>

#include "record/record_types.h"

namespace tidewell::decode {

namespace {

// A decoder prints hundreds of megabytes, a few hundred characters a frame, so
// the text is written the cheap way: a piece of known greatest length gets its
// room first, then is written with a plain pointer, with no check per
// character. Literals of known length become plain moves.
constexpr std::size_t kLongestNumber = 20;  // "-9223372036854775808"

template <std::size_t N>
[[gnu::always_inline]] inline char* Put(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// An empty view may have no data at all, so no memcpy.
inline char* Put(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

inline char* Put(char* at, char c) {
    *at = c;
    return at + 1;
}

inline char* PutNumber(char* at, std::int64_t value) {
    return std::to_chars(at, at + kLongestNumber, value).ptr;
}

inline char* PutHex(char* at, std::uint8_t byte) {
    const auto digits = HexByte(byte);
    at[0] = digits[0];
    at[1] = digits[1];
    return at + 2;
}

inline char* PutBlanks(char* at, std::size_t count) {
    std::memset(at, ' ', count);
    return at + count;
}

// A frame's text is gathered in a block on the stack (or, for a piece larger
// than the block, one of the piece's size) and handed to the output in one
// append whenever the block fills or the frame is done. The character before
// the place a piece is written at is always the last one written (or '\0'),
// even right after the block was handed on: JSON's keys tell their comma by it.
class Gather {
  public:
    explicit Gather(std::string& out) : out_(out) { begin_[-1] = LastOf(out); }
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;
    ~Gather() { Flush(); }

    // Room for `count` characters from the returned place on; Commit says
    // where the writing ended.
    [[gnu::always_inline]] char* Reserve(std::size_t count) {
        if (count > static_cast<std::size_t>(end_ - at_)) MakeRoom(count);
        return at_;
    }
    void Commit(char* end) { at_ = end; }

    void Put(std::string_view text) { Commit(decode::Put(Reserve(text.size()), text)); }
    // For a piece that appends to the output itself.
    template <typename Write>
    void Direct(Write write) {
        Flush();
        write(out_);
        begin_[-1] = LastOf(out_);
    }

  private:
    static constexpr std::size_t kBlock = 4096;

    static char LastOf(const std::string& text) { return text.empty() ? '\0' : text.back(); }
    void Flush() {
        if (at_ == begin_) return;
        out_.append(begin_, static_cast<std::size_t>(at_ - begin_));
        begin_[-1] = at_[-1];
        at_ = begin_;
    }
    [[gnu::noinline]] void MakeRoom(std::size_t count) {
        Flush();
        if (count <= static_cast<std::size_t>(end_ - begin_)) return;
        const char last = begin_[-1];
        large_ = std::make_unique<char[]>(count + 1);
        large_[0] = last;
        begin_ = at_ = large_.get() + 1;
        end_ = begin_ + count;
    }

    std::string& out_;
    char block_[kBlock + 1];  // the last character written, then the block
    std::unique_ptr<char[]> large_;
    char* begin_ = block_ + 1;
    char* at_ = begin_;
    char* end_ = begin_ + kBlock;
};

// Room for "2025-12-16T00:00:01.000250Z" with a year of any length.
constexpr std::size_t kTimeTextRoom = 48;

// A time before the epoch counts back whole units and forward within the
// unit: {floor(value / unit), a remainder from 0 to unit - 1}.
struct Whole {
    std::int64_t units;
    std::int64_t rest;
};
constexpr Whole FloorDivide(std::int64_t value, std::int64_t unit) {
    const std::int64_t rest = value % unit;
    return rest < 0 ? Whole{value / unit - 1, rest + unit} : Whole{value / unit, rest};
}

// Writes the time's text at `at`, which has kTimeTextRoom characters of room.
// The calendar is worked out once a day; the time of day is arithmetic.
char* PutTime(char* at, std::int64_t timeUs) {
    constexpr std::int64_t kDay = 86'400;
    const auto [seconds, micros] = FloorDivide(timeUs, 1'000'000);
    const auto [day, ofDay] = FloorDivide(seconds, kDay);
    thread_local std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    thread_local char lastDate[32] = {};
    thread_local std::size_t lastLength = 0;
    if (day != lastDay) {
        const auto midnight = static_cast<std::time_t>(day * kDay);
        std::tm utc{};
        ::gmtime_r(&midnight, &utc);
        lastLength = std::strftime(lastDate, sizeof lastDate, "%Y-%m-%dT", &utc);
        lastDay = day;
    }
    at = Put(at, std::string_view(lastDate, lastLength));
    const auto two = [&](std::int64_t v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
        at += 2;
    };
    two(ofDay / 3600);
    *at++ = ':';
    two(ofDay / 60 % 60);
    *at++ = ':';
    two(ofDay % 60);
    *at++ = '.';
    two(micros / 10000);
    two(micros / 100 % 100);
    two(micros % 100);
    *at++ = 'Z';
    return at;
}

// Printable ASCII other than a quote and a backslash stands for itself in a
// quoted text; every other byte is escaped.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

// The room a quoted text may take: each byte escaped, and the quotes.
std::size_t QuotedRoom(std::string_view text, std::string_view escape) {
    return (2 + escape.size()) * text.size() + 2;
}

// A text value quoted; a quote or backslash gets a backslash, and any byte
// outside printable ASCII is written as `escape` and two hex digits. `at` has
// QuotedRoom() of room.
char* PutQuoted(char* at, std::string_view text, std::string_view escape) {
    *at++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (kPlain[byte]) {
            *at++ = c;
        } else if (byte == '"' || byte == '\\') {
            at[0] = '\\';
            at[1] = c;
            at += 2;
        } else {
            at = PutHex(Put(at, escape), byte);
        }
    }
    *at++ = '"';
    return at;
}

// ---- text ----

// Field names padded so that the values stand in one column.
constexpr std::size_t kNameColumn = 14;

// `indent` blanks, the name, and blanks to the value's column (at least one).
char* PutName(char* at, std::string_view name, std::size_t indent) {
    const std::size_t width = indent + std::max(kNameColumn, name.size() + 1);
    std::memset(at, ' ', width);
    std::copy(name.begin(), name.end(), at + indent);
    return at + width;
}

std::size_t NameRoom(std::string_view name, std::size_t indent) {
    return indent + name.size() + kNameColumn;
}

char* PutNamed(char* at, std::string_view name, std::int64_t value, std::string_view meaning,
               std::size_t indent) {
    at = PutNumber(PutName(at, name, indent), value);
    if (!meaning.empty()) at = Put(Put(Put(at, " ("), meaning), ')');
    return Put(at, '\n');
}

std::size_t NamedRoom(std::string_view name, std::string_view meaning, std::size_t indent) {
    return NameRoom(name, indent) + kLongestNumber + meaning.size() + 4;
}

void PutBody(const FrameDescription& d, std::size_t indent, Gather& out) {
    const SonarHeader& h = d.header;
    // The header's ten lines: names of at most 12 characters, numbers, the
    // two names from the catalogue.
    char* at = out.Reserve(10 * (indent + kNameColumn + kLongestNumber + 4) + d.typeName.size() +
                           d.subsystemName.size());
    at = Put(PutName(at, "marker", indent), "0x");
    at = Put(PutHex(PutHex(at, static_cast<std::uint8_t>(h.marker >> 8)),
                    static_cast<std::uint8_t>(h.marker)),
             '\n');
    at = PutNamed(at, "version", h.version, {}, indent);
    at = PutNamed(at, "reserved1", h.reserved1, {}, indent);
    at = PutNamed(at, "type", h.messageType, d.typeName, indent);
    at = PutNamed(at, "command type", h.commandType, {}, indent);
    at = PutNamed(at, "subsystem", h.subsystem, d.subsystemName, indent);
    at = PutNamed(at, "channel", h.channel, {}, indent);
    at = PutNamed(at, "reserved2", h.reserved2, {}, indent);
    at = PutName(at, "reserved3", indent);
    at = Put(PutHex(Put(PutHex(at, h.reserved3[0]), ' '), h.reserved3[1]), '\n');
    at = PutNamed(at, "size", h.size, {}, indent);
    out.Commit(at);
    for (const DescribedField& field : d.fields) {
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            at = out.Reserve(NameRoom(field.name, indent) + QuotedRoom(*text, "\\x") + 1);
            at = Put(PutQuoted(PutName(at, field.name, indent), *text, "\\x"), '\n');
        } else {
            at = out.Reserve(NamedRoom(field.name, field.meaning, indent));
            at = PutNamed(at, field.name, std::get<std::int64_t>(field.value), field.meaning,
                          indent);
        }
        out.Commit(at);
    }
    if (!d.problem.empty()) {
        at = out.Reserve(NameRoom("problem", indent) + d.problem.size() + 1);
        out.Commit(Put(Put(PutName(at, "problem", indent), d.problem), '\n'));
    }
    for (const FrameDescription& inner : d.inner) {
        at = out.Reserve(indent + 12);
        out.Commit(Put(PutBlanks(at, indent), "inner frame\n"));
        PutBody(inner, indent + 2, out);
    }
}

void PutFileText(const Origin& origin, Gather& out) {
    if (origin.file.empty()) return;
    char* at = out.Reserve(origin.file.size() + 2);
    out.Commit(Put(Put(at, origin.file), ": "));
}

// The room PutCaptureText and PutPlace take, with a little to spare.
constexpr std::size_t kOriginRoom = 192;

// A capture's time and direction, and the conversation after the first.
char* PutCaptureText(char* at, const Origin& origin) {
    if (!origin.fromCapture) return at;
    at = Put(PutTime(at, origin.timeUs), "  ");
    at = Put(Put(at, DirectionText(origin.direction)), "  ");
    if (origin.conversation > 0) {
        at = Put(PutNumber(Put(at, "conversation "), origin.conversation), ", ");
    }
    return at;
}

// "line 3", "frame 2 at offset 16"; a failure in a stream has only its offset.
char* PutPlace(char* at, const Origin& origin, bool frame) {
    if (origin.fromLine) return PutNumber(Put(at, "line "), static_cast<std::int64_t>(origin.line));
    if (frame) {
        at = Put(PutNumber(Put(at, "frame "), static_cast<std::int64_t>(origin.frame)),
                 " at offset ");
    } else {
        at = Put(at, "offset ");
    }
    return PutNumber(at, static_cast<std::int64_t>(origin.offset));
}

// ---- JSON ----

// ,"key":  with no comma right after an object's brace.
template <std::size_t N>
[[gnu::always_inline]] inline char* PutKey(char* at, const char (&key)[N]) {
    if (at[-1] != '{') *at++ = ',';
    *at++ = '"';
    return Put(Put(at, key), "\":");
}

char* PutKey(char* at, std::string_view key, std::string_view suffix = {}) {
    if (at[-1] != '{') *at++ = ',';
    *at++ = '"';
    return Put(Put(Put(at, key), suffix), "\":");
}

std::size_t KeyRoom(std::string_view key) {
    return key.size() + 4;
}

// Bytes are not known to be UTF-8; each stands for itself.
constexpr std::string_view kJsonEscape = "\\u00";

// A key and a quoted text, where the key's comma can be told: the place
// before the returned one already holds the object's brace or a value.
char* PutJsonText(char* at, std::string_view key, std::string_view text) {
    return PutQuoted(PutKey(at, key), text, kJsonEscape);
}

std::size_t JsonTextRoom(std::string_view key, std::string_view text) {
    return KeyRoom(key) + QuotedRoom(text, kJsonEscape);
}

// The object's brace and the origin's members. The file's name is from the
// command line and of any length, so it has its own room.
void PutJsonOrigin(const Origin& origin, bool frame, Gather& out) {
    char* at = out.Reserve(1 + JsonTextRoom("file", origin.file));
    at = Put(at, '{');
    if (!origin.file.empty()) at = PutJsonText(at, "file", origin.file);
    out.Commit(at);
    at = out.Reserve(kOriginRoom + 128);
    if (origin.fromCapture) {
        at = PutTime(Put(PutKey(at, "time"), '"'), origin.timeUs);
        at = PutNumber(PutKey(Put(at, '"'), "time_us"), origin.timeUs);
        at = PutJsonText(at, "direction", DirectionText(origin.direction));
        at = PutNumber(PutKey(at, "conversation"), origin.conversation);
    }
    if (origin.fromLine) {
        at = PutNumber(PutKey(at, "line"), static_cast<std::int64_t>(origin.line));
    } else {
        if (frame) at = PutNumber(PutKey(at, "frame"), static_cast<std::int64_t>(origin.frame));
        at = PutNumber(PutKey(at, "offset"), static_cast<std::int64_t>(origin.offset));
    }
    out.Commit(at);
}

void PutJsonBody(const FrameDescription& d, Gather& out) {
    const SonarHeader& h = d.header;
    char* at = out.Reserve(512 + QuotedRoom(d.typeName, kJsonEscape) +
                           QuotedRoom(d.subsystemName, kJsonEscape));
    at = PutNumber(PutKey(at, "marker"), h.marker);
    at = PutNumber(PutKey(at, "version"), h.version);
    at = PutNumber(PutKey(at, "reserved1"), h.reserved1);
    at = PutNumber(PutKey(at, "type"), h.messageType);
    if (!d.typeName.empty()) at = PutJsonText(at, "type_name", d.typeName);
    at = PutNumber(PutKey(at, "command_type"), h.commandType);
    at = PutNumber(PutKey(at, "subsystem"), h.subsystem);
    if (!d.subsystemName.empty()) at = PutJsonText(at, "subsystem_name", d.subsystemName);
    at = PutNumber(PutKey(at, "channel"), h.channel);
    at = PutNumber(PutKey(at, "reserved2"), h.reserved2);
    at = PutNumber(Put(PutKey(at, "reserved3"), '['), h.reserved3[0]);
    at = Put(PutNumber(Put(at, ','), h.reserved3[1]), ']');
    at = PutNumber(PutKey(at, "size"), h.size);
    at = Put(PutKey(at, "payload"), '{');
    out.Commit(at);
    for (const DescribedField& field : d.fields) {
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            at = out.Reserve(JsonTextRoom(field.name, *text));
            at = PutJsonText(at, field.name, *text);
        } else {
            at = out.Reserve(KeyRoom(field.name) + kLongestNumber +
                             JsonTextRoom(field.name, field.meaning) + 5);
            at = PutNumber(PutKey(at, field.name), std::get<std::int64_t>(field.value));
            if (!field.meaning.empty()) {
                at = PutQuoted(PutKey(at, field.name, "_text"), field.meaning, kJsonEscape);
            }
        }
        out.Commit(at);
    }
    at = out.Reserve(1 + JsonTextRoom("problem", d.problem));
    at = Put(at, '}');
    if (!d.problem.empty()) at = PutJsonText(at, "problem", d.problem);
    out.Commit(at);
    for (const FrameDescription& inner : d.inner) {
        at = out.Reserve(16);
        out.Commit(Put(PutKey(at, "inner"), '{'));
        PutJsonBody(inner, out);
        out.Put("}");
    }
}

// The summary line as a JSON string: written straight into the output, and
// quoted again in the rare line that holds what must be escaped.
void PutJsonSummary(const FrameDescription& d, Gather& gathered) {
    gathered.Commit(Put(PutKey(gathered.Reserve(16), "summary"), '"'));
    gathered.Direct([&](std::string& out) {
        const std::size_t start = out.size();
        AppendSummaryLine(d, out);
        const std::string_view line = std::string_view(out).substr(start);
        if (std::all_of(line.begin(), line.end(),
                        [](char c) { return kPlain[static_cast<unsigned char>(c)]; })) {
            out += '"';
            return;
        }
        const std::string raw(line);
        out.resize(start - 1);
        AppendJsonString(raw, out);
    });
}

// An operator's mark's own text; a null view when the note is no mark.
std::string_view MarkOf(std::string_view note) {
    const std::string_view prefix = record::kMarkNotePrefix;
    return note.starts_with(prefix) ? note.substr(prefix.size()) : std::string_view();
}

}  // namespace

std::string_view DirectionText(record::Direction direction) {
    return direction == record::Direction::ToTopside ? "console to topside program"
                                                     : "topside program to console";
}

std::string TimeText(std::int64_t timeUs) {
    char text[kTimeTextRoom];
    return std::string(text, PutTime(text, timeUs));
}

void AppendNoteText(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& text) {
    const std::string_view mark = MarkOf(note);
    const std::string_view shown = mark.data() != nullptr ? mark : note;
    Gather out(text);
    char* at = out.Reserve(file.size() + 2 + kTimeTextRoom + 8 + 4 * shown.size() + 1);
    if (!file.empty()) at = Put(Put(at, file), ": ");
    at = Put(PutTime(at, timeUs), mark.data() != nullptr ? "  mark: " : "  note: ");
    // A note is text from the file: nothing in it may steer the terminal.
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        at = byte >= 0x20 && byte < 0x7F ? Put(at, c) : PutHex(Put(at, "\\x"), byte);
    }
    out.Commit(Put(at, '\n'));
}

void AppendNoteJson(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& text) {
    const std::string_view mark = MarkOf(note);
    Gather out(text);
    char* at = out.Reserve(1 + JsonTextRoom("file", file) + kTimeTextRoom + 64 +
                           JsonTextRoom("note", note));
    at = Put(at, '{');
    if (!file.empty()) at = PutJsonText(at, "file", file);
    at = Put(PutTime(Put(PutKey(at, "time"), '"'), timeUs), '"');
    at = PutNumber(PutKey(at, "time_us"), timeUs);
    at = mark.data() != nullptr ? PutJsonText(at, "mark", mark) : PutJsonText(at, "note", note);
    out.Commit(Put(at, "}\n"));
}

void AppendJsonString(std::string_view text, std::string& out) {
    Gather gathered(out);
    gathered.Commit(PutQuoted(gathered.Reserve(QuotedRoom(text, kJsonEscape)), text, kJsonEscape));
}

void AppendText(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& text) {
    Gather out(text);
    PutFileText(origin, out);
    char* at = out.Reserve(kOriginRoom + kLongestNumber + 16);
    at = PutPlace(PutCaptureText(at, origin), origin, true);
    out.Commit(Put(PutNumber(Put(at, ", "), static_cast<std::int64_t>(length)), " bytes: "));
    out.Direct([&](std::string& line) {
        AppendSummaryLine(d, line);
        line += '\n';
    });
    PutBody(d, 2, out);
}

void AppendJson(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& text) {
    Gather out(text);
    PutJsonOrigin(origin, true, out);
    out.Commit(PutNumber(PutKey(out.Reserve(32), "length"), static_cast<std::int64_t>(length)));
    PutJsonBody(d, out);
    PutJsonSummary(d, out);
    out.Put("}\n");
}

void AppendFailureText(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& text) {
    Gather out(text);
    PutFileText(origin, out);
    char* at = out.Reserve(kOriginRoom + error.size() + detail.size() + 8);
    at = Put(Put(PutPlace(PutCaptureText(at, origin), origin, false), ": "), error);
    if (!detail.empty()) at = Put(Put(Put(at, " ("), detail), ')');
    out.Commit(Put(at, '\n'));
}

void AppendFailureJson(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& text) {
    Gather out(text);
    PutJsonOrigin(origin, false, out);
    char* at = out.Reserve(JsonTextRoom("error", error) + JsonTextRoom("detail", detail) + 2);
    at = PutJsonText(PutJsonText(at, "error", error), "detail", detail);
    out.Commit(Put(at, "}\n"));
}

}  // namespace tidewell::decode
