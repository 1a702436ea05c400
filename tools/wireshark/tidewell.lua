-- SPDX-License-Identifier: GPL-3.0-or-later
-- Wireshark dissector for the frames between the Tidewell console and the
-- sonar's topside program (TCP, port 1700 by default).
--
-- Every frame is a 16-byte little-endian header followed by `size` payload
-- bytes. Frames split over TCP segments are reassembled, several frames in one
-- segment are each shown, and a frame that fails the checks the console
-- applies (size at most 50000, then marker 01 16) is flagged as an error.
--
-- The names and the summary line are those of tidewell-decode and of
-- topside-sim's log, so that the three read alike; the capture tests hold the
-- dissector and the decoder to the same reading of the same bytes.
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
tidewell.experts = { ex_bad_frame, ex_problem }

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

-- The checks a received frame must pass, in the console's order; nil when it passes.
local function failed_check(tvb, offset)
    if tvb(offset + 12, 4):le_uint() > MAX_PAYLOAD then return "oversize" end
    if tvb(offset, 2):le_uint() ~= MARKER then return "bad marker" end
    return nil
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

local function frame_length(tvb, pinfo, offset)
    -- A frame that fails the checks gives no length to trust: the rest of the
    -- bytes at hand are taken as that one bad frame.
    if failed_check(tvb, offset) then return tvb:len() - offset end
    return HEADER_SIZE + tvb(offset + 12, 4):le_uint()
end

local function dissect_frame(tvb, pinfo, tree)
    pinfo.cols.protocol = "TIDEWELL"
    local item = tree:add(tidewell, tvb())
    local failure = failed_check(tvb, 0)
    if failure then
        local size = tvb(12, 4):le_uint()
        item:add_le(outer.marker, tvb(0, 2))
        item:add_le(outer.size, tvb(12, 4))
        local text = string.format(
            "Frame fails the frame checks: %s (marker bytes %02x %02x, size %d)", failure,
            tvb(0, 1):uint(), tvb(1, 1):uint(), size)
        item:add_proto_expert_info(ex_bad_frame, text)
        item:append_text(", " .. failure)
        show_in_info(pinfo, "bad frame: " .. failure)
        return tvb:len()
    end
    local message_type = tvb(4, 2):le_uint()
    local summary = summary_of(message_type, decode_frame(tvb, item, outer, 0))
    item:add(f.summary, tvb(0, HEADER_SIZE), summary):set_generated()
    item:append_text(", " .. summary)
    show_in_info(pinfo, summary)
    return tvb:len()
end

function tidewell.dissector(tvb, pinfo, tree)
    frames_in_packet = 0
    dissect_tcp_pdus(tvb, tree, HEADER_SIZE, frame_length, dissect_frame)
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
