-- Run by ardour7-lua for tests/ardour_host.sh, on Ardour's dummy backend
-- (no sound card).  What to do comes from the environment:
--   QUORVEL_ARDOUR_URI       the plug-in
--   QUORVEL_ARDOUR_SESSION   a folder for the session (made here)
--   QUORVEL_ARDOUR_MODE      "scan": print how Ardour lists the plug-in and
--                            the choices of the controls in
--                            QUORVEL_ARDOUR_CHOICES ("Name;Name", by
--                            default Division);
--                            "session": a MIDI track with the plug-in, then
--                            ACE Reasonable Synth, saved for ardour7-export;
--                            "recorder": a MIDI track "Pattern" with the
--                            plug-in and a MIDI track "Take" that takes its
--                            output as its input, saved;
--                            "loop": that session loaded again (with a loop
--                            range put in it meanwhile), Take armed, played
--                            in a loop and recorded until the transport has
--                            wrapped QUORVEL_ARDOUR_WRAPS times, then the
--                            notes recorded printed, one a line:
--                            "recorded PITCH VELOCITY BEAT:TICK LENGTH"
--   QUORVEL_ARDOUR_CONTROLS  for "session" and "recorder": "Name=value;...",
--                            by the controls' names as Ardour shows them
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

local function play_loop(folder, wraps)
  local s = assert(load_session(folder, "quorvel"), "cannot load the session in " .. folder)
  local loop = s:locations():auto_loop_location()
  assert(loop, "the session has no loop range")
  local pattern = assert(s:route_by_name("Pattern"), "no track Pattern")
  local take = assert(s:route_by_name("Take"), "no track Take"):to_track()
  assert(take:input():nth(0):connected_to(pattern:output():nth(0):name()),
    "the track Take does not record the track Pattern")
  -- Armed here: a track's arming takes effect in the engine's thread, which
  -- a save right after it may not wait for.
  take:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  for _ = 1, 250 do
    if take:rec_enable_control():get_value() == 1 then break end
    ARDOUR.LuaAPI.usleep(20000)
  end
  assert(take:rec_enable_control():get_value() == 1, "the track Take cannot be armed")
  print(string.format("loop from %s to %s", loop:start():str(), loop:_end():str()))

  s:maybe_enable_record(false)
  s:request_play_loop(true, true)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  -- A wrap is the transport's position going back.  Stopped a quarter of a
  -- second into the pass after the last wrap, so that all of the last pass
  -- is recorded; the dummy backend keeps real time.
  local wrapped, last, polls = 0, 0, 0
  local rate = s:nominal_sample_rate()
  while wrapped < wraps or last < rate / 4 do
    ARDOUR.LuaAPI.usleep(20000)
    local now = s:transport_sample()
    if now < last then wrapped = wrapped + 1 end
    last = now
    polls = polls + 1
    assert(polls < 50 * 60, "the transport wrapped " .. wrapped .. " times in a minute")
    assert(s:actively_recording() or polls < 50 * 2, "Ardour is not recording")
  end
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  print("wrapped: " .. wrapped)
  -- The take's regions, one a pass, share the recording's source: its
  -- notes in the order and at the time they came, from the record's start.
  local notes
  for _ = 1, 500 do
    ARDOUR.LuaAPI.usleep(20000)
    if s:transport_stopped() then
      for region in take:playlist():region_list():iter() do
        notes = ARDOUR.LuaAPI.note_list(region:to_midiregion():model())
        break
      end
      if notes then break end
    end
  end
  assert(notes, "Ardour recorded nothing")
  for n in notes:iter() do
    print(string.format("recorded %d %d %s %s", n:note(), n:velocity(), n:time():str(), n:length():str()))
  end
  close_session()
end

local function main()
  local uri = assert(os.getenv("QUORVEL_ARDOUR_URI"), "no QUORVEL_ARDOUR_URI")
  local folder = assert(os.getenv("QUORVEL_ARDOUR_SESSION"), "no QUORVEL_ARDOUR_SESSION")
  local mode = os.getenv("QUORVEL_ARDOUR_MODE")

  ARDOUR.config():set_hide_dummy_backend(false)
  assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
  assert(AudioEngine:start(false) == 0, "the dummy backend did not start")

  if mode == "loop" then
    return play_loop(folder, tonumber(os.getenv("QUORVEL_ARDOUR_WRAPS") or "8"))
  end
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
  elseif mode == "session" or mode == "recorder" then
    -- The recorder's tracks take their input from nothing but each other.
    local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
    local function new_track(name, output)
      local tracks = s:new_midi_track(midi, output, true, ARDOUR.PluginInfo(), nil, nil, 1, name,
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, mode == "session")
      assert(tracks:size() == 1, "no MIDI track " .. name)
      return tracks:front()
    end
    local track = new_track("Pattern", mode == "session" and ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2) or midi)
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot put the plug-in on the track")
    if mode == "session" then
      local synth = ARDOUR.LuaAPI.new_plugin(s, synth_uri, ARDOUR.PluginType.LV2, "")
      assert(not synth:isnil(), "no ACE Reasonable Synth")
      assert(track:add_processor_by_index(synth, 1, nil, true) == 0, "cannot put the synth after the plug-in")
    else
      local take = new_track("Take", midi)
      take:input():disconnect_all(nil)
      track:output():disconnect_all(nil)
      assert(take:input():connect(take:input():nth(0), track:output():nth(0):name(), nil) == 0,
        "cannot connect the track Take to the track Pattern")
    end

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
    error("QUORVEL_ARDOUR_MODE must be scan, session, recorder or loop")
  end
  close_session()
end

local ok, err = pcall(main)
if not ok then
  print("ERROR: " .. tostring(err))
  os.exit(1)
end
