-- Drives one Q6V session in Ardour's headless Lua tool (ardour7-lua) with the
-- dummy backend, and reports what Ardour itself reads, one "q6v <key> <value>"
-- line each, ending with "q6v done". The test program decides what is right.
--
--   create  DIR NAME FORMAT LENGTH SETUP   a stereo track holding a LENGTH-sample
--                                          region, Q6V (lv2 or vst3) inserted on it
--   inspect DIR NAME [PRESET [LABEL...]]   open the session and report; then
--                                          say which preset LABELs are listed,
--                                          load PRESET and report again
--
-- SETUP is a comma-separated list: "Name=value" sets a parameter (the value in
-- Ardour's units for it), "preset=Name" loads a preset, "bypass" switches the
-- plug-in off the way Ardour's own bypass does, "deactivate" deactivates it.

local command, dir, name = arg[1], arg[2], arg[3]

local function report (key, value) print ("q6v " .. key .. "\t" .. tostring (value)) end

local function start_engine ()
	AudioEngine:set_backend ("None (Dummy)", "", "")
	AudioEngine:set_device_name ("Silence")
	AudioEngine:set_sample_rate (48000)
	AudioEngine:set_buffer_size (1024)
	assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
end

-- Processing happens on the engine's own thread; this lets some cycles pass.
local function settle () ARDOUR.LuaAPI.usleep (400000) end

local function find_plugin (format)
	local wanted = format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.name == "Q6V" and info.type == wanted then return info end
	end
end

local function the_insert ()
	for track in Session:get_tracks ():iter () do
		for i = 0, 16 do
			local proc = track:nth_plugin (i)
			if proc:isnil () then break end
			if proc:to_insert ():plugin (0):name () == "Q6V" then return proc end
		end
	end
end

local function control (proc, index)
	return proc:to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
end

local function parameter_index (plugin, label)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) and plugin:parameter_label (i) == label then
			return i
		end
	end
end

local function report_plugin (proc)
	local insert = proc:to_insert ()
	local plugin = insert:plugin (0)
	report ("name", plugin:name ())
	report ("maker", plugin:maker ())
	for i = 0, 3 do
		local port = plugin:describe_io_port (ARDOUR.DataType ("audio"), true, i)
		report ("input" .. i, port.is_sidechain and "sidechain" or "main")
	end
	report ("latency", insert:signal_latency ())
	report ("enabled", insert:enabled ())
	report ("active", proc:active ())
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
			report ("param " .. plugin:parameter_label (i), string.format ("%.9g", control (proc, i):get_value ()))
		end
	end
end

local function load_preset (plugin, label)
	local preset = plugin:preset_by_label (label)
	assert (preset, "no preset " .. label)
	assert (plugin:load_preset (preset), "preset " .. label .. " did not load")
end

local function apply (proc, setup)
	local insert = proc:to_insert ()
	local plugin = insert:plugin (0)
	for item in string.gmatch (setup, "[^,]+") do
		local key, value = item:match ("^(.-)=(.*)$")
		if item == "bypass" then
			insert:enable (false)
		elseif item == "deactivate" then
			proc:deactivate ()
		elseif key == "preset" then
			load_preset (plugin, value)
		elseif key then
			local index = parameter_index (plugin, key)
			assert (index, "no parameter " .. key)
			control (proc, index):set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
		else
			error ("cannot apply " .. item)
		end
		settle ()
	end
end

if command == "create" then
	local format, length, setup = arg[4], tonumber (arg[5]), arg[6] or ""
	start_engine ()
	assert (create_session (dir, name, 48000), "no session")
	local track = Session:new_audio_track (2, 2, nil, 1, "Q6V", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true):front ()

	-- Output to the master bus explicitly: auto-connection runs later, on another thread.
	for c = 0, 1 do
		local master = Session:master_out ():input ():audio (c):name ()
		if not track:output ():audio (c):connected_to (master) then
			track:output ():connect (track:output ():audio (c), master, nil)
		end
		assert (track:output ():audio (c):connected_to (master), "track not connected to the master bus")
	end

	-- Bouncing silence leaves a region backed by one file per channel, which the
	-- test program then fills with its own signal.
	local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "input", false)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)

	local info = find_plugin (format)
	assert (info, "Q6V (" .. format .. ") is not listed")
	report ("listed", info.name .. " by " .. info.creator)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, info.type, "")
	assert (not proc:isnil (), "Q6V could not be instantiated")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "Q6V could not be inserted")
	settle ()
	apply (proc, setup)
	report_plugin (proc)
	assert (Session:save_state ("", false, false, false, false, false) == 0, "session not saved")
	close_session ()
elseif command == "inspect" then
	start_engine ()
	assert (load_session (dir, name), "session did not load")
	settle ()
	local proc = the_insert ()
	assert (proc, "no Q6V in the session")
	report_plugin (proc)
	local plugin = proc:to_insert ():plugin (0)
	for i = 5, #arg do
		report ("preset " .. arg[i], plugin:preset_by_label (arg[i]) and "listed" or "missing")
	end
	if arg[4] then
		load_preset (plugin, arg[4])
		settle ()
		print ("q6v after-preset")
		report_plugin (proc)
	end
	close_session ()
else
	error ("unknown command " .. tostring (command))
end
print ("q6v done")
