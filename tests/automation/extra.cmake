# Scripts run through the engine the COM layer loads by its ProgID.
add_dependencies(${target} vbscript)
