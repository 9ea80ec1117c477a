# The benchmarks reach the engine through the COM class table, which loads
# libvbscript.so from beside the platform library: build it with them.
add_dependencies(${target} vbscript)
