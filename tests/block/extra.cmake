# The block tests drive blocks through the test host's driver.
if(TARGET velthost)
  target_link_libraries(${target} PRIVATE velthost)
else()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host/hostdriver.cpp ${PROJECT_SOURCE_DIR}/host/testblock.cpp)
endif()
