-- Run by ardour7-lua for tests/ardour_host.sh, on Ardour's dummy backend
-- (no sound card).  What to do comes from the environment:
--   QUORVEL_ARDOUR_URI       the plug-in
--   QUORVEL_ARDOUR_SESSION   a folder for the session (made here)
--   QUORVEL_ARDOUR_MODE      "scan": print how Ardour lists the plug-in and
--                            the choices of the controls in
--                            QUORVEL_ARDOUR_CHOICES ("Name;Name", by
--                            default Division);
--                            "session": a MIDI track with the plug-in, then
--                            ACE Reasonable Synth, saved for ardour7-export
--   QUORVEL_ARDOUR_CONTROLS  for "session": "Name=value;Name=value", by the
--                            controls' names as Ardour shows them
-- Every failure prints a line that starts with "ERROR:" and exits with 1.

io.stdout:setvbuf("line")
local synth_uri = "https://community.ardour.org/node/7596"  -- ACE Reasonable Synth

local function controls_of(proc)
  -- Ardour's numbers for the plug-in's control ports, by name.
  local plug = proc:to_insert():plugin(0)
  local found = {}
  for n = 0, plug:parameter_count() - 1 do
    local port, refs = plug:nth_parameter(n, true)
    if not refs[2] then break end
    found[plug:parameter_label(port)] = { n = n, port = port, input = plug:parameter_is_input(port) }
  end
  return plug, found
end

local function main()
  local uri = assert(os.getenv("QUORVEL_ARDOUR_URI"), "no QUORVEL_ARDOUR_URI")
  local folder = assert(os.getenv("QUORVEL_ARDOUR_SESSION"), "no QUORVEL_ARDOUR_SESSION")
  local mode = os.getenv("QUORVEL_ARDOUR_MODE")

  ARDOUR.config():set_hide_dummy_backend(false)
  assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
  assert(AudioEngine:start(false) == 0, "the dummy backend did not start")

  if mode == "scan" then
    local listed = 0
    for p in ARDOUR.LuaAPI.list_plugins():iter() do
      if p.unique_id == uri then
        listed = listed + 1
        print(string.format("listed: %s (%s), MIDI in %d, MIDI out %d, audio in %d, audio out %d",
          p.name, p.category, p.n_inputs:n_midi(), p.n_outputs:n_midi(), p.n_inputs:n_audio(), p.n_outputs:n_audio()))
      end
    end
    print("times listed: " .. listed)
  end

  local s = assert(create_session(folder, "quorvel", 48000), "cannot make a session in " .. folder)
  local proc = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  assert(not proc:isnil(), "Ardour cannot make " .. uri)

  if mode == "scan" then
    -- Each listed control's choices as Ardour's generic editor has them,
    -- one a line: "  Name: label = value".
    local plug, found = controls_of(proc)
    for name in string.gmatch(os.getenv("QUORVEL_ARDOUR_CHOICES") or "Division", "[^;]+") do
      local control = assert(found[name], "no control named " .. name)
      local pd = ARDOUR.ParameterDescriptor()
      local _, refs = plug:get_parameter_descriptor(control.port, pd)
      local lines = {}
      for label, value in pairs(ARDOUR.LuaAPI.desc_scale_points(refs[2])) do
        lines[#lines + 1] = string.format("  %s: %s = %g", name, label, value)
      end
      table.sort(lines)
      print(string.format("choices of %s: %d", name, #lines))
      for _, line in ipairs(lines) do print(line) end
    end
  elseif mode == "session" then
    local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Pattern",
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    assert(tracks:size() == 1, "no MIDI track")
    local track = tracks:front()
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot put the plug-in on the track")
    local synth = ARDOUR.LuaAPI.new_plugin(s, synth_uri, ARDOUR.PluginType.LV2, "")
    assert(not synth:isnil(), "no ACE Reasonable Synth")
    assert(track:add_processor_by_index(synth, 1, nil, true) == 0, "cannot put the synth after the plug-in")

    local _, found = controls_of(proc)
    for name, value in string.gmatch(os.getenv("QUORVEL_ARDOUR_CONTROLS") or "", "([^=;]+)=([^;]+)") do
      local c = assert(found[name], "no control named " .. name)
      assert(c.input and ARDOUR.LuaAPI.set_processor_param(proc, c.n, tonumber(value)), "cannot set " .. name)
    end
    -- The track's plug-ins, in the order the MIDI goes through them.
    for i = 0, 7 do
      local p = track:nth_plugin(i)
      if p:isnil() then break end
      print(string.format("plug-in %d on the track: %s", i + 1, p:display_name()))
    end
    assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
    print("saved: " .. s:path())
  else
    error("QUORVEL_ARDOUR_MODE must be scan or session")
  end
  close_session()
end

local ok, err = pcall(main)
if not ok then
  print("ERROR: " .. tostring(err))
  os.exit(1)
end
