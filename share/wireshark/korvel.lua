-- Wireshark dissector for the USER0 interface of korvel's pcapng files (korvel decode --pcap):
-- the ISO15693, FeliCa and other frames, and the radio trace's events, each packet's bytes as
-- on air and its comment, which korvel writes as
--   "<protocol> <direction>, CRC <status>: <explanation>[ [errors]]...; SPI operation <label>"
-- for a frame and "<event>[: <text>]; SPI operation <label>" for an event. The fields it shows
-- come from that comment (korvel.protocol == "ISO15693", korvel.crc == "bad", ...).
--
-- Load it with  tshark -X lua_script:korvel.lua -r trace.pcapng  or copy it into the personal
-- Lua plugins folder (~/.local/lib/wireshark/plugins/ on Linux; Help > About > Folders).

local korvel = Proto("korvel", "Korvel radio trace (TRF7970A)")

local fields = {
  protocol = ProtoField.string("korvel.protocol", "Protocol"),
  direction = ProtoField.string("korvel.direction", "Direction"),
  crc = ProtoField.string("korvel.crc", "CRC"),
  data = ProtoField.bytes("korvel.data", "Bytes", base.SPACE),
  explanation = ProtoField.string("korvel.explanation", "Explanation"),
  errors = ProtoField.string("korvel.errors", "Errors"),
  event = ProtoField.string("korvel.event", "Event"),
  operation = ProtoField.string("korvel.operation", "SPI operation"),
}
korvel.fields = {fields.protocol, fields.direction, fields.crc, fields.data, fields.explanation,
                 fields.errors, fields.event, fields.operation}

local frame_comment = Field.new("frame.comment")

-- The protocols and directions as korvel's trace names them.
local PROTOCOLS = {ISO15693 = true, ISO14443A = true, ISO14443B = true, FeliCa = true,
                   unknown = true}
local DIRECTIONS = {["reader-to-tag"] = true, ["tag-to-reader"] = true}

-- The comment without its "; SPI operation <label>" tail, and the label.
local function split_operation(comment)
  local body, label = comment:match("^(.*); SPI operation (%S+)$")
  if body then return body, label end
  return comment, nil
end

-- A frame's comment: protocol, direction, CRC status and the rest; nil for an event's.
local function parse_frame(body)
  local protocol, direction, crc, rest = body:match("^(%S+) (%S+), CRC (%S+): (.*)$")
  if protocol and PROTOCOLS[protocol] and DIRECTIONS[direction] then
    return protocol, direction, crc, rest
  end
  return nil
end

function korvel.dissector(tvb, pinfo, tree)
  local comment_field = frame_comment()
  local comment = comment_field and tostring(comment_field.value) or ""
  local body, label = split_operation(comment)
  local subtree = tree:add(korvel, tvb(), "Korvel radio trace")
  local protocol, direction, crc, rest = parse_frame(body)
  if protocol then
    pinfo.cols.protocol = protocol
    subtree:add(fields.protocol, protocol)
    subtree:add(fields.direction, direction)
    subtree:add(fields.crc, crc)
    local errors = rest:match(" %[([^%]]*)%]")
    subtree:add(fields.explanation, rest)
    if errors then subtree:add(fields.errors, errors) end
    pinfo.cols.info = direction .. ": " .. rest
  else
    local event = body:match("^([^:]*):") or body
    pinfo.cols.protocol = "Korvel"
    subtree:add(fields.event, event)
    subtree:add(fields.explanation, body)
    pinfo.cols.info = body
  end
  if tvb:len() > 0 then subtree:add(fields.data, tvb()) end
  if label then subtree:add(fields.operation, label) end
  return tvb:len()
end

-- USER0, the link type korvel gives every packet that is not an ISO 14443 frame.
local encapsulations = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encapsulations.USER0, korvel)
