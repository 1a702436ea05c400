-- SPDX-License-Identifier: GPL-3.0-or-later
-- Wireshark dissector for the frames between the Tidewell console and the
-- sonar's topside program (TCP, port 1700 by default).
--
-- Every frame is a 16-byte little-endian header followed by `size` payload
-- bytes. The stream is read as the console reads it: an urgent byte is out of
-- band and not part of it. Frames split over TCP segments are put together,
-- several frames in one segment are each shown, and a frame that fails the
-- checks the console applies (size at most 50000, then marker 01 16) is flagged
-- as an error, after which the next marker is looked for, as tidewell-decode does.
--
-- The names and the summary line are those of tidewell-decode and of
-- topside-sim's log, so that the three read alike; the capture tests hold the
-- dissector and the decoder to the same reading of the same bytes.
--
-- The console's session records (pcapng, Wireshark's exported-PDU link type)
-- name this dissector in every record: each record holds one whole frame and
-- the direction as the console saw it, or no frame and a note (a link event,
-- frames not recorded) as the record's comment. Source and destination are
-- then shown as "console" and "topside program".
--
-- Install: copy into Wireshark's Lua plugin folder (see Help > About >
-- Folders), or run tshark -X lua_script:tidewell.lua.

local tidewell = Proto("tidewell", "Tidewell Sonar Protocol")

local HEADER_SIZE = 16
local MAX_PAYLOAD = 50000
local MARKER = 0x1601
local VERSION = 11
local DEFAULT_PORT = 1700
-- Frames carried inside frames are taken apart this deep and no deeper.
local MAX_NESTING = 4

local TYPE_NAMES = {
    [21] = "reset", [22] = "clock", [40] = "status request", [41] = "status report",
    [120] = "sonar on", [121] = "power", [125] = "trigger", [128] = "range",
    [129] = "coupling", [133] = "startup", [420] = "recording",
    [2002] = "nmea inner", [2110] = "nmea",
}
local SUBSYSTEM_NAMES = { [0] = "sub-bottom", [20] = "LF sidescan", [21] = "HF sidescan",
                          [255] = "topside" }
local ON_OFF = { [0] = "off", [1] = "on" }
local TRIGGER_SOURCES = { [0] = "internal", [1] = "external", [2] = "coupled" }
local CLOCK_OUT_OF_RANGE = 0xFFFFFFFF

-- Which header fields the summary line names, per message type; a type outside
-- the catalogue shows its subsystem and size.
local ADDRESSED = { subsystem = true }
local LAYOUTS = {
    [21] = ADDRESSED, [120] = ADDRESSED, [121] = { subsystem = true, channel = true },
    [125] = ADDRESSED, [128] = ADDRESSED, [129] = ADDRESSED, [133] = ADDRESSED,
}
local NONE = {}
local UNKNOWN_LAYOUT = { subsystem = true, size = true }

local function layout_of(message_type)
    if TYPE_NAMES[message_type] == nil then return UNKNOWN_LAYOUT end
    return LAYOUTS[message_type] or NONE
end

-- Header fields, once for a frame and once for the frame an NMEA message carries.
local function header_fields(prefix, title)
    return {
        marker = ProtoField.uint16(prefix .. ".marker", title .. "Marker", base.HEX),
        version = ProtoField.uint8(prefix .. ".version", title .. "Version", base.DEC),
        reserved1 = ProtoField.uint8(prefix .. ".reserved1", title .. "Reserved 1", base.DEC),
        type = ProtoField.uint16(prefix .. ".type", title .. "Message type", base.DEC, TYPE_NAMES),
        command_type = ProtoField.uint8(prefix .. ".command_type", title .. "Command type",
                                        base.DEC),
        subsystem = ProtoField.uint8(prefix .. ".subsystem", title .. "Subsystem", base.DEC),
        channel = ProtoField.uint8(prefix .. ".channel", title .. "Channel", base.DEC),
        reserved2 = ProtoField.uint8(prefix .. ".reserved2", title .. "Reserved 2", base.DEC),
        reserved3 = ProtoField.bytes(prefix .. ".reserved3", title .. "Reserved 3"),
        size = ProtoField.uint32(prefix .. ".size", title .. "Size", base.DEC),
        time = ProtoField.uint32(prefix .. ".time", title .. "Time (s since 1970)", base.DEC),
        word4 = ProtoField.uint32(prefix .. ".word4", title .. "Word at 4", base.DEC),
        problem = ProtoField.string(prefix .. ".problem", title .. "Problem"),
    }
end

local outer = header_fields("tidewell", "")
local inner = header_fields("tidewell.inner", "Inner ")
local f = {
    summary = ProtoField.string("tidewell.summary", "Summary"),
    sonar = ProtoField.int32("tidewell.sonar", "Sonar", base.DEC, ON_OFF),
    power = ProtoField.int32("tidewell.power", "Transmit power", base.DEC),
    source = ProtoField.int32("tidewell.source", "Trigger source", base.DEC, TRIGGER_SOURCES),
    range = ProtoField.int32("tidewell.range", "Range", base.DEC),
    coupled_to = ProtoField.int32("tidewell.coupled_to", "Coupled to subsystem", base.DEC),
    word8 = ProtoField.uint32("tidewell.word8", "Word at 8", base.DEC),
    value = ProtoField.int32("tidewell.value", "Start-up value", base.DEC),
    recording = ProtoField.int32("tidewell.recording", "Recording", base.DEC, ON_OFF),
    power_v = ProtoField.int32("tidewell.power_v", "Power (V)", base.DEC),
    ambient_c = ProtoField.int32("tidewell.ambient_c", "Ambient (C)", base.DEC),
    bottle_c = ProtoField.int32("tidewell.bottle_c", "Bottle (C)", base.DEC),
    overflow = ProtoField.int32("tidewell.overflow", "Overflow", base.DEC),
    error = ProtoField.int32("tidewell.error", "Error", base.DEC),
    activity = ProtoField.uint32("tidewell.activity", "Activity", base.DEC),
    payload = ProtoField.bytes("tidewell.payload", "Payload"),
    byte8 = ProtoField.uint8("tidewell.inner.byte8", "Inner byte at 8", base.DEC),
    sentence = ProtoField.string("tidewell.inner.sentence", "NMEA sentence"),
    urgent = ProtoField.uint8("tidewell.urgent", "Urgent byte (out of band)", base.HEX),
    skipped = ProtoField.uint32("tidewell.skipped", "Bytes skipped before the next marker",
                                base.DEC),
    segment_count = ProtoField.uint32("tidewell.segment_count", "Segments of the frame", base.DEC),
    segment = ProtoField.framenum("tidewell.segment", "Segment in packet", base.NONE),
    direction = ProtoField.string("tidewell.direction", "Direction"),
    note = ProtoField.string("tidewell.note", "Note"),
    mark = ProtoField.string("tidewell.mark", "Operator mark"),
}

local all_fields = {}
for _, set in ipairs({ outer, inner, f }) do
    for _, field in pairs(set) do all_fields[#all_fields + 1] = field end
end
tidewell.fields = all_fields

local ex_bad_frame = ProtoExpert.new("tidewell.bad_frame", "Frame fails the frame checks",
                                     expert.group.MALFORMED, expert.severity.ERROR)
local ex_problem = ProtoExpert.new("tidewell.undecoded", "Payload not decoded in full",
                                   expert.group.MALFORMED, expert.severity.WARN)
local ex_skipped = ProtoExpert.new("tidewell.skipped_bytes", "Bytes skipped before the next marker",
                                   expert.group.MALFORMED, expert.severity.WARN)
local ex_missing = ProtoExpert.new("tidewell.missing", "Bytes of the stream missing from the capture",
                                   expert.group.SEQUENCE, expert.severity.WARN)
tidewell.experts = { ex_bad_frame, ex_problem, ex_skipped, ex_missing }

-- Payload access that never reads past the bytes there are: a word beyond
-- them reads as zero, as it does in the console's stored record. Returns the
-- range to point at (the header's when no byte of the word is present) and
-- the unsigned value.
local function word_at(payload, header, offset)
    local available = payload and payload:len() - offset or 0
    if available >= 4 then return payload(offset, 4), payload(offset, 4):le_uint() end
    local value = 0
    for i = 0, math.min(available, 4) - 1 do
        value = value + payload(offset + i, 1):uint() * 256 ^ i
    end
    if available > 0 then return payload(offset, available), value end
    return header, value
end

local function signed(value)
    if value >= 0x80000000 then return value - 0x100000000 end
    return value
end

local function utc_text(seconds)
    if seconds == CLOCK_OUT_OF_RANGE then return "out of range" end
    return os.date("!%Y-%m-%d %H:%M:%S UTC", seconds)
end

local function subsystem_text(number)
    local name = number >= 0 and number <= 255 and SUBSYSTEM_NAMES[number] or nil
    if name then return "subsystem " .. number .. " (" .. name .. ")" end
    return "subsystem " .. number
end

-- Printable characters as they are, anything else as '?', cut to a line's worth.
local function line_safe(text)
    local shown = text:sub(1, 120):gsub("[^\32-\126]", "?")
    if #text > 120 then shown = shown .. "..." end
    return shown
end

-- A frame's decoded parts: header values, the summary pieces its payload
-- gives, a problem, and the frame it carries.
local decode_frame

-- Payload decoders per message type: each adds its fields and returns the
-- pieces of the summary line its payload gives.
local function add_word(tree, field, payload, header, offset, as_signed, text)
    local range, value = word_at(payload, header, offset)
    if as_signed then value = signed(value) end
    local item = tree:add(field, range, value)
    if text then item:append_text(" (" .. text .. ")") end
    return value
end

local function add_time(tree, fields, payload, header)
    local range, time = word_at(payload, header, 0)
    tree:add(fields.time, range, time):append_text(" (" .. utc_text(time) .. ")")
    return time
end

local PAYLOADS = {
    [22] = function(tree, p, h, fields)
        local time = add_time(tree, fields, p, h)
        add_word(tree, fields.word4, p, h, 4, false)
        return { time .. " (" .. utc_text(time) .. ")" }
    end,
    [41] = function(tree, p, h)
        -- As the console shows them; the activity word reduced to its last seven digits.
        local power = add_word(tree, f.power_v, p, h, 52, true)
        local ambient = add_word(tree, f.ambient_c, p, h, 48, true)
        local bottle = add_word(tree, f.bottle_c, p, h, 44, true)
        local overflow = add_word(tree, f.overflow, p, h, 0, true)
        local err = add_word(tree, f.error, p, h, 4, true)
        local range, raw = word_at(p, h, 32)
        local activity = raw % 10000000
        tree:add(f.activity, range, activity)
        return { "power " .. power .. " V", "ambient " .. ambient .. " C",
                 "bottle " .. bottle .. " C", "overflow " .. overflow, "error " .. err,
                 "activity " .. activity }
    end,
    [120] = function(tree, p, h)
        local v = add_word(tree, f.sonar, p, h, 0, true)
        return { ON_OFF[v] or tostring(v) }
    end,
    [121] = function(tree, p, h)
        return { tostring(add_word(tree, f.power, p, h, 0, true)) }
    end,
    [125] = function(tree, p, h)
        local v = add_word(tree, f.source, p, h, 0, true)
        return { TRIGGER_SOURCES[v] or tostring(v) }
    end,
    [128] = function(tree, p, h)
        return { tostring(add_word(tree, f.range, p, h, 0, true)) }
    end,
    [129] = function(tree, p, h, fields)
        local range, to = word_at(p, h, 0)
        to = signed(to)
        local item = tree:add(f.coupled_to, range, to)
        local text = tostring(to)
        if to >= 0 and to <= 255 then
            text = subsystem_text(to)
            if SUBSYSTEM_NAMES[to] then item:append_text(" (" .. SUBSYSTEM_NAMES[to] .. ")") end
        end
        add_word(tree, fields.word4, p, h, 4, false)
        add_word(tree, f.word8, p, h, 8, false)
        return { "to " .. text }
    end,
    [133] = function(tree, p, h)
        return { tostring(add_word(tree, f.value, p, h, 0, true)) }
    end,
    [420] = function(tree, p, h)
        local v = add_word(tree, f.recording, p, h, 0, true)
        return { ON_OFF[v] or tostring(v) }
    end,
    [2002] = function(tree, p, h, fields)
        if p == nil or p:len() < 12 then return {}, "short" end
        add_time(tree, fields, p, h)
        add_word(tree, fields.word4, p, h, 4, false)
        tree:add(f.byte8, p(8, 1))
        local sentence = p:len() > 12 and p(12):string() or ""
        if p:len() > 12 then
            tree:add(f.sentence, p(12), sentence)
        else
            tree:add(f.sentence, p(0, 0), "")
        end
        return { line_safe(sentence) }
    end,
}

-- The NMEA message's payload is a whole inner frame; its own size bounds it.
PAYLOADS[2110] = function(tree, p, h, fields, depth)
    if p == nil or p:len() < HEADER_SIZE then return {}, "no inner frame" end
    if depth >= MAX_NESTING then return {}, "nested too deep" end
    local subtree = tree:add(tidewell, p, "Inner frame")
    return decode_frame(p:tvb(), subtree, inner, depth + 1)
end

local function unknown_payload(tree, p)
    if p ~= nil then tree:add(f.payload, p) end
    return {}
end

-- Adds the header and payload of the frame in `tvb` to `tree`; returns the
-- summary pieces after the type's name (its "tail"), with any problem and the
-- inner frame's own tail folded in.
decode_frame = function(tvb, tree, fields, depth)
    local header = tvb(0, HEADER_SIZE)
    local message_type = tvb(4, 2):le_uint()
    local subsystem = tvb(7, 1):uint()
    local channel = tvb(8, 1):uint()
    local size = tvb(12, 4):le_uint()
    local layout = layout_of(message_type)

    tree:add_le(fields.marker, tvb(0, 2))
    tree:add(fields.version, tvb(2, 1))
    tree:add(fields.reserved1, tvb(3, 1))
    tree:add_le(fields.type, tvb(4, 2))
    tree:add(fields.command_type, tvb(6, 1))
    local sub_item = tree:add(fields.subsystem, tvb(7, 1))
    if layout.subsystem and SUBSYSTEM_NAMES[subsystem] then
        sub_item:append_text(" (" .. SUBSYSTEM_NAMES[subsystem] .. ")")
    end
    tree:add(fields.channel, tvb(8, 1))
    tree:add(fields.reserved2, tvb(9, 1))
    tree:add(fields.reserved3, tvb(10, 2))
    tree:add_le(fields.size, tvb(12, 4))

    local tail = {}
    if layout.subsystem then tail[#tail + 1] = subsystem_text(subsystem) end
    if layout.channel then tail[#tail + 1] = "channel " .. channel end
    if layout.size then tail[#tail + 1] = "size " .. size end

    local available = math.min(size, tvb:len() - HEADER_SIZE)
    local payload = available > 0 and tvb(HEADER_SIZE, available) or nil
    local decode = PAYLOADS[message_type] or unknown_payload
    local pieces, problem = decode(tree, payload, header, fields, depth)
    for _, piece in ipairs(pieces) do tail[#tail + 1] = piece end
    if problem then
        tree:add(fields.problem, header, problem)
        tree:add_proto_expert_info(ex_problem, "Payload not decoded in full: " .. problem)
        tail[#tail + 1] = "(" .. problem .. ")"
    end
    return tail
end

local function summary_of(message_type, tail)
    local name = TYPE_NAMES[message_type] or ("type " .. message_type)
    local line = name
    for _, piece in ipairs(tail) do line = line .. "  " .. piece end
    return line
end

-- The checks a received frame must pass, in the console's order; nil when it
-- passes. `bytes` is a Lua string holding at least the header from `at` (1-based).
local function failed_check(size, marker)
    if size > MAX_PAYLOAD then return "oversize" end
    if marker ~= MARKER then return "bad marker" end
    return nil
end

local function le16(bytes, at)
    local b0, b1 = bytes:byte(at, at + 1)
    return b0 + b1 * 256
end

local function le32(bytes, at)
    local b0, b1, b2, b3 = bytes:byte(at, at + 3)
    return b0 + b1 * 256 + b2 * 65536 + b3 * 16777216
end

-- The stream the console reads. TCP's own reassembly cannot be used: the
-- console's socket takes each urgent byte out of band, so the stream it reads
-- is the TCP stream without them. Each direction of each connection is put
-- together here, in capture order, and cut into frames exactly as
-- tidewell-decode --raw cuts a stream: after a header that fails the checks,
-- the next marker (01 16) is looked for from the byte after it.
local tcp_stream = Field.new("tcp.stream")
local tcp_seq = Field.new("tcp.seq")
local tcp_urg = Field.new("tcp.flags.urg")
local tcp_urgent_pointer = Field.new("tcp.urgent_pointer")

local SEQ_SPACE = 4294967296
local directions = {}  -- "stream:port" -> what is known of that direction
local shown = {}       -- packet number -> what the packet shows, found on its first pass

function tidewell.init()
    directions = {}
    shown = {}
end

-- Where `stream_at` (bytes of the console's stream) lies in the current
-- packet's payload, when the whole range [stream_at, stream_at + length) is
-- there without a gap; nil otherwise.
local function place_in_packet(d, number, stream_at, length)
    for _, piece in ipairs(d.pieces) do
        if piece.number == number and stream_at >= piece.at and
            stream_at + length <= piece.at + piece.length then
            return piece.offset + stream_at - piece.at
        end
    end
    return nil
end

-- The packets whose bytes make up [stream_at, stream_at + length).
local function packets_of(d, stream_at, length)
    local numbers, seen = {}, {}
    for _, piece in ipairs(d.pieces) do
        if piece.at < stream_at + length and piece.at + piece.length > stream_at and
            not seen[piece.number] then
            seen[piece.number] = true
            numbers[#numbers + 1] = piece.number
        end
    end
    return numbers
end

-- The bytes from `at` (1-based in d.buffer) as something to show: a range of
-- this packet's payload where they all stand in it, otherwise a copy.
local function shown_bytes(d, number, at, length)
    local stream_at = d.buffer_at + at - 1
    local offset = place_in_packet(d, number, stream_at, length)
    return {
        offset = offset,
        length = length,
        bytes = not offset and d.buffer:sub(at, at + length - 1) or nil,
        packets = packets_of(d, stream_at, length),
    }
end

-- Cuts what d.buffer holds into frames, failures and skipped runs.
local function cut(d, number, items)
    local at = 1
    while true do
        if d.skipping then
            local marker = d.buffer:find("\1\22", at, true)
            if not marker then
                -- A marker's first byte at the very end may yet be followed by its second.
                at = math.max(at, #d.buffer)
                break
            end
            d.skipping = false
            items[#items + 1] = { kind = "skipped", length = d.buffer_at + marker - 1 - d.skip_from }
            at = marker
        end
        if #d.buffer - at + 1 < HEADER_SIZE then break end
        local size = le32(d.buffer, at + 12)
        local failure = failed_check(size, le16(d.buffer, at))
        if failure then
            local item = shown_bytes(d, number, at, HEADER_SIZE)
            item.kind, item.failure, item.size = "bad", failure, size
            items[#items + 1] = item
            d.skipping = true
            d.skip_from = d.buffer_at + at - 1
            at = at + 1
        else
            local length = HEADER_SIZE + size
            if #d.buffer - at + 1 < length then break end
            local item = shown_bytes(d, number, at, length)
            item.kind = "frame"
            items[#items + 1] = item
            at = at + length
        end
    end
    d.buffer = d.buffer:sub(at)
    d.buffer_at = d.buffer_at + at - 1
    local kept = {}
    for _, piece in ipairs(d.pieces) do
        if piece.at + piece.length > d.buffer_at then kept[#kept + 1] = piece end
    end
    d.pieces = kept
    if #d.buffer > 0 and not d.skipping then
        local need = #d.buffer >= HEADER_SIZE and HEADER_SIZE + le32(d.buffer, 13) or nil
        items[#items + 1] = { kind = "part", have = #d.buffer, need = need }
    end
end

-- Adds this packet's payload bytes to its direction's stream, leaving out bytes
-- already seen (retransmissions) and the urgent byte.
local function assemble(tvb, pinfo)
    local items = {}
    local stream, seq_field = tcp_stream(), tcp_seq()
    -- Without TCP's numbers (a dissector called on bytes of its own), the
    -- bytes at hand are a stream of their own.
    local key = stream and (tostring(stream()) .. ":" .. tostring(pinfo.src_port)) or
        ("packet " .. pinfo.number)
    local d = directions[key]
    local seq = seq_field and seq_field() or 0
    if not d then
        d = { next_seq = seq, buffer = "", buffer_at = 0, pieces = {}, skipping = false,
              skip_from = 0 }
        directions[key] = d
    end
    local length = tvb:len()
    -- The urgent pointer points just past the urgent byte; it may lie in a later segment.
    local urg = tcp_urg()
    local pointer = tcp_urgent_pointer()
    if urg and urg() and pointer and pointer() > 0 then
        d.urgent_seq = (seq + pointer() - 1) % SEQ_SPACE
    end
    local first = 0
    local ahead = (seq - d.next_seq) % SEQ_SPACE
    if ahead >= SEQ_SPACE / 2 then
        first = SEQ_SPACE - ahead  -- starts with bytes seen before
        if first >= length then return items end
    elseif ahead > 0 then
        -- Bytes the capture does not hold: what was being put together is lost,
        -- and the next marker is looked for.
        items[#items + 1] = { kind = "missing", length = ahead }
        d.buffer_at = d.buffer_at + #d.buffer
        d.buffer, d.pieces = "", {}
        d.skipping, d.skip_from = true, d.buffer_at
    end
    d.next_seq = (seq + length) % SEQ_SPACE

    local function take(offset, count)
        if count <= 0 then return end
        d.pieces[#d.pieces + 1] = { number = pinfo.number, offset = offset,
                                    at = d.buffer_at + #d.buffer, length = count }
        d.buffer = d.buffer .. tvb:raw(offset, count)
    end
    local urgent = d.urgent_seq and (d.urgent_seq - seq) % SEQ_SPACE
    if urgent and urgent >= first and urgent < length then
        take(first, urgent - first)
        items[#items + 1] = { kind = "urgent", offset = urgent }
        take(urgent + 1, length - urgent - 1)
        d.urgent_seq = nil
    else
        take(first, length - first)
    end
    cut(d, pinfo.number, items)
    return items
end

-- Frames in this packet so far, for the Info column.
local frames_in_packet = 0

local function show_in_info(pinfo, text)
    if frames_in_packet == 0 then
        pinfo.cols.info:set(text)
    else
        pinfo.cols.info:append(" | " .. text)
    end
    frames_in_packet = frames_in_packet + 1
end

-- The tvb of bytes to show: this packet's own where they stand in it whole.
local function tvb_of(tvb, item, length)
    if item.offset then return tvb(item.offset, length):tvb() end
    return ByteArray.new(item.bytes, true):tvb("Tidewell frame")
end

local function add_packets(item, packets, frame_tvb)
    if #packets < 2 then return end
    item:add(f.segment_count, frame_tvb(0, 0), #packets):set_generated()
    for _, number in ipairs(packets) do
        item:add(f.segment, frame_tvb(0, 0), number):set_generated()
    end
end

local function show_frame(tvb, pinfo, tree, entry)
    local frame_tvb = tvb_of(tvb, entry, entry.length)
    local item = tree:add(tidewell, frame_tvb())
    local message_type = frame_tvb(4, 2):le_uint()
    local summary = summary_of(message_type, decode_frame(frame_tvb, item, outer, 0))
    item:add(f.summary, frame_tvb(0, HEADER_SIZE), summary):set_generated()
    item:append_text(", " .. summary)
    add_packets(item, entry.packets, frame_tvb)
    show_in_info(pinfo, summary)
end

local function show_bad(tvb, pinfo, tree, entry)
    local header = tvb_of(tvb, entry, HEADER_SIZE)
    local item = tree:add(tidewell, header())
    item:add_le(outer.marker, header(0, 2))
    item:add_le(outer.size, header(12, 4))
    local text = string.format(
        "Frame fails the frame checks: %s (marker bytes %02x %02x, size %d)", entry.failure,
        header(0, 1):uint(), header(1, 1):uint(), entry.size)
    item:add_proto_expert_info(ex_bad_frame, text)
    item:append_text(", " .. entry.failure)
    show_in_info(pinfo, "bad frame: " .. entry.failure)
end

local function show(tvb, pinfo, tree, items)
    for _, entry in ipairs(items) do
        if entry.kind == "frame" then
            show_frame(tvb, pinfo, tree, entry)
        elseif entry.kind == "bad" then
            show_bad(tvb, pinfo, tree, entry)
        elseif entry.kind == "urgent" then
            local item = tree:add(tidewell, tvb(entry.offset, 1))
            item:add(f.urgent, tvb(entry.offset, 1))
            item:append_text(", urgent byte (out of band, not part of the stream)")
            show_in_info(pinfo, "urgent byte")
        elseif entry.kind == "skipped" then
            local item = tree:add(tidewell, tvb(0, 0))
            local text = entry.length .. " bytes skipped before the next marker"
            item:add(f.skipped, tvb(0, 0), entry.length):set_generated()
            item:add_proto_expert_info(ex_skipped, text)
            item:append_text(", " .. text)
        elseif entry.kind == "missing" then
            local item = tree:add(tidewell, tvb(0, 0))
            local text = entry.length .. " bytes of the stream missing from the capture"
            item:add_proto_expert_info(ex_missing, text)
            item:append_text(", " .. text)
            show_in_info(pinfo, "bytes missing")
        elseif entry.kind == "part" then
            local item = tree:add(tidewell, tvb(0, 0))
            local text = entry.need and
                string.format("part of a frame (%d of %d bytes)", entry.have, entry.need) or
                string.format("part of a frame (%d header bytes)", entry.have)
            item:append_text(", " .. text)
            if frames_in_packet == 0 then show_in_info(pinfo, "[" .. text .. "]") end
        end
    end
end

-- A session record's ends by its direction (0: sent by the console, 1: received).
local RECORD_ENDS = { [0] = { "console", "topside program" }, [1] = { "topside program", "console" } }
local frame_comment = Field.new("frame.comment")
local MARK_PREFIX = "Mark: "

-- A record's packet: its ends, and its note when it holds no frame. True when
-- nothing more is to be shown.
local function show_record(tvb, pinfo, tree)
    if tcp_stream() then return false end
    local ends = RECORD_ENDS[pinfo.p2p_dir]
    if ends then
        pinfo.cols.src:set(ends[1])
        pinfo.cols.dst:set(ends[2])
        tree:add(f.direction, tvb(0, 0), ends[1] .. " to " .. ends[2]):set_generated()
    end
    if tvb:len() > 0 then return false end
    for _, comment in ipairs({ frame_comment() }) do
        local text = tostring(comment.value)
        -- An operator's mark is a note of its own, its text after this prefix.
        if text:sub(1, #MARK_PREFIX) == MARK_PREFIX then
            local mark = text:sub(#MARK_PREFIX + 1)
            tree:add(tidewell, tvb(0, 0)):add(f.mark, tvb(0, 0), mark):set_generated()
            show_in_info(pinfo, "mark: " .. mark)
        else
            tree:add(tidewell, tvb(0, 0)):add(f.note, tvb(0, 0), text):set_generated()
            show_in_info(pinfo, "note: " .. text)
        end
    end
    return true
end

function tidewell.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "TIDEWELL"
    frames_in_packet = 0
    if show_record(tvb, pinfo, tree) then return 0 end
    local items = shown[pinfo.number]
    if not items then
        items = assemble(tvb, pinfo)
        shown[pinfo.number] = items
    end
    show(tvb, pinfo, tree, items)
    return tvb:len()
end

-- On other ports: a segment that starts with a plausible header.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < HEADER_SIZE then return false end
    if tvb(0, 2):le_uint() ~= MARKER or tvb(2, 1):uint() ~= VERSION then return false end
    if tvb(12, 4):le_uint() > MAX_PAYLOAD then return false end
    pinfo.conversation = tidewell
    tidewell.dissector(tvb, pinfo, tree)
    return true
end

DissectorTable.get("tcp.port"):add(DEFAULT_PORT, tidewell)
tidewell:register_heuristic("tcp", heuristic)
