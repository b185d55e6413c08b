-- Runs in Ardour's headless Lua session tool (ardour7-lua), in two processes:
--   create: a new session with one stereo track, the plug-in inserted in the given format, two
--           parameters set, the dummy backend's sine played through it, saved;
--   reload: the saved session opened again, the settings and the sound checked, saved again.
-- Usage: ardour7-lua session-roundtrip.lua <VST3|LV2> <session folder> <create|reload>
-- (The reload runs in a process of its own: this Ardour crashes when one process closes a session
-- and loads another.) Prints one line per check and fails (exit status 1) when any check fails.

local format, folder, phase = arg[1], arg[2], arg[3]
local sessionName = "roundtrip"
local pluginName = "THE NIMBRA v1.5"

local failures = 0
local function check (ok, what)
  print ((ok and "ok: " or "FAIL: ") .. format .. ": " .. what)
  if not ok then failures = failures + 1 end
end

local function near (a, b) return a ~= nil and b ~= nil and math.abs (a - b) < 1e-3 end

--------------------------------------------------------------------------------------------------
-- Reading the settings back.
-- VST3: Ardour lists the automatable parameters by name, with normalised values that it takes
-- from the plug-in. LV2: the parameters are properties; Ardour 7 keeps its own copy of a float
-- property (set only from Ardour's side, not saved with the session) and never takes a value from
-- the plug-in, so the values are read from the plug-in's own state that Ardour saves.

local function findControl (proc, matches)
  local automatable = proc:to_automatable ()
  for param in automatable:all_automatable_params ():iter () do
    local c = automatable:automation_control (param, false)
    if not c:isnil () and matches (c:name ()) then return c end
  end
  return nil
end

-- JUCE writes a memory block as "<size>." followed by six bits per character, least significant
-- bits first, in its own alphabet.
local juceAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
local function decodeJuceBase64 (text)
  local size, digits = text:match ("^(%d+)%.(.*)$")
  if not size then return nil end
  size = tonumber (size)
  local bytes = {}
  for i = 1, size do bytes[i] = 0 end
  local bit = 0
  for c in digits:gmatch (".") do
    local v = juceAlphabet:find (c, 1, true)
    if not v then return nil end
    v = v - 1
    for b = 0, 5 do
      local byte = (bit + b) // 8 + 1
      if (v >> b) & 1 == 1 and byte <= size then bytes[byte] = bytes[byte] | (1 << ((bit + b) % 8)) end
    end
    bit = bit + 6
  end
  local parts = {}
  for i = 1, size do parts[i] = string.char (bytes[i]) end
  return table.concat (parts)
end

local function readFile (path)
  local f = io.open (path, "rb")
  if not f then return nil end
  local text = f:read ("a")
  f:close ()
  return text
end

-- The plug-in's parameter values (own units, by id) in the state Ardour saved for processor `id`.
local function savedLv2Values (id)
  local sessionFile = readFile (ARDOUR.LuaAPI.build_filename (Session:path (), sessionName .. ".ardour"))
  if not sessionFile then return {} end
  local at = sessionFile:find ('<Processor id="' .. id .. '"', 1, true)
  local stateDir = at and sessionFile:match ('state%-dir="([^"]+)"', at)
  if not stateDir then return {} end
  local ttl = readFile (ARDOUR.LuaAPI.build_filename (Session:path (), "plugins", id, stateDir, "state.ttl"))
  local encoded = ttl and ttl:match (':StateString>%s+"([^"]+)"')
  local block = encoded and decodeJuceBase64 (encoded)
  local values = {}
  if block then
    for param, value in block:gmatch ('<PARAM id="([%w_]+)" value="([^"]+)"') do values[param] = tonumber (value) end
  end
  return values
end

local formats = {
  VST3 = {
    type = ARDOUR.PluginType.VST3,
    -- Drive and Nimbra run 0..1; the four drive bands sit at 0, 1/3, 2/3, 1.
    read = function (proc)
      local value = function (name)
        local c = findControl (proc, function (n) return n == name end)
        return c and c:get_value ()
      end
      return { drive = value ("Drive"), nimbra = value ("Nimbra"), drive_band = value ("Drive Band") }
    end,
    set = function (proc, id, value)
      local names = { drive = "Drive", drive_band = "Drive Band" }
      findControl (proc, function (n) return n == names[id] end):set_value (value, PBD.GroupControlDisposition.NoGroup)
    end,
    lpf = 1 / 3, hpf = 1,
  },
  LV2 = {
    type = ARDOUR.PluginType.LV2,
    read = function (proc) return savedLv2Values (proc:to_stateful ():id ():to_s ()) end,
    set = function (proc, id, value)
      findControl (proc, function (n) return n:sub (-(#id + 1)) == ":" .. id end)
        :set_value (value, PBD.GroupControlDisposition.NoGroup)
    end,
    lpf = 1, hpf = 3,
  },
}
local fmt = formats[format]
assert (fmt, "format must be VST3 or LV2")

local function checkValues (proc, when, expected)
  local values = fmt.read (proc)
  for _, id in ipairs ({ "drive", "nimbra", "drive_band" }) do
    check (near (values[id], expected[id]),
           string.format ("%s, %s is %s (expected %s)", when, id, tostring (values[id]), tostring (expected[id])))
  end
end

--------------------------------------------------------------------------------------------------
-- Sound: the track's post-fader peak over a second of the dummy backend's sine.

local function playedPeak (track)
  ARDOUR.LuaAPI.usleep (200000)
  local peak, finite = -math.huge, true
  for _ = 1, 20 do
    ARDOUR.LuaAPI.usleep (50000)
    for channel = 0, 1 do
      local level = track:peak_meter ():meter_level (channel, ARDOUR.MeterType.MeterPeak)
      if level ~= level or level == math.huge then finite = false end
      if level > peak then peak = level end
    end
  end
  return peak, finite
end

-- The sine comes in at -18 dBFS; the plug-in's safety limiter holds its output at or below 0 dBFS.
local function checkSound (track, when)
  local peak, finite = playedPeak (track)
  check (finite, when .. ", the output is finite")
  check (peak > -40 and peak <= 0.1, string.format ("%s, the output peaks at %.1f dBFS", when, peak))
end

--------------------------------------------------------------------------------------------------

-- The dummy backend feeds a sine to every capture port; the track listens to its input.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy audio backend")
backend:set_device_name ("Sine Wave")

if phase == "create" then
  assert (create_session (folder, sessionName, 48000), "cannot create a session in " .. folder)

  local info = nil
  for candidate in ARDOUR.LuaAPI.list_plugins ():iter () do
    if candidate.name == pluginName and candidate.type == fmt.type then info = candidate end
  end
  check (info ~= nil, "Ardour lists the plug-in")
  assert (info, "plug-in not found")

  local tracks = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true, false)
  local track = tracks:front ()
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

  local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, fmt.type, "")
  check (not proc:isnil (), "the plug-in instantiates")
  assert (not proc:isnil ())
  check (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in goes into the track")

  if format == "VST3" then
    -- Ardour reads a VST3's values from the plug-in: the defaults drive 0.2, nimbra 0.701, band "HPF".
    checkValues (proc, "inserted", { drive = 0.2, nimbra = 0.701, drive_band = fmt.hpf })
  end

  fmt.set (proc, "drive", 0.8)
  fmt.set (proc, "drive_band", fmt.lpf)
  checkSound (track, "playing")

  Session:save_state ("", false, false, false, false, false)
  checkValues (proc, "saved", { drive = 0.8, nimbra = 0.701, drive_band = fmt.lpf })
  close_session ()
elseif phase == "reload" then
  assert (load_session (folder, sessionName), "cannot load the saved session")
  local route = Session:route_by_name ("T")
  check (not route:isnil (), "the track comes back")
  assert (not route:isnil ())
  local track = route:to_track ()
  local proc = track:nth_plugin (0)
  check (not proc:isnil () and proc:display_name () == pluginName, "the plug-in comes back")
  assert (not proc:isnil ())

  checkSound (track, "playing after the reload")
  Session:save_state ("", false, false, false, false, false)
  checkValues (proc, "reloaded", { drive = 0.8, nimbra = 0.701, drive_band = fmt.lpf })
  close_session ()
else
  error ("phase must be create or reload")
end

if failures > 0 then error (failures .. " checks failed") end
print ("all checks passed: " .. format .. " " .. phase)
