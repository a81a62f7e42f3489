# The channel-output plug-ins, one line each, sources relative to src/:
#   qlx_add_output_plugin(<type> channeloutput/<Type>Output.cpp ...)
