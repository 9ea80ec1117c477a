# The engine's parts come from its static library; the registration test
# loads the shared one through the COM layer, so it must be built.
target_link_libraries(${target} PRIVATE vbscriptcore)
add_dependencies(${target} vbscript)
# The command-line runner is tried as a user runs it.
add_dependencies(${target} veltexp-vbs)
target_compile_definitions(${target} PRIVATE VELTEXP_VBS="$<TARGET_FILE:veltexp-vbs>")
