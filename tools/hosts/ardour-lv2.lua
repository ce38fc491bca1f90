-- Ardour without its window (ardour7-lua), on a running JACK server: a session
-- with one track carrying the LV2, fed by a JACK client's output, rolling for
-- 13 s, then saved and closed. Tapewell's 10 s ring saves once on its own.
--   jack_metro -b 240 -f 880 -A 0.5 -D 150 -n metro &
--   LV2_PATH=<build>/Tapewell_artefacts/Release/LV2 ardour7-lua tools/hosts/ardour-lv2.lua /tmp/session metro:240_bpm
local folder, source = arg[1], arg[2]
AudioEngine:set_backend ("JACK", "", "")
assert (AudioEngine:start (false) == 0, "no JACK server")
local s = create_session (folder, "tapewell", 48000)
assert (s, "no session")
local track = s:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (s, "https://tapewell.audio/plugins/tapewell", ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Tapewell not found")
track:to_route ():add_processor_by_index (plugin, 0, nil, true)
local input = track:to_route ():input ()
for c = 0, 1 do input:connect (input:audio (c), source, nil) end
-- An armed track hears its input only when monitoring it.
track:to_track ():monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
track:to_track ():rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
s:request_transport_speed (1.0, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 13 do ARDOUR.LuaAPI.usleep (1000000) end
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (2000000)
s:save_state ("", false, false, false, false, false)
close_session ()
print ("saved " .. folder)
