# The stand-ins' tests run the stand-ins as child processes.
get_property(vorn_standin_targets GLOBAL PROPERTY VORN_STANDIN_TARGETS)
if(vorn_standin_targets)
  add_dependencies(${target} ${vorn_standin_targets})
endif()

# The data service's behaviour is tested in the test's process, without its HTTP server.
file(GLOB vorn_dataservice_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/standins/dataservice/*.cpp)
list(FILTER vorn_dataservice_sources EXCLUDE REGEX "/main\\.cpp$")
target_sources(${target} PRIVATE ${vorn_dataservice_sources})
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/standins/dataservice)

# The simulator's windows and map range are rules of their own, tested with the times given.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/standins/simulator/history.cpp
                                 ${CMAKE_SOURCE_DIR}/standins/simulator/map_page.cpp)
