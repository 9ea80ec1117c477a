# Compound files are read and written through libgsf.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELT_GSF REQUIRED IMPORTED_TARGET libgsf-1)
target_link_libraries(veltplatform PRIVATE PkgConfig::VELT_GSF)
