-- The K7 card dispenser's serial protocol, for Wireshark and tshark.
--
-- Reads the line captures that k7console and k7sim write (pcapng, LinkType 147, one packet per
-- chunk of bytes as it crossed the line, zero-length packets for the port's events) and decodes
-- each packet by its content: ACK, NAK, ENQ, command frames and status replies. The names and
-- the Status lines come from k7_tables.lua beside this file, which the build writes from the
-- console's own tables.
--
-- Filters: k7.type, k7.command, k7.parameter, k7.bcc_ok, k7.ack_delay, k7.status.alarm,
-- k7.status.operation, k7.status.stacker, k7.status.position, k7.status.door, k7.status.line.

-- The tables live beside this file, wherever Wireshark found it: a plugin folder, or the path
-- given to "-X lua_script:".
local function own_folder()
    local source = debug.getinfo(1, "S").source
    if source:sub(1, 1) == "@" then
        return source:sub(2):match("^(.*[/\\])") or ""
    end
    return ""
end

-- Read before the protocol is registered, so that a copy without its tables leaves the
-- protocol to another copy that has them.
local tables_path = own_folder() .. "k7_tables.lua"
local loaded, tables = pcall(dofile, tables_path)
if not loaded or type(tables) ~= "table" then
    error("k7.lua: cannot read its tables from " .. tables_path .. ": " .. tostring(tables))
end

-- A second copy, say a personal plugin beside the package's global one, cannot register the
-- protocol again: the first one loaded stays, and this one says so.
local registered, k7 = pcall(Proto, "k7", "K7 card dispenser protocol")
if not registered then
    io.stderr:write("k7.lua: the K7 protocol is registered already; the copy in " .. own_folder()
        .. " is left out\n")
    return
end

local STX, ETX, ENQ, ACK, NAK = 0x02, 0x03, 0x05, 0x06, 0x15

local fields = {
    type = ProtoField.string("k7.type", "Type",
        "ack, nak, enq, command, reply, event, fragment or unknown"),
    command = ProtoField.string("k7.command", "Command", "The command's two letters"),
    command_name = ProtoField.string("k7.command_name", "Command name"),
    parameter = ProtoField.string("k7.parameter", "Parameter"),
    parameter_meaning = ProtoField.string("k7.parameter_meaning", "Parameter meaning"),
    stx = ProtoField.uint8("k7.stx", "Start (STX)", base.HEX),
    etx = ProtoField.uint8("k7.etx", "End (ETX)", base.HEX),
    bcc = ProtoField.uint8("k7.bcc", "Block check", base.HEX),
    bcc_expected = ProtoField.uint8("k7.bcc_expected", "Block check expected", base.HEX),
    bcc_ok = ProtoField.uint8("k7.bcc_ok", "Block check right", base.DEC,
        { [0] = "no (wrong block check)", [1] = "yes" }),
    ack_delay = ProtoField.double("k7.ack_delay", "Delay after the frame it answers (s)"),
    reply_kind = ProtoField.string("k7.reply", "Reply to"),
    header = ProtoField.string("k7.header", "Header letter"),
    status_line = ProtoField.string("k7.status.line", "Status line"),
    pending_line = ProtoField.string("k7.status.line_when_pending",
        "Status lines at the end of a dispense or capture"),
    door = ProtoField.string("k7.status.door", "Door mode"),
    control = ProtoField.uint8("k7.control", "Control byte", base.HEX),
    fragment = ProtoField.bytes("k7.fragment", "Part of a frame"),
    unknown = ProtoField.bytes("k7.unknown", "Bytes of no frame"),
}
local status_fields = {}
for _, name in ipairs({ "alarm", "operation", "stacker", "position" }) do
    status_fields[name] = ProtoField.string("k7.status." .. name,
        name:sub(1, 1):upper() .. name:sub(2) .. " code")
end

local field_list = {}
for _, f in pairs(fields) do field_list[#field_list + 1] = f end
for _, f in pairs(status_fields) do field_list[#field_list + 1] = f end
k7.fields = field_list

local bad_bcc = ProtoExpert.new("k7.bcc_wrong", "Wrong block check", expert.group.CHECKSUM,
    expert.severity.ERROR)
-- A reply often comes in two reads; the rest follows in the next packet.
local cut_frame = ProtoExpert.new("k7.frame_split", "Frame goes on in the next packet",
    expert.group.REASSEMBLE, expert.severity.CHAT)
local no_answered_frame = ProtoExpert.new("k7.nothing_answered", "No frame before it to answer",
    expert.group.SEQUENCE, expert.severity.NOTE)
k7.experts = { bad_bcc, cut_frame, no_answered_frame }

local comment_field = nil
do
    local ok, f = pcall(Field.new, "frame.comment")
    if ok then comment_field = f end
end

-- What the first pass learns across packets, keyed by packet number: Wireshark calls the
-- dissector again for every packet it shows or filters, in any order.
local last_frame_time = nil    -- the time of the latest command frame not yet answered
local ack_delays = {}          -- packet number and offset -> seconds after the frame it answers
local partial = nil            -- the start of a frame whose rest comes in the next packet
local joined = {}              -- packet number -> the whole frame's bytes, when this packet ends one

function k7.init()
    last_frame_time = nil
    ack_delays = {}
    partial = nil
    joined = {}
end

-- Both read the packet's bytes as a Lua string: a TvbRange per byte costs several times more.
local function block_check(bytes, offset, etx_offset)
    local value = STX
    for i = offset + 2, etx_offset do
        value = bit32.bxor(value, bytes:byte(i))
    end
    return bit32.bxor(value, ETX)
end

-- The offset of the ETX of the frame that starts at offset, or nil when the buffer ends first.
local function find_etx(bytes, offset)
    local found = bytes:find("\3", offset + 2, true)
    return found and found - 1 or nil
end

local function milliseconds(seconds)
    return string.format("%.1f ms", seconds * 1000)
end

local function command_meaning(letters, parameter)
    local name = tables.commands[letters]
    local by_parameter = ({ FC = tables.fc_targets, CS = tables.baud_rates,
        IN = tables.door_modes })[letters]
    local meaning = by_parameter and by_parameter[parameter] or nil
    return name, meaning
end

local function add_status_lines(tree, lines, shown)
    for _, line in ipairs(lines) do
        tree:add(fields.status_line, line)
        shown[#shown + 1] = line
    end
end

-- A status reply: 'S', the header letter and the status characters.
local function dissect_reply(text_range, tree)
    local text = text_range:string()
    local header = text:sub(2, 2)
    local codes = text:sub(3)
    tree:add(fields.header, text_range(1, 1))
    local shown = {}
    local kind
    if header == "I" then
        kind = "SI"
        tree:add(fields.reply_kind, "SI")
        if #codes > 0 then
            local meaning = tables.door_modes[codes] or "unknown door mode"
            tree:add(fields.door, text_range(2, #codes)):append_text(" (" .. meaning .. ")")
            shown[1] = meaning
        end
    else
        kind = (#codes == 4) and "AP" or ((#codes == 3) and "RF" or "?")
        tree:add(fields.reply_kind, kind)
        local layout = tables.status[kind]
        if layout then
            local ended = false
            for index, name in ipairs(layout.fields) do
                local code = codes:sub(index, index)
                local item = tree:add(status_fields[name], text_range(1 + index, 1))
                local lines = layout[name][code] or {}
                if ended then
                    item:append_text(" (not shown: the movement is still running)")
                elseif #lines == 0 then
                    item:append_text(" (no Status line)")
                else
                    item:append_text(" (" .. table.concat(lines, "; ") .. ")")
                    add_status_lines(item, lines, shown)
                end
                -- What the console shows instead when this reply ends a dispense or capture it
                -- was waiting for; the capture alone cannot tell whether it was.
                for _, pending in ipairs({ { "after_dispense", "At the end of a dispense: " },
                    { "after_capture", "At the end of a capture: " } }) do
                    local instead = layout[pending[1]][name]
                    if not ended and instead and instead[code] then
                        local text_instead = table.concat(instead[code], "; ")
                        item:add(fields.pending_line, text_instead)
                            :set_text(pending[2] .. text_instead)
                    end
                end
                if layout.ends[name] and layout.ends[name][code] then ended = true end
            end
        end
    end
    local spaced = codes:gsub(".", "%0 "):gsub(" $", "")
    local info = kind .. " reply: " .. spaced
    if #shown > 0 then info = info .. " — " .. table.concat(shown, "; ") end
    return info
end

-- A frame from its STX to its block check; gives the text for the Info column.
local function dissect_frame(tvb, bytes, offset, etx, root, pinfo)
    local text_range = tvb(offset + 1, etx - offset - 1)
    local text = (etx - offset - 1 > 0) and text_range:string() or ""
    local is_reply = #text >= 3 and text:sub(1, 1) == "S" and
        (text:sub(2, 2) == "F" or text:sub(2, 2) == "I")
    local tree = root:add(k7, tvb(offset, etx - offset + 2),
        is_reply and "K7 status reply" or "K7 command frame")
    tree:add(fields.type, is_reply and "reply" or "command")
    tree:add(fields.stx, tvb(offset, 1))
    local info
    if is_reply then
        info = dissect_reply(text_range, tree)
    else
        local letters = text:sub(1, 2)
        local parameter = text:sub(3)
        local name, meaning = command_meaning(letters, parameter)
        local item = tree:add(fields.command, tvb(offset + 1, math.min(2, #text)), letters)
        if name then
            item:append_text(" (" .. name .. ")")
            tree:add(fields.command_name, name)
        end
        if #parameter > 0 then
            local p = tree:add(fields.parameter, tvb(offset + 3, #parameter))
            if meaning then
                p:append_text(" (" .. meaning .. ")")
                tree:add(fields.parameter_meaning, meaning)
            end
        end
        local described = name or "unknown command"
        if meaning then described = described .. ": " .. meaning end
        info = text .. " (" .. described .. ") →"
        if not pinfo.visited then last_frame_time = pinfo.rel_ts end
    end
    tree:add(fields.etx, tvb(etx, 1))
    local expected = block_check(bytes, offset, etx)
    local actual = tvb(etx + 1, 1):uint()
    local bcc_item = tree:add(fields.bcc, tvb(etx + 1, 1))
    if actual == expected then
        tree:add(fields.bcc_ok, 1):set_generated()
    else
        bcc_item:append_text(string.format(" (wrong: should be 0x%02x)", expected))
        bcc_item:add_proto_expert_info(bad_bcc,
            string.format("Wrong block check 0x%02x, should be 0x%02x", actual, expected))
        tree:add(fields.bcc_expected, expected):set_generated()
        tree:add(fields.bcc_ok, 0):set_generated()
        info = info .. " [wrong block check]"
    end
    return info
end

local function dissect_control(tvb, offset, root, pinfo)
    local byte = tvb(offset, 1):uint()
    local names = { [ACK] = "ACK", [NAK] = "NAK", [ENQ] = "ENQ" }
    local name = names[byte]
    local tree = root:add(k7, tvb(offset, 1), "K7 " .. name)
    tree:add(fields.type, name:lower())
    tree:add(fields.control, tvb(offset, 1)):append_text(" (" .. name .. ")")
    if byte == ENQ then return name end
    local key = pinfo.number .. ":" .. offset
    if not pinfo.visited then
        if last_frame_time then
            ack_delays[key] = math.floor((pinfo.rel_ts - last_frame_time) * 1e6 + 0.5) / 1e6
            last_frame_time = nil
        end
    end
    local delay = ack_delays[key]
    if delay then
        tree:add(fields.ack_delay, delay):set_generated()
        return name .. " " .. milliseconds(delay)
    end
    tree:add_proto_expert_info(no_answered_frame)
    return name
end

local function dissect_bytes(tvb, pinfo, root)
    local infos = {}
    local offset = 0
    local length = tvb:len()
    local bytes = tvb:raw()
    while offset < length do
        local byte = bytes:byte(offset + 1)
        if byte == ACK or byte == NAK or byte == ENQ then
            infos[#infos + 1] = dissect_control(tvb, offset, root, pinfo)
            offset = offset + 1
        elseif byte == STX then
            local etx = find_etx(bytes, offset)
            if etx == nil or etx + 1 >= length then
                -- The rest of the frame comes in the next read.
                if not pinfo.visited then partial = tvb(offset):bytes() end
                local tree = root:add(k7, tvb(offset), "K7 frame, first part")
                tree:add(fields.type, "fragment")
                tree:add(fields.fragment, tvb(offset))
                tree:add_proto_expert_info(cut_frame)
                infos[#infos + 1] = "first part of a frame"
                return infos
            end
            infos[#infos + 1] = dissect_frame(tvb, bytes, offset, etx, root, pinfo)
            offset = etx + 2
        else
            local tree = root:add(k7, tvb(offset, 1), "K7 byte of no frame")
            tree:add(fields.type, "unknown")
            tree:add(fields.unknown, tvb(offset, 1))
            infos[#infos + 1] = string.format("0x%02x", byte)
            offset = offset + 1
        end
    end
    return infos
end

-- The bytes themselves stay in data.data, as without the dissector, so that a command line that
-- prints them (tshark -T fields -e data.data) reads the same whether the dissector is installed.
local data_dissector = Dissector.get("data")

function k7.dissector(tvb, pinfo, root)
    pinfo.cols.protocol = "K7"
    local length = tvb:len()
    if length == 0 then
        -- The port opened, closed or changed: nothing before it is answered after it.
        if not pinfo.visited then
            last_frame_time = nil
            partial = nil
        end
        local tree = root:add(k7, tvb(), "K7 event")
        tree:add(fields.type, "event")
        local text = "event"
        if comment_field then
            local comments = { comment_field() }
            if #comments > 0 then text = tostring(comments[1].value) end
        end
        pinfo.cols.info = text
        return 0
    end

    -- A packet that goes on with a frame the previous packet began.
    if not pinfo.visited then
        local first = tvb(0, 1):uint()
        -- After the ETX only the block check is missing, and it may be any byte.
        local wants_check = partial and partial:get_index(partial:len() - 1) == ETX
        if partial and (wants_check or
                (first ~= STX and first ~= ACK and first ~= NAK and first ~= ENQ)) then
            local whole = ByteArray.new()
            whole:append(partial)
            whole:append(tvb():bytes())
            joined[pinfo.number] = whole
        end
        partial = nil
    end
    local infos
    if joined[pinfo.number] then
        local whole = joined[pinfo.number]:tvb("Frame across two reads")
        local tree = root:add(k7, tvb(), "K7 rest of a frame")
        tree:add(fields.fragment, tvb())
        infos = dissect_bytes(whole, pinfo, root)
    else
        infos = dissect_bytes(tvb, pinfo, root)
    end
    data_dissector:call(tvb, pinfo, root)
    pinfo.cols.protocol = "K7"
    pinfo.cols.info = table.concat(infos, ", ")
    return length
end

local encapsulations = DissectorTable.get("wtap_encap")
local user0 = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
encapsulations:add(user0, k7)
